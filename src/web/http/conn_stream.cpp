/*
 * Buffers a non-blocking socket in both directions, with poll doing the waiting. Reads take
 * put-back bytes first, then in_, then the socket; writes gather in out_ until the limit, a flush
 * or a read that needs the socket. Once set, broken_ and readFailed_ stay set. The service's stop
 * and the session's end both feed ended_, so handlers watch a single token.
 */
#include "web/http/conn_stream.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/would_block.h"

namespace web {
namespace {

constexpr std::size_t kOutLimit = 64 * 1024;  // collected bytes are sent once this much waits
// A streaming answer gives back a buffer grown past this once it is sent:
// an event stream would otherwise hold the size of its largest message.
constexpr std::size_t kOutKept = 4 * 1024;

// Any other address family leaves ip empty and port as it was.
void addressOf(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

// Milliseconds until the deadline for poll: -1 without one, 0 when past.
int pollTimeout(std::optional<ConnStream::Clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounded up, as poll would otherwise report a time-out just before the deadline: 0.4 ms left
  // waits 1 ms, not 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - ConnStream::Clock::now()).count();
  // A negative value would make poll wait forever, so a past deadline becomes 0; the upper bound
  // keeps the value within int.
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

// The callback's copy of ended_ shares its stop state. If done is already stopped, the callback
// runs during construction and Done starts out raised.
ConnStream::ConnStream(int fd, std::stop_token done, std::chrono::milliseconds writeTimeout)
    : fd_(fd),
      serviceStops_(std::move(done), std::function<void()>([ended = ended_]() mutable { ended.request_stop(); })),
      writeTimeout_(writeTimeout) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addressOf(ss, remoteIp_, remotePort_);
  client_ = remoteIp_;
  // getpeername overwrote len with the size of the address it stored, so the full size is set
  // again.
  len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addressOf(ss, localIp_, localPort_);
}

void ConnStream::EndWith(std::stop_token end) {
  // Unregisters the previous session's callback, so only the latest session can end the
  // connection. If end is already raised, Done is raised before this returns.
  sessionEnds_.reset();
  sessionEnds_.emplace(std::move(end), std::function<void()>([ended = ended_]() mutable { ended.request_stop(); }));
}

bool ConnStream::WaitForRequest(std::optional<Clock::time_point> deadline, int wakeFd) {
  // Bytes of a next request may already be buffered here, where poll cannot see them.
  if (unreadPos_ < unread_.size() || inPos_ < inLen_) return true;
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, 2, pollTimeout(deadline));
    if (n < 0 && errno == EINTR) continue;
    // A wake wins even when request bytes arrived at the same moment.
    if (n <= 0 || fds[1].revents != 0) return false;
    return true;  // data, or the end that the next read reports
  }
}

bool ConnStream::pollRead() const {
  while (true) {
    auto until = readDeadline_;
    // The earlier limit counts: with 10 s to the deadline and a stall limit of 3 s this waits 3 s,
    // with 2 s to the deadline 2 s. The stall limit starts anew with each wait, the deadline does
    // not.
    if (stall_ && (!until || Clock::now() + *stall_ < *until)) until = Clock::now() + *stall_;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, pollTimeout(until));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) readTimedOut_ = true;
    return n > 0;
  }
}

bool ConnStream::is_readable() const { return unreadPos_ < unread_.size() || inPos_ < inLen_ || pollRead(); }

void ConnStream::Unread(std::string_view bytes) {
  // The part already consumed is dropped: with "abcd" read up to "cd", putting back "xy" leaves
  // "xycd".
  unread_ = std::string(bytes) + unread_.substr(unreadPos_);
  unreadPos_ = 0;
}

void ConnStream::LingerClose(std::chrono::milliseconds atMost) {
  // Must come before the shutdown, after which nothing more can be sent.
  sendAll();
  ::shutdown(fd_, SHUT_WR);
  // Until the peer closes or the time is up: a pause in what it still sends
  // is no sign that it stopped, and closing on unread bytes resets the
  // connection before the peer has read the answer.
  auto end = Clock::now() + atMost;
  char sink[4096];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, pollTimeout(end));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || ::recv(fd_, sink, sizeof sink, 0) <= 0) return;
  }
}

