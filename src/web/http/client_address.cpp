#include "web/http/client_address.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "util/text.h"

namespace web {
namespace {

std::optional<in_addr> parseV4(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise, hence the copy. It returns
  // 0 for malformed text, so only 1 is success.
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::optional<in6_addr> parseV6(std::string_view text) {
  in6_addr a{};
  if (::inet_pton(AF_INET6, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return a;
}

// The IPv4 address an address stands for: itself, or the one inside an IPv4-mapped IPv6 address.
std::optional<in_addr> asV4(std::string_view text) {
  if (auto v4 = parseV4(text)) return v4;
  auto v6 = parseV6(text);
  if (!v6 || !IN6_IS_ADDR_V4MAPPED(&*v6)) return std::nullopt;
  in_addr a{};
  // A mapped address holds its IPv4 part in bytes 12 to 15, already in the network order in_addr
  // uses.
  std::memcpy(&a, v6->s6_addr + 12, sizeof a);
  return a;
}

std::string textOf(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string textOf(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

bool LoopbackAddress(std::string_view address) {
  if (auto v4 = asV4(address)) return (ntohl(v4->s_addr) >> 24) == 127;
  auto v6 = parseV6(address);
  return v6 && IN6_IS_ADDR_LOOPBACK(&*v6);
}

std::string ClientAddress(std::string_view peer, std::string_view forwardedFor) {
  if (LoopbackAddress(peer) && !forwardedFor.empty()) {
    // The proxy appends the address it saw last; what comes before it is the client's own say.
    auto comma = forwardedFor.rfind(',');
    auto last = util::TrimSpace(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    if (!last.empty()) return std::string(last);
  }
  return std::string(peer);
}

std::string ClientKey(std::string_view address) {
  if (auto v4 = asV4(address)) return textOf(*v4);
  if (auto v6 = parseV6(address)) return textOf(*v6);
  return std::string(address);
}

std::string GuessingNetwork(std::string_view address) {
  if (auto v4 = asV4(address)) return textOf(*v4);
  auto v6 = parseV6(address);
  if (!v6) return std::string(address);
  // Clears the low 64 bits: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
  std::memset(v6->s6_addr + 8, 0, 8);
  return textOf(*v6) + "/64";
}

}  // namespace web
