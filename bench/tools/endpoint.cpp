#include "endpoint.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace wsbench {

bool parseEndpoint(const std::string& text, sockaddr_in& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  const std::string host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) {
    return false;
  }
  const long port = std::strtol(portText.c_str(), nullptr, 10);
  if (port > 65535) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  out = address;
  return true;
}

std::int64_t wallNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void die(const char* program, const std::string& message, bool withErrno, int status) {
  const int error = errno;
  // The bench programs report and exit from their one thread.
  if (withErrno) {
    (void)std::fprintf(stderr, "%s: %s: %s\n", program, message.c_str(),
                       std::strerror(error));  // NOLINT(concurrency-mt-unsafe)
  } else {
    (void)std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  }
  std::exit(status);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace wsbench
