/*
 * Turns the system's interface list into the local addresses a scan can send from. listInterfaces
 * gathers raw address and mask bytes from getifaddrs; TargetsFrom then filters them and works out
 * the broadcast address of each network, so that choice also runs on a list built by hand. Masks
 * are treated in two ways: membership and broadcast arithmetic accept 4 or 16 bytes, while a
 * target gets a directed broadcast only from a 4-byte mask.
 */
#include "discover/targets.h"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "util/errno_text.h"
#include "util/text.h"

namespace discover {
namespace {

// The 4-byte form of a mask: itself, or the last 4 bytes of a 16-byte one.
std::optional<IPv4> maskForm(std::span<const std::uint8_t> mask) {
  if (mask.size() != 4 && mask.size() != 16) return std::nullopt;
  IPv4 out;
  std::ranges::copy(mask.last(4), out.begin());
  return out;
}

// Only a contiguous 4-byte mask with room for hosts besides the broadcast
// address gives a directed broadcast; /31 and /32 networks have none.
bool hasDirectedBroadcast(std::span<const std::uint8_t> mask) {
  if (mask.size() != 4) return false;
  std::uint32_t m = (std::uint32_t{mask[0]} << 24) | (mask[1] << 16) | (mask[2] << 8) | mask[3];
  int ones = std::popcount(m);
  bool contiguous = ones == 0 || m == ~std::uint32_t{0} << (32 - ones);
  return contiguous && ones <= 30;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The caller must check the family first: whatever is not AF_INET is read as a sockaddr_in6. The
// bytes stay in network order, so element 0 of an IPv4 address is the first number of its dotted
// form.
std::vector<std::uint8_t> bytesOf(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    return {p, p + 4};
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  return {p, p + 16};
}

util::Result<std::vector<NetInterface>> listInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return util::Fail("не удалось перечислить сетевые интерфейсы", util::Error(util::ErrnoText(errno)));
  }
  std::vector<NetInterface> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs gives an entry per address, so entries of one name are merged here; the flags
    // come from the first of them.
    auto it = std::ranges::find(out, std::string_view(a->ifa_name), &NetInterface::Name);
    if (it == out.end()) {
      out.push_back({.Name = a->ifa_name,
                     .Up = (a->ifa_flags & IFF_UP) != 0,
                     .Loopback = (a->ifa_flags & IFF_LOOPBACK) != 0,
                     .Addresses = {}});
      it = out.end() - 1;
    }
    // Checked after the interface is recorded, so one without a usable address is still listed,
    // with no addresses.
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr) continue;
    if (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6) continue;
    it->Addresses.push_back({bytesOf(a->ifa_addr), bytesOf(a->ifa_netmask)});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::string Dotted(const IPv4& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::string Target::BroadcastString() const { return Broadcast ? Dotted(*Broadcast) : "255.255.255.255"; }

bool Target::Contains(const IPv4& ip) const {
  auto mask = maskForm(Mask);
  if (!mask) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((ip[i] & (*mask)[i]) != (LocalIP[i] & (*mask)[i])) return false;
  }
  return true;
}

std::optional<IPv4> Ipv4Form(std::span<const std::uint8_t> ip) {
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // A 16-byte address without the prefix keeps its length and is turned away by the size check
  // below.
  if (ip.size() == 16 && std::ranges::equal(ip.first(12), kMappedPrefix)) ip = ip.last(4);
  if (ip.size() != 4) return std::nullopt;
  IPv4 out;
  std::ranges::copy(ip, out.begin());
  return out;
}

std::optional<IPv4> broadcastOf(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> mask) {
  auto addr = Ipv4Form(ip);
  auto m = maskForm(mask);
  if (!addr || !m) return std::nullopt;
  IPv4 out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((*addr)[i] | ~(*m)[i]);
  return out;
}

util::Result<std::vector<Target>> TargetsFrom(const std::vector<NetInterface>& interfaces, std::string_view filter) {
  std::vector<Target> out;
  for (const auto& iface : interfaces) {
    if (!iface.Up || iface.Loopback) continue;
    if (!filter.empty() && !equalFold(iface.Name, filter)) continue;
    for (const auto& a : iface.Addresses) {
      auto ip = Ipv4Form(a.IP);
      if (!ip || (*ip)[0] == 127) continue;
      Target t{.Iface = iface.Name, .LocalIP = *ip, .Broadcast = std::nullopt, .Mask = a.Mask};
      // A network without a directed broadcast still yields a target; BroadcastString then falls
      // back to the limited broadcast.
      if (hasDirectedBroadcast(a.Mask)) t.Broadcast = broadcastOf(*ip, a.Mask);
      out.push_back(std::move(t));
    }
  }
  if (!out.empty()) return out;
  if (!filter.empty())
    return util::Fail(fmt::format("интерфейс {} не найден или не имеет IPv4-адреса", util::Quote(filter)));
  return util::Fail("не найдено ни одного активного IPv4-интерфейса");
}

util::Result<std::vector<Target>> Targets(std::string_view filter) {
  TRY_ASSIGN(auto interfaces, listInterfaces());
  return TargetsFrom(interfaces, filter);
}

}  // namespace discover
