// A fixture with the shipped engine library loaded afresh for each test, on
// ephemeral loopback ports and a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/engine_library.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace wstest {

class EngineLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestNetwork();
    dir_ = temp_.path();
    setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0,tcp://127.0.0.1:0");
    library_ = std::make_unique<EngineLibrary>(dir_);
  }
  void TearDown() override {
    library_.reset();
    clearEnvironment("WIRESCRIBE_LISTEN");
  }

  TempDirectory temp_;
  std::string dir_;
  std::unique_ptr<EngineLibrary> library_;
};

}  // namespace wstest
