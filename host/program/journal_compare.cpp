// journal-compare EXPECTED ACTUAL: compares two journals line by line in their
// normal form (program/journal_normal_form.h). Prints a line diff and exits 1
// when they differ.
// journal-compare --print JOURNAL prints the journal in that form, as the
// expected files keep it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "program/journal_normal_form.h"

namespace {

bool readLines(const char* name, std::vector<std::string>& lines) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(wshost::program::normalJournalLine(line));
  }
  return true;
}

// A longest-common-subsequence diff: journals are short.
void printDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      std::printf("  %s\n", a[i].c_str());
      ++i, ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      std::printf("- %s\n", a[i++].c_str());
    } else {
      std::printf("+ %s\n", b[j++].c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--print") {
    std::vector<std::string> lines;
    if (!readLines(argv[2], lines)) {
      std::fprintf(stderr, "journal-compare: cannot read %s\n", argv[2]);
      return 2;
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal-compare EXPECTED ACTUAL | --print JOURNAL\n");
    return 2;
  }
  std::vector<std::string> expected;
  std::vector<std::string> actual;
  if (!readLines(argv[1], expected) || !readLines(argv[2], actual)) {
    std::fprintf(stderr, "journal-compare: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  if (expected == actual) return 0;
  std::printf("journal differs from %s (- expected, + actual):\n", argv[1]);
  printDiff(expected, actual);
  return 1;
}
