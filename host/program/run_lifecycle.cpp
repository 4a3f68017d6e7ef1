// Placeholder replaced by wirescribe-host.
int main() { return 0; }
