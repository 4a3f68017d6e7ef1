#include "records/engine_options.h"

#include <charconv>
#include <cstddef>
#include <set>
#include <string_view>
#include <system_error>

namespace wsengine {
namespace {

std::optional<int> parseFileCount(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || value < 1) return std::nullopt;
  return value;
}

}  // namespace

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
        parsed.problems.push_back("option -dir with an empty directory ignored");
      } else {
        options.directory = value;
      }
    } else {
      const std::optional<int> count = parseFileCount(value);
      if (count) {
        options.maxFiles = count;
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
