// Export macro of the journal library (wshost).
#pragma once

#include "platform/export.h"

#if defined(WSHOST_BUILDING)
#define WSHOST_API WS_EXPORT
#else
#define WSHOST_API WS_IMPORT
#endif
