/*
 * Keeps at most one record per source address within two limits, a device count and a byte total,
 * and hands the records out in address order. Offer looks the address up before it tests the
 * limits, so a full book can still swap a held record for a JSON one.
 */
#include "discover/reply_book.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>

namespace discover {
namespace {

std::optional<std::array<unsigned char, 4>> parseDotted(std::string_view text) {
  std::array<unsigned char, 4> out;
  if (::inet_pton(AF_INET, std::string(text).c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

}  // namespace

bool ipLess(std::string_view a, std::string_view b) {
  auto x = parseDotted(a);
  auto y = parseDotted(b);
  // Arrays compare octet by octet, so 9 sorts before 10, which as text would come after it.
  if (x && y) return *x < *y;
  return a < b;
}

ReplyBook::Outcome ReplyBook::Offer(Device device, std::size_t size) {
  auto it = byIP_.find(device.IP);
  if (it != byIP_.end()) {
    held& old = it->second;
    if (old.device.Info || !device.Info) return Outcome::Kept;
    // The outgoing record's bytes are taken off first: with 1000 held, replacing 100 by 300 is
    // tested as 1200. If that exceeds the limit, the old record stays and the reply counts as left
    // out.
    if (heldBytes_ - old.size + size <= kMaxHeldBytes) {
      heldBytes_ = heldBytes_ - old.size + size;
      old = {std::move(device), size};
      return Outcome::Replaced;
    }
  } else if (byIP_.size() < kMaxDevices && heldBytes_ + size <= kMaxHeldBytes) {
    heldBytes_ += size;
    // The key is copied out beforehand because the device is moved from in the same call.
    std::string ip = device.IP;
    byIP_.emplace(std::move(ip), held{std::move(device), size});
    return Outcome::New;
  }
  if (leftOut_) return Outcome::LeftOut;
  leftOut_ = true;
  return Outcome::FirstLeftOut;
}

std::vector<Device> ReplyBook::Sorted() const {
  std::vector<Device> out;
  out.reserve(byIP_.size());
  for (const auto& [ip, h] : byIP_) out.push_back(h.device);
  std::ranges::sort(out, [](const Device& a, const Device& b) { return ipLess(a.IP, b.IP); });
  return out;
}

}  // namespace discover
