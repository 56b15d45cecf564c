// libFuzzer target: the frame decoder over arbitrary bytes, driven the way
// the link's reader drives it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sqi/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> buf(data, size);
  while (!buf.empty()) {
    auto r = sqi::extract(buf);
    if (r.status == sqi::ExtractStatus::NeedMore || r.consumed == 0) break;
    buf = buf.subspan(r.consumed);
  }
  return 0;
}
