// The engine's exit codes in its own namespace: the platform's table
// (platform/wirescribe_exit_codes.h), the one place their values are written.
#pragma once

#include "platform/wirescribe_exit_codes.h"

namespace wsengine {

using ExitCode = ::WirescribeExitCode;

using ::EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING;
using ::EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED;
using ::EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD;
using ::EXIT_CODE_NO_ACCEPT_THREAD_CONFIG;
using ::EXIT_CODE_NO_RECEIVE_THREAD_CONFIG;
using ::EXIT_CODE_OK;
using ::EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED;
using ::EXIT_CODE_SOCKET_CREATION_FAILED;
using ::EXIT_CODE_WAIT_FUNCTION_FAILED;
using ::EXIT_CODE_WIRESCRIBE_ALREADY_STARTED;
using ::EXIT_CODE_WSASTARTUP_FAILED;

}  // namespace wsengine
