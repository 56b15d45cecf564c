#include "web/http/listener.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/net_addr.h"

namespace web {
namespace {

constexpr int kBacklog = 128;

// One socket bound and listening on ai, or the errno text of the step that failed.
util::Result<int> listenOn(const addrinfo& ai, bool dualStack) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return util::Fail(fmt::format("socket: {}", std::strerror(errno)));
  auto fail = [fd](std::string_view step) {
    int err = errno;
    ::close(fd);
    return util::Fail(fmt::format("{}: {}", step, std::strerror(err)));
  };
  int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return fail("SO_REUSEADDR");
  // Dual-stack only for every address; a specific IPv6 host is IPv6 alone.
  int v6only = dualStack ? 0 : 1;
  if (ai.ai_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
    return fail("IPV6_V6ONLY");
  }
  if (::bind(fd, ai.ai_addr, ai.ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) return fail("bind");
  return fd;
}

}  // namespace

util::Result<int> OpenListener(const std::string& listenAddr) {
  // Port 0 asks for any free port.
  TRY_ASSIGN(util::HostPort parts, util::ParseHostPort(listenAddr, 0));
  bool any = parts.host.empty();
  std::string port = std::to_string(parts.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  // Every address: IPv6 with IPv4 mapped in, then plain IPv4 where IPv6 is off.
  const char* node = any ? "::" : parts.host.c_str();
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(node, port.c_str(), &hints, &found);
  if (rc != 0) return util::Fail(fmt::format("адрес {}: {}", listenAddr, gai_strerror(rc)));
  util::Result<int> result = util::Fail("нет адресов");
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    result = listenOn(*ai, any);
    if (result) break;
  }
  ::freeaddrinfo(found);
  if (!result && any) {
    hints.ai_family = AF_INET;
    if (::getaddrinfo("0.0.0.0", port.c_str(), &hints, &found) == 0) {
      auto v4 = listenOn(*found, false);
      ::freeaddrinfo(found);
      if (v4) return v4;
    }
  }
  return result;
}

}  // namespace web
