/*
 * Turns an engine exit code into a fatal event: CheckErrorCode gets a fixed text for the code from
 * exitCodeText and hands it to WS_FATAL. It does not test for zero itself, so startWithSettings
 * and stop do that before they call it, and both carry on normally afterwards.
 */
#include "platform/wirescribe_exit_codes.h"
#include "trace/report.h"
#include "wirescribe/wirescribe.h"

namespace kiv {
namespace {

// The text reported for each engine code: its name in the engine's table.
// EXIT_CODE_OK, 3 and every value outside the table have no row of their own.
const char* exitCodeText(int code) {
  switch (code) {
    case EXIT_CODE_SOCKET_CREATION_FAILED:
      return "Wirescribe exited with errorcode: EXIT_CODE_SOCKET_CREATION_FAILED";
    case EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED:
      return "Wirescribe exited with errorcode: EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED";
    case EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED:
      return "Wirescribe exited with errorcode: EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED";
    case EXIT_CODE_NO_RECEIVE_THREAD_CONFIG:
      return "Wirescribe exited with errorcode: EXIT_CODE_NO_RECEIVE_THREAD_CONFIG";
    case EXIT_CODE_WSASTARTUP_FAILED:
      return "Wirescribe exited with errorcode: EXIT_CODE_WSASTARTUP_FAILED";
    case EXIT_CODE_WIRESCRIBE_ALREADY_STARTED:
      return "Wirescribe exited with errorcode: EXIT_CODE_WIRESCRIBE_ALREADY_STARTED";
    case EXIT_CODE_NO_ACCEPT_THREAD_CONFIG:
      return "Wirescribe exited with errorcode: EXIT_CODE_NO_ACCEPT_THREAD_CONFIG";
    case EXIT_CODE_WAIT_FUNCTION_FAILED:
      return "Wirescribe exited with errorcode: EXIT_CODE_WAIT_FUNCTION_FAILED";
    case EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD:
      return "Wirescribe exited with errorcode: EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD";
    case EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING:
      return "Wirescribe exited with errorcode: EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING";
    // The number itself is not part of this text, so an engine code without a case above cannot be
    // told from another one in the event.
    default:
      return "Wirescribe exited with unknown errorcode.";
  }
}

}  // namespace

// The event carries the file and line of this statement, not the caller's.
void Wirescribe::CheckErrorCode(int code) {
  WS_FATAL("kiv::Wirescribe::CheckErrorCode", exitCodeText(code));
}

}  // namespace kiv
