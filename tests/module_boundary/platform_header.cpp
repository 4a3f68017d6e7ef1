// Compiled with the module's include folders: the platform headers are there.
#include "platform/mfw2.h"
#include "platform/storelib.h"
#include "platform/tarni.h"
#include "platform/tlg.h"
#include "platform/wirescribe_core.h"