ssize_t ConnStream::read(char* ptr, size_t size) {
  if (unreadPos_ < unread_.size()) {
    // Returns only put-back bytes, even if size asks for more; the buffered and new ones follow on
    // later calls.
    std::size_t n = std::min(size, unread_.size() - unreadPos_);
    std::memcpy(ptr, unread_.data() + unreadPos_, n);
    unreadPos_ += n;
    if (unreadPos_ == unread_.size()) {
      unread_.clear();
      unreadPos_ = 0;
    }
    return static_cast<ssize_t>(n);
  }
  if (inPos_ == inLen_) {
    // The peer may be waiting for what we wrote (100 Continue) before it sends.
    if (!sendAll()) return -1;
    while (true) {
      if (!pollRead()) {
        readFailed_ = true;
        return -1;
      }
      ssize_t n = ::recv(fd_, in_, sizeof in_, 0);
      // Readiness can be reported with nothing to read after all, so this waits again instead of
      // failing.
      if (n < 0 && (errno == EINTR || util::WouldBlock(errno))) continue;
      // The peer's orderly close is passed on as 0, an error as -1; both end reading.
      if (n <= 0) {
        readFailed_ = true;
        return n;
      }
      inPos_ = 0;
      inLen_ = static_cast<std::size_t>(n);
      break;
    }
  }
  std::size_t n = std::min(size, inLen_ - inPos_);
  std::memcpy(ptr, in_ + inPos_, n);
  inPos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnStream::write(const char* ptr, size_t size) {
  if (broken_) return -1;
  // The size returned means collected, not sent; a failed send may only show in a later call.
  out_.append(ptr, size);
  if (out_.size() >= kOutLimit && !sendAll()) return -1;
  return static_cast<ssize_t>(size);
}

bool ConnStream::sendAll() {
  std::size_t sent = 0;
  while (!broken_ && sent < out_.size()) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && util::WouldBlock(errno)) {
      pollfd p{fd_, POLLOUT, 0};
      // Each wait gets the full time-out, so a slow peer that keeps taking bytes is not cut off.
      int ready = ::poll(&p, 1, static_cast<int>(writeTimeout_.count()));
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
    }
    broken_ = true;
  }
  // After a failure the unsent rest is discarded too, as nothing more goes out on a broken
  // connection.
  out_.clear();
  return !broken_;
}

bool ConnStream::peerGone() const {
  // POLLRDHUP shows a close even while unread bytes are queued. A peer that shut down only its
  // sending side also counts as gone.
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool ConnStream::is_writable() const { return !broken_ && !peerGone(); }

bool ConnStream::Flush() {
  if (peerGone()) broken_ = true;
  // Checked after sending, so sent_ already includes this flush's bytes.
  if (sendAll() && peerStalled()) broken_ = true;
  if (out_.capacity() > kOutKept) std::string().swap(out_);
  return !broken_;
}

bool ConnStream::peerStalled() {
  int queued = 0;  // sent, not yet acknowledged
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
  // With 1000 bytes sent and 300 queued, the peer has taken 700. Sending 200 more gives 1200 -
  // 500, still 700, so our own writes never pass for progress.
  auto taken = sent_ - static_cast<std::uint64_t>(queued);
  // Progress, or nothing waiting at the last look, restarts the clock, so quiet periods between
  // messages do not count as a stall.
  if (!waiting_ || taken != taken_) {
    taken_ = taken;
    waiting_ = queued > 0;
    waitingSince_ = Clock::now();
    return false;
  }
  waiting_ = queued > 0;
  return waiting_ && Clock::now() - waitingSince_ >= writeTimeout_;
}

void ConnStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remoteIp_;
  port = remotePort_;
}

void ConnStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localIp_;
  port = localPort_;
}

}  // namespace web
