// What a bounded queue does with a record that finds it full, named as
// spdlog's async_overflow_policy names it. Neither of the engine's queues
// blocks (spdlog's `block`): their producers are receive threads, which must
// never wait for a disk or a collector. Each queue counts its drops by cause.
#pragma once

namespace wsengine {

enum class OverflowPolicy {
  // The new record is dropped and the queued ones kept: the file writer's
  // queue, whose queued lines are already formatted into their chunks.
  DiscardNew,
  // The oldest queued records are dropped to make room for the new one: the
  // forward queue, where the newest records are worth the most to a collector
  // that comes back.
  OverrunOldest,
};

}  // namespace wsengine
