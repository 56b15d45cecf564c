/*
 * Cuts textual addresses into host and port, judges each part and puts them together again.
 * ParseHostPort runs SplitHostPort, which looks only at colons, brackets and white space, and then
 * ParsePort, which judges the number. Neither asks whether the host makes sense: that is left to
 * ValidHost, which tries inet_pton and then, for text without a colon, the host name rules.
 */
#include "util/net_addr.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "util/text.h"

namespace util {
namespace {

Error addrError(std::string_view addr, std::string_view why) {
  return Error(fmt::format("адрес {}: {}", Quote(addr), why));
}

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool validAddress(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return true;
  // inet_pton takes no zone, so the text from the percent sign on is cut off and checked by hand:
  // fe80::1%eth0 is parsed as fe80::1 with the zone eth0. Without a percent sign, substr up to
  // npos passes the whole host.
  auto percent = host.find('%');
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.substr(0, percent).c_str(), &v6) != 1) return false;
  if (percent == std::string::npos) return true;
  std::string_view zone = std::string_view(host).substr(percent + 1);
  return !zone.empty() && std::all_of(zone.begin(), zone.end(),
                                      [](char c) { return isLetterOrDigit(c) || c == '.' || c == '_' || c == '-'; });
}

bool validName(std::string_view name) {
  // Only one dot is dropped: "a.b." passes, while "a.." leaves "a." and fails on its empty last
  // label.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxHostName) return false;
  std::string_view label;
  for (std::size_t start = 0;;) {
    auto dot = name.find('.', start);
    label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return isLetterOrDigit(c) || c == '-'; })) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !std::all_of(label.begin(), label.end(), isDigit);
}

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  if (addr.find_first_of(" \t\n\v\f\r") != std::string_view::npos) return Fail(addrError(addr, "пробел в адресе"));
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Fail(addrError(addr, "не указан порт"));
  std::string_view host, port = addr.substr(colon + 1);
  // A colon was found, so addr has a first character to read.
  if (addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return Fail(addrError(addr, "нет закрывающей скобки ]"));
    // For "[::1]:80" close is 4 and colon is 5. For "[::1]" the last colon lies inside the
    // brackets, and close + 1 equals the size, which tells a missing port from stray text.
    if (close + 1 != colon) {
      return Fail(addrError(addr, close + 1 == addr.size() ? "не указан порт" : "лишние символы после ]"));
    }
    host = addr.substr(1, close - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return Fail(addrError(addr, "слишком много двоеточий"));
  }
  // Catches brackets the branches above let through, such as "a]:80" or "[[::1]:80".
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return Fail(addrError(addr, "лишняя квадратная скобка"));
  }
  return std::pair{std::string(host), std::string(port)};
}

std::optional<int> ParsePort(std::string_view text, int lowest) {
  auto value = ParseDecimal(text);
  // The range is checked on the 64-bit value, so the cast to int loses nothing.
  if (!value || *value < lowest || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

Result<HostPort> ParseHostPort(std::string_view addr, int lowestPort) {
  TRY_ASSIGN(auto parts, SplitHostPort(addr));
  auto port = ParsePort(parts.second, lowestPort);
  if (!port) return Fail(fmt::format("неверный порт в адресе {}", Quote(addr)));
  return HostPort{std::move(parts.first), *port};
}

bool ValidHost(std::string_view host) {
  // A NUL would end the text early for the functions that take it.
  if (host.empty() || host.find('\0') != std::string_view::npos) return false;
  // A host name cannot hold a colon, so such text is judged as an address alone.
  if (host.find(':') != std::string_view::npos) return validAddress(std::string(host));
  return validAddress(std::string(host)) || validName(host);
}

std::string JoinHostPort(std::string_view host, int port) {
  bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (host.find(':') != std::string_view::npos && !bracketed) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

int BoundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

}  // namespace util
