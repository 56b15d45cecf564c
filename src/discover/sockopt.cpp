/*
 * Opens the scan's UDP sockets and manages the lifetime of their descriptors. listenOn walks a
 * short list of ports and stops at the first success; bindOne makes each attempt, calling
 * setSockOpts between creating the socket and binding it.
 */
#include "discover/sockopt.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "util/errno_text.h"
#include "util/net_addr.h"

namespace discover {
namespace {

util::Result<UdpSocket> bindOne(const std::string& ip, int port) {
  const std::string addr = fmt::format("{}:{}", ip, port);
  auto fail = [&](const std::string& why) {
    return util::Fail(fmt::format("не удалось открыть UDP-сокет {}: {}", addr, why));
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // The cast to 16 bits above would turn port 65537 into 1, so the range is checked on the
  // original int, before there is a descriptor to release.
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1)
    return fail(util::ErrnoText(EINVAL));
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(util::ErrnoText(errno));
  // Ownership starts before the steps that can still fail, so an early return closes the
  // descriptor.
  UdpSocket sock(fd);
  if (auto opts = setSockOpts(fd); !opts) return fail(opts.error().Message());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return fail(util::ErrnoText(errno));
  return sock;
}

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpSocket::Port() const { return util::BoundPort(fd_); }

util::Result<UdpSocket> listenOn(std::string_view ip, int port, bool fallback) {
  std::vector<int> ports = {port};
  // Asking for 1902 with fallback tries 1902, then 0; asking for 0 tries once, since a second
  // attempt would be the same.
  if (fallback && port != 0) ports.push_back(0);
  util::Result<UdpSocket> last = util::Fail("нет порта для UDP-сокета");
  for (int p : ports) {
    last = bindOne(std::string(ip), p);
    if (last) break;
  }
  return last;
}

util::Status setSockOpts(int fd) {
  int one = 1;
  // Without this option the kernel refuses sends to a broadcast address.
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    return util::Fail(fmt::format("SO_BROADCAST: {}", util::ErrnoText(errno)));
  }
  // Lets two scans at once both hold the shared receiver's port; a scan
  // works without it.
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return {};
}

}  // namespace discover
