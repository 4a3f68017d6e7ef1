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

// The format string and the text both stay alive until tlg_trc_log returns.
template <typename... Values>
void writeFormattedWith(const char* file, int line, const char* function, const char* format,
                        const Values&... values) {
  const std::string formatString(format);
  const std::string text = formatMessage(formatString, values...);
  writeText(file, line, function, text);
}

}  // namespace

void writeFixed(const char* file, int line, const char* function, const char* text) {
  tlg_msg_t message = tlg_trc_msg(text);
  tlg_trc_log(file, line, function, kComponentTag, message);
}

void writeFormatted(const char* file, int line, const char* function, const char* format) {
  writeFormattedWith(file, line, function, format);
}

void writeFormatted(const char* file, int line, const char* function, const char* format,
                    int value) {
  writeFormattedWith(file, line, function, format, value);
}

void writeFormatted(const char* file, int line, const char* function, const char* format,
                    const char* value) {
  writeFormattedWith(file, line, function, format, value);
}

void writeFatal(const char* file, int line, const char* function, const char* text) {
  tlg_event_t event = tlg_sds_fatal(kFatalArg, kFatalEventNumber, text);
  tlg_sds_log(file, line, function, kComponentTag, event);
}

}  // namespace kiv::trace
