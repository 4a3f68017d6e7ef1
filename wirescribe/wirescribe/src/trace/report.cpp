#include "trace/report.h"

#include <string>

#include "trace/format_message.h"

namespace kiv::trace {
namespace {

// Hands the finished text to the service through "%s", so that a '%' inside it
// is an ordinary character. `text` outlives tlg_trc_log.
void writeText(const char* file, int line, const char* function, const std::string& text) {
  tlg_msg_t message = tlg_trc_msg("%s", text.c_str());
  tlg_trc_log(file, line, function, kComponentTag, message);
}

}  // namespace

void writeFixed(const char* file, int line, const char* function, const char* text) {
  tlg_msg_t message = tlg_trc_msg(text);
  tlg_trc_log(file, line, function, kComponentTag, message);
}

void writeFormatted(const char* file, int line, const char* function, const char* format) {
  const std::string formatString(format);
  const std::string text = formatMessage(formatString);
  writeText(file, line, function, text);
}

void writeFormatted(const char* file, int line, const char* function, const char* format,
                    int value) {
  const std::string formatString(format);
  const std::string text = formatMessage(formatString, value);
  writeText(file, line, function, text);
}

void writeFormatted(const char* file, int line, const char* function, const char* format,
                    const char* value) {
  const std::string formatString(format);
  const std::string text = formatMessage(formatString, value);
  writeText(file, line, function, text);
}

void writeFatal(const char* file, int line, const char* function, const char* text) {
  tlg_event_t event = tlg_sds_fatal(kFatalArg, kFatalEventNumber, text);
  tlg_sds_log(file, line, function, kComponentTag, event);
}

}  // namespace kiv::trace
