/*
 * Gathers bytes across reads and hands each whole frame to the callback, keeping an unfinished
 * tail for the next Feed.
 */
#include "sqi/frame_reader.h"

#include <utility>

namespace sqi {
namespace {

constexpr std::size_t kPendingRoom = 4096;  // a few frames, so short reads do not reallocate

}  // namespace

FrameReader::FrameReader() { pending_.reserve(kPendingRoom); }

void FrameReader::Feed(std::span<const std::uint8_t> bytes, const std::function<void(Frame)>& onFrame) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    ExtractResult r = extract(std::span<const std::uint8_t>(pending_).subspan(pos));
    // The zero test guards against looping forever without progress.
    if (r.status == ExtractStatus::NeedMore || r.consumed == 0) break;
    pos += r.consumed;
    if (r.status == ExtractStatus::Ok) onFrame(std::move(r.frame));
  }
  // Consumed bytes are erased once per Feed, not once per frame.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace sqi
