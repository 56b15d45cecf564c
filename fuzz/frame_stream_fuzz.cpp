// The link's frame reader over bytes cut into pieces the way reads from a
// socket return them. The first input byte seeds where the cuts fall; the
// frames that come out must not depend on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "sqi/frame_reader.h"

namespace {

// Short pieces split headers and checksums; long ones hold several frames.
std::size_t nextCut(std::minstd_rand& cuts) {
  return 1 + cuts() % ((cuts() & 1) != 0 ? 16 : sqi::kMaxFrameSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::minstd_rand cuts(data[0]);
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  std::vector<sqi::Bytes> whole;
  sqi::FrameReader oneRead;
  oneRead.Feed(stream, [&](sqi::Frame f) { whole.push_back(std::move(f.Raw)); });

  std::vector<sqi::Bytes> pieces;
  sqi::FrameReader reader;
  const std::function<void(sqi::Frame)> onFrame = [&](sqi::Frame f) {
    if (f.Raw.size() != 1 + f.Payload.size() + sqi::kFrameOverhead) __builtin_trap();  // cmd, payload, overhead
    pieces.push_back(std::move(f.Raw));
  };
  while (!stream.empty()) {
    std::size_t n = std::min(nextCut(cuts), stream.size());
    reader.Feed(stream.first(n), onFrame);
    stream = stream.subspan(n);
    if (reader.Pending() >= sqi::kMaxFrameSize) __builtin_trap();
  }
  if (pieces != whole) __builtin_trap();
  return 0;
}
