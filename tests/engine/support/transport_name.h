// Forward transports by name in test output and in parameterised tests' names
// ("udp", "tcp"), instead of as the enum's bytes.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "forward/forward_settings.h"

namespace wsengine {

inline void PrintTo(ForwardTransport transport, std::ostream* os) {
  *os << transportName(transport);
}

}  // namespace wsengine

namespace wstest {

// The fourth argument of INSTANTIATE_TEST_SUITE_P over ForwardTransport.
struct TransportName {
  std::string operator()(const testing::TestParamInfo<wsengine::ForwardTransport>& info) const {
    return wsengine::transportName(info.param);
  }
};

}  // namespace wstest
