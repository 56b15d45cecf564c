/*
 * Lists the web addresses to print for a listen address. A wildcard host yields localhost followed
 * by the IPv4 address of each usable interface, and a specific host yields just itself. If the
 * interfaces can't be read, localhost remains the only entry.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "cli/cli.h"

namespace cli {
namespace {

// Dotted IPv4 text of an IPv4 address or an IPv4-mapped IPv6 address.
std::optional<std::string> ipv4Text(const sockaddr* sa) {
  char buf[INET_ADDRSTRLEN];
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) != nullptr) return std::string(buf);
  } else if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    // A mapped address carries its IPv4 part in the last four of its 16 bytes, hence the offset
    // 12.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf)) {
      return std::string(buf);
    }
  }
  return std::nullopt;
}

// IPv4 addresses of every interface that is up and not loopback, interface
// by interface in the system's order.
std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  struct if_nameindex* names = if_nameindex();
  if (names != nullptr) {
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
      // The outer loop sets the order and this one gathers all addresses of one interface, so an
      // interface with several stays together. The name list ends at the entry with index 0.
      for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || std::strcmp(a->ifa_name, n->if_name) != 0) continue;
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
        if (auto text = ipv4Text(a->ifa_addr)) out.push_back(*text);
      }
    }
    if_freenameindex(names);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::vector<std::string> urls(std::string_view listenAddr) {
  auto parts = util::SplitHostPort(listenAddr);
  // A text that can't be split into host and port is shown unchanged after the scheme.
  if (!parts) return {fmt::format("http://{}", listenAddr)};
  const auto& [host, port] = *parts;
  if (host.empty() || host == "0.0.0.0" || host == "::") {
    std::vector<std::string> out{fmt::format("http://localhost:{}", port)};
    for (const auto& ip : interfaceAddresses()) out.push_back(fmt::format("http://{}:{}", ip, port));
    return out;
  }
  // A colon in the host means an IPv6 address, which needs brackets in a URL to keep it apart from
  // the port.
  if (host.find(':') != std::string::npos) return {fmt::format("http://[{}]:{}", host, port)};
  return {fmt::format("http://{}:{}", host, port)};
}

}  // namespace cli
