// An Engine on ephemeral loopback ports whose records and reports a test sees,
// running in a FaultEnv (that injects nothing until a test asks).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine.h"
#include "support/collecting_sink.h"
#include "support/eventually.h"
#include "support/fault_env.h"
#include "support/test_clients.h"

namespace wstest {

class EngineFixture : public ::testing::Test {
 private:
  // Declared before the engine, which may report until it is destroyed (a
  // connection kept for a restart closing inside a frame, a forwarder it ends
  // after the last stop).
  mutable std::mutex reportMutex_;
  std::vector<std::string> reports_;

 protected:
  EngineFixture();
  ~EngineFixture() override;

  // Sets the configuration applied at each start (over the environment).
  void configure(std::string listen, std::function<void(wsengine::EngineConfig&)> more = {});
  // The port of the first bound address of `scheme` ("udp" or "tcp").
  std::uint16_t port(const std::string& scheme) const;
  std::vector<std::string> reports() const;
  bool reported(const std::string& text) const;

  CollectingSink sink_;
  FaultEnv env_;
  wsengine::Engine engine_{env_};
};

inline constexpr const char* kLoopbackBoth = "udp://127.0.0.1:0,tcp://127.0.0.1:0";

}  // namespace wstest
