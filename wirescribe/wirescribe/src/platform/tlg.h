// Diagnostics service of the controller host: trace records and fatal events.
//
// Plain C functions, safe to call from any thread. Every string is a
// NUL-terminated narrow string that the service only borrows for the call.
// Nothing is returned as a sign of failure; when the service cannot allocate,
// a call throws std::bad_alloc to its caller, and a value it takes over is
// still released.
#pragma once

#include "platform/export.h"

#if defined(TLG_BUILDING)
#define TLG_API WS_EXPORT
#else
#define TLG_API WS_IMPORT
#endif

extern "C" {

// Message value made by tlg_trc_msg and consumed by tlg_trc_log.
typedef struct tlg_message* tlg_msg_t;
// Event value made by tlg_sds_fatal and consumed by tlg_sds_log.
typedef struct tlg_event* tlg_event_t;

// Non-zero when trace records of `level` are wanted.
TLG_API int trace_enabled(int level);

// Builds the message value of a trace record from a printf-style format and
// its values. REQUIRES: the value is handed to tlg_trc_log unchanged.
TLG_API tlg_msg_t tlg_trc_msg(const char* format, ...);

// Writes one trace record and takes over `message`, also when it throws.
TLG_API void tlg_trc_log(const char* file, int line, const char* function, const char* tag,
                         tlg_msg_t message);

// Makes a fatal event numbered `event` with the fixed text `text`.
// REQUIRES: the value is handed to tlg_sds_log unchanged.
TLG_API tlg_event_t tlg_sds_fatal(int arg, int event, const char* text);

// Reports the fatal event and takes over `event`, also when it throws.
// Returns to its caller.
TLG_API void tlg_sds_log(const char* file, int line, const char* function, const char* tag,
                         tlg_event_t event);

}  // extern "C"
