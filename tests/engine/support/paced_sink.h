// A record sink that pushes back, for tests of a held-back producer: it holds
// at most `room` records until its consumer, a thread of its own, moves them
// on to the records a test reads. The consumer moves a few at a time and then
// pauses briefly (a slow disk), or not at all while halted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/record.h"

namespace wstest {

class PacedSink : public wsengine::RecordSink {
 public:
  explicit PacedSink(std::size_t room = 64) : room_(room), consumer_([this] { consume(); }) {}
  ~PacedSink() override {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    consumer_.join();
  }
  PacedSink(const PacedSink&) = delete;
  PacedSink& operator=(const PacedSink&) = delete;

  // A producer that cannot be held back: a record that finds no room is dropped.
  void accept(const wsengine::Record& record) noexcept override {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (held_.size() >= room_) {
      ++dropped_;
      return;
    }
    held_.push_back(record.message);
    changed_.notify_all();
  }

  bool acceptWaiting(const wsengine::Record& record,
                     const wsengine::RoomWait& wait) noexcept override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (held_.size() >= room_) {
      if (wait.passed(std::chrono::steady_clock::now())) {
        ++dropped_;
        return false;
      }
      wait.noteHeldBack();
      ++waiting_;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
      --waiting_;
    }
    held_.push_back(record.message);
    changed_.notify_all();
    return true;
  }

  // Stops the consumer (records stay held, producers wait) or lets it go on.
  void halt(bool halted) {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      halted_ = halted;
    }
    changed_.notify_all();
  }

  // The messages the consumer took, in the order it took them.
  std::vector<std::string> arrived() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return arrived_;
  }
  std::size_t arrivedCount() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return arrived_.size();
  }
  std::size_t heldCount() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return held_.size();
  }
  std::uint64_t dropped() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return dropped_;
  }
  // Producers waiting for room now.
  int waiting() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return waiting_;
  }

 private:
  static constexpr std::size_t kMovedPerStep = 16;

  void consume() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return ending_ || (!halted_ && !held_.empty()); });
      if (ending_) return;
      for (std::size_t i = 0; i < kMovedPerStep && !held_.empty(); ++i) {
        arrived_.push_back(std::move(held_.front()));
        held_.pop_front();
      }
      changed_.notify_all();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      lock.lock();
    }
  }

  const std::size_t room_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> held_;
  std::vector<std::string> arrived_;
  std::uint64_t dropped_ = 0;
  int waiting_ = 0;
  bool halted_ = false;
  bool ending_ = false;
  std::thread consumer_;  // last: starts once the state above is made
};

}  // namespace wstest
