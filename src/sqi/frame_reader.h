// The receiving side of the frame stream: bytes arrive in whatever pieces
// the socket hands over, and every whole frame is passed on in order.
// Garbage between frames is dropped at once, so what is held back between
// reads is at most one unfinished frame, whatever the peer sends.
//
// Not thread-safe: one reader per connection, used by its reading task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "sqi/frame.h"

namespace sqi {

class FrameReader {
 public:
  FrameReader();

  // Appends what one read returned and calls onFrame for each frame it
  // completes; keeps no reference to bytes or onFrame after the call.
  void Feed(std::span<const std::uint8_t> bytes, const std::function<void(Frame)>& onFrame);

  // Bytes held back as the start of a frame not yet complete; always
  // fewer than kMaxFrameSize.
  std::size_t Pending() const { return pending_.size(); }

 private:
  Bytes pending_;
};

}  // namespace sqi
