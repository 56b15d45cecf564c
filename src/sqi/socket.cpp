/*
 * Opens, uses and shuts down one TCP socket. Dial fixes a deadline, resolves the name and tries
 * the addresses in turn through connectOne, which connects without blocking and returns a blocking
 * descriptor for Conn to own. Read then relies on that blocking mode, while WriteAll asks for
 * non-blocking behaviour per call and waits in poll. The closed_ flag lets both tell a local Close
 * from a failure of the connection.
 */
#include "sqi/socket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sqi/resolve.h"
#include "util/errno_text.h"
#include "util/net_addr.h"
#include "util/text.h"
#include "util/would_block.h"

namespace sqi::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Dialling polls in slices this long so that cancellation ends it promptly.
constexpr auto kDialSlice = std::chrono::milliseconds(50);

util::Error errnoError(int err) { return util::Error(util::ErrnoText(err)); }

// Rounds up, so 0.3 ms left gives 1 and 0 comes back only once the deadline has been reached. The
// upper clamp keeps a distant deadline within int.
int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Non-blocking connect to one resolved address within the deadline; the
// connected socket is returned in blocking mode.
util::Result<int> connectOne(const addrinfo& ai, Clock::time_point deadline, const std::stop_token& stop) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return util::Fail(errnoError(errno));
  // Each failure after the socket is created must go through this, since no Conn owns the
  // descriptor yet.
  auto fail = [fd](util::Error e) {
    ::close(fd);
    return util::Fail(std::move(e));
  };
  int rc;
  do rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno != EINPROGRESS) return fail(errnoError(errno));
  if (rc < 0) {
    while (true) {
      if (stop.stop_requested()) return fail(util::Error("подключение отменено"));
      int left = remainingMillis(deadline);
      if (left == 0) return fail(errnoError(ETIMEDOUT));
      pollfd p{fd, POLLOUT, 0};
      // With 120 ms left the waits are at most 50, 50 and 20 ms, and stop is checked before each.
      int n = ::poll(&p, 1, std::min<int>(left, kDialSlice.count()));
      if (n < 0 && errno != EINTR) return fail(errnoError(errno));
      if (n > 0) break;
    }
    // Writability only says that the attempt has ended; SO_ERROR says whether it succeeded.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) return fail(errnoError(errno));
    if (soErr != 0) return fail(errnoError(soErr));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(errnoError(errno));
  return fd;
}

}  // namespace

Conn::~Conn() { ::close(fd_); }

util::Result<std::shared_ptr<Conn>> Conn::Dial(const std::string& addr, std::chrono::milliseconds timeout,
                                               std::stop_token stop) {
  // Taken before parsing and resolving, so every step and address draws on the same time.
  auto deadline = Clock::now() + timeout;
  TRY_ASSIGN(util::HostPort hp, util::ParseHostPort(addr));
  if (hp.host.empty()) return util::Fail(fmt::format("адрес {}: не указан узел", util::Quote(addr)));
  TRY_ASSIGN(AddrList list, Resolve(hp.host, std::to_string(hp.port), deadline, stop));
  util::Error last("адрес не найден");
  // The remaining time is not divided among the addresses, so a silent one can use it up. If none
  // connects, the error of the last one tried is returned.
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    auto fd = connectOne(*ai, deadline, stop);
    if (fd) return std::make_shared<Conn>(*fd);
    last = fd.error();
    if (stop.stop_requested()) break;
  }
  return util::Fail(last);
}

void Conn::SetKeepAliveNoDelay(std::chrono::milliseconds period) {
  int on = 1;
  // The socket option counts whole seconds: 1500 ms becomes 1, and anything shorter is raised to
  // 1.
  int secs = static_cast<int>(std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(period).count()));
  // Failures leave the defaults in place; the ping still notices a dead link.
  (void)::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

util::Result<std::size_t> Conn::Read(std::span<std::uint8_t> buf) {
  while (true) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    // Tested before n == 0 because the shutdown in Close also makes recv return 0.
    if (closed_.load()) return util::Fail("соединение закрыто");
    if (n == 0) return util::Fail("контроллер закрыл соединение");
    return util::Fail(errnoError(errno));
  }
}

util::Status Conn::WriteAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (closed_.load()) return util::Fail("соединение закрыто");
    // MSG_DONTWAIT leaves the waiting to poll, which knows the deadline; MSG_NOSIGNAL turns a
    // broken connection into an error instead of SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !util::WouldBlock(errno)) return util::Fail(errnoError(errno));
    int left = remainingMillis(deadline);
    if (left == 0) return util::Fail(errnoError(ETIMEDOUT));
    pollfd p{fd_, POLLOUT, 0};
    // The poll result is checked only for errors: after a time-out or hang-up the loop calls send
    // again, which shows the socket's actual state.
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return util::Fail(errnoError(errno));
  }
  return {};
}

void Conn::Close() {
  // The flag is set before the shutdown, so a Read woken by it already sees closed_.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace sqi::detail
