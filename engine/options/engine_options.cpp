#include "options/engine_options.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>

#include "text/decimal.h"

namespace wsengine {

ParsedOptions parseEngineOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  EngineOptions& options = parsed.options;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    const bool takesValue =
        name == "-fwdport" || name == "-fwdhost" || name == "-dir" || name == "-files";
    const bool isFlag = name == "-ml" || name == "-keep";
    if (!takesValue && !isFlag) {
      parsed.problems.push_back(
          (!name.empty() && name.front() == '-' ? "unknown option \"" : "unexpected argument \"") +
          name + "\" ignored");
      continue;
    }
    if (!seen.insert(name).second) {
      parsed.problems.push_back("option " + name + " given more than once; the last one counts");
    }
    if (isFlag) {
      (name == "-ml" ? options.managementRecords : options.keep) = true;
      continue;
    }
    if (i + 1 == args.size()) {
      parsed.problems.push_back("option " + name + " needs a value; ignored");
      continue;
    }
    const std::string& value = args[++i];
    if (name == "-fwdport") {
      options.forwardPort = value;
    } else if (name == "-fwdhost") {
      options.forwardHost = value;
    } else if (name == "-dir") {
      if (value.empty()) {
        parsed.problems.emplace_back("option -dir with an empty directory ignored");
      } else {
        options.directory = value;
      }
    } else {
      const std::optional<std::uint64_t> count =
          parseDecimal(value, 1, std::numeric_limits<int>::max());
      if (count) {
        options.maxFiles = static_cast<int>(*count);
      } else {
        parsed.problems.push_back(
            "option -files needs a whole number from 1 to 2147483647, not \"" + value +
            "\"; ignored");
      }
    }
  }
  return parsed;
}

}  // namespace wsengine
