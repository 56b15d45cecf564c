// The link's frame reader over bytes cut into pieces the way reads from a
// socket return them. The first input byte seeds where the cuts fall; the
// frames that come out must not depend on it. Every frame that comes out,
// and one made of the input's own bytes, encoded again reads back whole.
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
std::size_t nextCut(std::minstd_rand& cuts) { return 1 + cuts() % ((cuts() & 1) != 0 ? 16 : sqi::kMaxFrameSize); }

// Encode, then read back alone: one frame with the same fields, its bytes
// exactly the encoded ones.
void roundTrip(std::uint8_t flag, std::uint32_t id, std::uint8_t cmd, std::span<const std::uint8_t> payload) {
  const sqi::Bytes encoded = sqi::Encode(flag, id, cmd, payload);
  std::vector<sqi::Frame> out;
  sqi::FrameReader reader;
  reader.Feed(encoded, [&](sqi::Frame f) { out.push_back(std::move(f)); });
  if (out.size() != 1 || reader.Pending() != 0) __builtin_trap();
  const sqi::Frame& f = out.front();
  if (f.Flag != flag || f.ID != id || f.Cmd != cmd || f.Raw != encoded) __builtin_trap();
  if (!std::ranges::equal(f.Payload, payload)) __builtin_trap();
}

// A frame made of the input: flag, four id bytes, command, then up to the
// largest payload.
void roundTripOfInput(std::span<const std::uint8_t> in) {
  if (in.size() < 6) return;
  const std::uint32_t id = std::uint32_t{in[1]} << 24 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 8 | in[4];
  auto payload = in.subspan(6);
  roundTrip(in[0], id, in[5], payload.first(std::min(payload.size(), sqi::kMaxLen - 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::minstd_rand cuts(data[0]);
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  roundTripOfInput(stream);
  std::vector<sqi::Bytes> whole;
  sqi::FrameReader oneRead;
  oneRead.Feed(stream, [&](sqi::Frame f) {
    roundTrip(f.Flag, f.ID, f.Cmd, f.Payload);
    whole.push_back(std::move(f.Raw));
  });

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
