#include "forward/record_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using wsengine::MessageBatch;
using wsengine::RecordQueue;

std::vector<std::string> drain(RecordQueue& queue) {
  std::vector<std::string> all;
  while (!queue.empty()) {
    MessageBatch batch = queue.take();
    while (!batch.empty()) {
      all.emplace_back(batch.front());
      batch.popFront();
    }
  }
  return all;
}

TEST(RecordQueueTest, KeepsOrderAcrossChunks) {
  RecordQueue queue(1000000, 64u << 20);
  std::vector<std::string> pushed;
  for (int i = 0; i < 20000; ++i) {
    pushed.push_back("message " + std::to_string(i) +
                     std::string(static_cast<std::size_t>(i % 97), 'x'));
    EXPECT_EQ(queue.push(pushed.back()), 0u);
  }
  EXPECT_EQ(queue.records(), pushed.size());
  EXPECT_EQ(drain(queue), pushed);
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(RecordQueueTest, DropsTheOldestWhenTheRecordBoundIsReached) {
  RecordQueue queue(3, 1000);
  EXPECT_EQ(queue.push("a"), 0u);
  EXPECT_EQ(queue.push("b"), 0u);
  EXPECT_EQ(queue.push("c"), 0u);
  EXPECT_EQ(queue.push("d"), 1u);
  EXPECT_EQ(queue.push("e"), 1u);
  EXPECT_THAT(drain(queue), ElementsAre("c", "d", "e"));
}

TEST(RecordQueueTest, DropsTheOldestWhenTheByteBoundIsReached) {
  // Each entry is charged its bytes and its 4-byte length.
  RecordQueue queue(100, 20);
  EXPECT_EQ(queue.push("1234"), 0u);
  EXPECT_EQ(queue.push("5678"), 0u);
  EXPECT_EQ(queue.bytes(), 16u);
  EXPECT_EQ(queue.push("abc"), 1u);
  EXPECT_EQ(queue.bytes(), 15u);
  EXPECT_EQ(queue.push("a message far too long"), 1u);  // alone beyond the bound: itself
  EXPECT_THAT(drain(queue), ElementsAre("5678", "abc"));
}

TEST(RecordQueueTest, ByteBoundCountsTheUnusedEndOfFullChunks) {
  // Entries of 100 KiB leave the end of every 256 KiB chunk unused; that
  // memory is charged too, so fewer than bound / entry records stay queued.
  constexpr std::size_t kBound = std::size_t{1} << 20;
  constexpr std::size_t kEntry = std::size_t{100} * 1024;
  const std::string message(kEntry - 4, 'm');
  RecordQueue queue(1000, kBound);
  std::size_t dropped = 0;
  for (int i = 0; i < 30; ++i) dropped += queue.push(message);
  EXPECT_LE(queue.bytes(), kBound);
  EXPECT_LT(queue.records(), kBound / kEntry);
  EXPECT_GE(queue.records(), 1u);
  EXPECT_EQ(queue.records() + dropped, 30u);
  const std::size_t kept = queue.records();
  EXPECT_EQ(drain(queue).size(), kept);
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(RecordQueueTest, PutBackReturnsTheUnsentAheadOfNewerRecords) {
  RecordQueue queue(4, 1000);
  for (const char* text : {"1", "2", "3"}) queue.push(text);
  MessageBatch batch = queue.take();
  batch.popFront();  // "1" was sent
  queue.push("4");
  queue.push("5");
  EXPECT_EQ(queue.putBack(std::move(batch)), 0u);
  EXPECT_EQ(queue.records(), 4u);
  EXPECT_THAT(drain(queue), ElementsAre("2", "3", "4", "5"));
}

TEST(RecordQueueTest, PutBackBeyondTheBoundDropsTheOldest) {
  RecordQueue queue(3, 1000);
  for (const char* text : {"1", "2", "3"}) queue.push(text);
  MessageBatch batch = queue.take();
  for (const char* text : {"4", "5"}) queue.push(text);
  EXPECT_EQ(queue.putBack(std::move(batch)), 2u);
  EXPECT_THAT(drain(queue), ElementsAre("3", "4", "5"));
}

TEST(RecordQueueTest, KeepsEmptyMessagesAndBinaryBytes) {
  RecordQueue queue(10, 1000);
  const std::string binary("a\0b\nc", 5);
  queue.push("");
  queue.push(binary);
  EXPECT_THAT(drain(queue), ElementsAre("", binary));
}

}  // namespace
