// What a bounded queue does with a record that finds it full, named as
// spdlog's async_overflow_policy names it. The policy is chosen per input: a
// producer the kernel can slow (a TCP connection) is held back (Block), one
// it cannot (a UDP socket) must never wait for a disk or a collector. Each
// queue counts its drops by cause.
#pragma once

namespace wsengine {

enum class OverflowPolicy {
  // The producer waits for room (the file writer's queue, for records from
  // TCP connections): while it waits it reads no more, and the kernel slows
  // the sender. A wait is bounded only by a stop's drain time.
  Block,
  // The new record is dropped and the queued ones kept: the file writer's
  // queue, whose queued lines are already formatted into their chunks.
  DiscardNew,
  // The oldest queued records are dropped to make room for the new one: the
  // forward queue, where the newest records are worth the most to a collector
  // that comes back.
  OverrunOldest,
};

}  // namespace wsengine
