#include "program/listen_check.h"

#include "program/bad_input.h"
#include "receive/listen_address.h"

namespace wshost::program {

void checkListenAddresses(const std::optional<std::string>& option, const char* variable) {
  if (!option && variable == nullptr) return;
  const std::string text = option ? *option : std::string(variable);
  const wsengine::ListenParse parse = wsengine::parseListenAddresses(text);
  if (parse.problem == wsengine::ListenProblem::None) return;
  const std::string source =
      option ? "--listen '" + text + "'" : "WIRESCRIBE_LISTEN=\"" + text + "\"";
  throw BadInput(source + ": " + parse.why +
                 " (for example udp://127.0.0.1:5514,tcp://127.0.0.1:5514)");
}

}  // namespace wshost::program
