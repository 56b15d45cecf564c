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

ReplyBook::Outcome ReplyBook::Offer(Device device) {
  if (auto it = byIP_.find(device.IP); it != byIP_.end()) {
    Device& old = it->second;
    if (old.Info || !device.Info) return Outcome::Kept;
    old = std::move(device);
    return Outcome::Replaced;
  }
  if (byIP_.size() < kMaxDevices) {
    std::string ip = device.IP;
    byIP_.emplace(std::move(ip), std::move(device));
    return Outcome::New;
  }
  if (leftOut_) return Outcome::LeftOut;
  leftOut_ = true;
  return Outcome::FirstLeftOut;
}

std::vector<Device> ReplyBook::TakeSorted() {
  std::vector<Device> out;
  out.reserve(byIP_.size());
  for (auto& [ip, d] : byIP_) out.push_back(std::move(d));
  byIP_.clear();
  std::ranges::sort(out, [](const Device& a, const Device& b) { return ipLess(a.IP, b.IP); });
  return out;
}

}  // namespace discover
