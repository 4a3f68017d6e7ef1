// Compiled with the module's include folders: must not find the journal.
#include "journal/journal.h"
