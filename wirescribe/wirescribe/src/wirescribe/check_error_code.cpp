#include "trace/report.h"
#include "wirescribe/wirescribe.h"

namespace kiv {
namespace {

// The text reported for each engine code; 3 and every code outside 1..11 have
// no row of their own.
const char* exitCodeText(int code) {
  switch (code) {
    case 1:
      return "Wirescribe exited with errorcode: EXIT_CODE_SOCKET_CREATION_FAILED";
    case 2:
      return "Wirescribe exited with errorcode: EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED";
    case 4:
      return "Wirescribe exited with errorcode: EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED";
    case 5:
      return "Wirescribe exited with errorcode: EXIT_CODE_NO_RECEIVE_THREAD_CONFIG";
    case 6:
      return "Wirescribe exited with errorcode: EXIT_CODE_WSASTARTUP_FAILED";
    case 7:
      return "Wirescribe exited with errorcode: EXIT_CODE_WIRESCRIBE_ALREADY_STARTED";
    case 8:
      return "Wirescribe exited with errorcode: EXIT_CODE_NO_ACCEPT_THREAD_CONFIG";
    case 9:
      return "Wirescribe exited with errorcode: EXIT_CODE_WAIT_FUNCTION_FAILED";
    case 10:
      return "Wirescribe exited with errorcode: EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD";
    case 11:
      return "Wirescribe exited with errorcode: EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING";
    default:
      return "Wirescribe exited with unknown errorcode.";
  }
}

}  // namespace

void Wirescribe::CheckErrorCode(int code) {
  WS_FATAL("kiv::Wirescribe::CheckErrorCode", exitCodeText(code));
}

}  // namespace kiv
