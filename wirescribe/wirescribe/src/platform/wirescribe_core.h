// The socket-based logging engine, reached through four C functions.
//
// The engine runs by itself once started; the caller never waits for its run
// to end. Codes are 0 for no error, otherwise one of the engine's exit codes
// (platform/wirescribe_exit_codes.h). The functions are called one at a time
// (the caller serialises them), from any thread. Failures are codes or
// reports; no exception leaves any of the four functions.
#pragma once

#include "platform/export.h"
#include "platform/wirescribe_exit_codes.h"

#if defined(WIRESCRIBE_CORE_BUILDING)
#define WIRESCRIBE_CORE_API WS_EXPORT
#else
#define WIRESCRIBE_CORE_API WS_IMPORT
#endif

extern "C" {

// Takes the options for the next start: `argc` entries of `argv`, with no
// program name ahead and no null entry behind. The engine copies what it needs:
// the vector and its texts need stay valid only through the next
// WirescribeCore_Start.
WIRESCRIBE_CORE_API void WirescribeCore_SetParameters(const char* const* argv, int argc);

// Starts the engine with the options last set; 0 when it has started.
WIRESCRIBE_CORE_API int WirescribeCore_Start(void);

// Ends the engine's run. Safe to call when it never started.
WIRESCRIBE_CORE_API void WirescribeCore_Stop(void);

// The code with which the last run ended; read right after WirescribeCore_Stop.
WIRESCRIBE_CORE_API int WirescribeCore_GetExitCode(void);

}  // extern "C"
