// Compiled with the module's include folders: must not find the store's
// test controls.
#include "storelib/store_control.h"
