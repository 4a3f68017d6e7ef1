#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "records/log_file_name.h"

namespace {

using wsengine::LogFileName;

TEST(LogFileName, FormatsTimeToTheMicrosecondAndEightDigitSequence) {
  EXPECT_EQ(wsengine::formatLogFileName(LogFileName{1797963202123456, 42}),
            "wirescribe-20261222T181322.123456Z-00000042.log");
}

TEST(LogFileName, ParsesWhatItFormats) {
  for (const LogFileName name :
       {LogFileName{0, 1}, LogFileName{1797963202123456, 42},
        LogFileName{951782400000000, 99999999}, LogFileName{951782400000000, 123456789012}}) {
    EXPECT_EQ(wsengine::parseLogFileName(wsengine::formatLogFileName(name)),
              std::optional<LogFileName>(name));
  }
}

class ForeignFileName : public ::testing::TestWithParam<std::string> {};

TEST_P(ForeignFileName, IsNotTheEnginesOwn) {
  EXPECT_EQ(wsengine::parseLogFileName(GetParam()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignFileName,
                         ::testing::Values("wirescribe.lock", "notes.txt",
                                           "wirescribe-20261222T181322.123456Z-00000042.log.gz",
                                           "wirescribe-20261222T181322.123456Z-0000042.log",
                                           "wirescribe-20261222T181322.123456Z-000000042.log",
                                           "wirescribe-20261222T181322.123456-00000042.log",
                                           "wirescribe-20261322T181322.123456Z-00000042.log",
                                           "wirescribe-20260230T181322.123456Z-00000042.log",
                                           "wirescribe-20261222T241322.123456Z-00000042.log",
                                           "Wirescribe-20261222T181322.123456Z-00000042.log",
                                           "wirescribe-20261222T181322.123456Z-0000004x.log",
                                           "wirescribe-20261222T181322.123456Z-00000042.LOG"));

TEST(LogFileName, NextNeverGoesBackInTimeAndAlwaysCountsOn) {
  const std::optional<LogFileName> newest = LogFileName{2000, 7};
  EXPECT_EQ(wsengine::nextLogFileName(3000, newest), (LogFileName{3000, 8}));
  EXPECT_EQ(wsengine::nextLogFileName(2000, newest), (LogFileName{2000, 8}));
  EXPECT_EQ(wsengine::nextLogFileName(1000, newest), (LogFileName{2000, 8}));
  EXPECT_EQ(wsengine::nextLogFileName(1000, std::nullopt), (LogFileName{1000, 1}));
}

TEST(LogFileName, NamesSortByAgeAsText) {
  // Files started in one microsecond, a clock step back, and a later second.
  std::optional<LogFileName> newest;
  std::vector<std::string> inOrder;
  for (const std::int64_t now : {5000000, 5000000, 5000000, 4000000, 6000000, 6000001}) {
    newest = wsengine::nextLogFileName(now, newest);
    inOrder.push_back(wsengine::formatLogFileName(*newest));
  }
  std::vector<std::string> sorted = inOrder;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, inOrder);
}

}  // namespace
