// util-linux's logger as a real syslog client for tests: one run sends each
// line it is given as one RFC 5424 message. POSIX only.
#pragma once

#include <string>
#include <vector>

#include "forward/forward_settings.h"

namespace wstest {

constexpr const char* kLogger = "/usr/bin/logger";

// Runs logger once to send `lines` to 127.0.0.1:`port` over `transport`
// (TCP with octet counting), tagged `tag`, at priority `priority` (e.g.
// "local4.notice"); waits (bounded) for it to exit. True when it exited 0;
// otherwise `why` says what went wrong.
bool sendWithLogger(wsengine::ForwardTransport transport, int port, const std::string& tag,
                    const std::string& priority, const std::vector<std::string>& lines,
                    std::string& why);

}  // namespace wstest
