/*
 * Answers UDP discovery probes from a background thread and keeps a log of what arrived. Start
 * opens the socket and a wake eventfd, puts both in a heap-allocated Impl and launches Serve;
 * Serve polls the two descriptors, logs a datagram, lets AnswerLocked choose the answer and sends
 * it. The setters change the options under the same mutex, so a change applies from the next
 * datagram on. Destroying the responder wakes the thread and joins it before the shared state goes
 * away.
 */
#include "sim/discovery.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "discover/sockopt.h"
#include "util/errno_text.h"
#include "util/net_addr.h"

namespace sim {
namespace {

// Bounds the memory of a long-running responder; the header states the same number for Heard.
constexpr std::size_t kHeardKept = 1000;

std::string dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

discover::ControllerInfo DefaultControllerInfo() {
  discover::ControllerInfo info;
  info.SerialNumber = "RUX-001024";
  info.FirmwareVersion = "1.12";
  info.NodeName = "rux-dali-sim";
  info.OsDistribName = "Debian GNU/Linux 12";
  return info;
}

struct DiscoveryResponder::Impl {
  Impl(discover::UdpSocket s, int wake, DiscoveryOptions o) : sock(std::move(s)), wakeFd(wake), options(std::move(o)) {}
  // The join cannot be left to the jthread member: members die in reverse order, so mu, options
  // and heard would be gone while Serve might still use them. wakeFd is closed last, once nothing
  // polls it.
  ~Impl() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    if (thread.joinable()) thread.join();
    ::close(wakeFd);
  }

  void Serve();
  // Requires mu: the answer to one datagram, if any.
  std::optional<std::string> AnswerLocked(std::string_view datagram) const;

  // Constant after Start.
  const discover::UdpSocket sock;
  const int wakeFd;  // eventfd that ends serve
  std::jthread thread;

  mutable std::mutex mu;
  DiscoveryOptions options;         // guarded by mu
  std::deque<HeardDatagram> heard;  // guarded by mu
};

// The order sets the priority: a fixed reply wins over both probes and answers even an empty
// datagram. Otherwise the datagram must equal a probe byte for byte; controller and ebyte may both
// be set, each answering its own probe.
std::optional<std::string> DiscoveryResponder::Impl::AnswerLocked(std::string_view datagram) const {
  if (options.fixedReply) return options.fixedReply;
  if (options.controller && datagram == discover::kControllerProbe) {
    return discover::EncodeInfo(options.info, options.password);
  }
  if (options.ebyte && datagram == discover::kEbyteProbe) {
    std::string reply = "\xFD\x06";
    reply.append(options.ebyte->begin(), options.ebyte->end());
    return reply;
  }
  return std::nullopt;
}

void DiscoveryResponder::Impl::Serve() {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  std::vector<char> buf(65536);
  while (true) {
    pollfd fds[2] = {{sock.Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so shutdown wins over datagrams still queued.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;

    sockaddr_in src{};
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &src;
    msg.msg_namelen = sizeof src;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // A datagram that poll announced can be gone by now, for instance dropped for a bad checksum;
    // a blocking call would then miss the wake-up.
    ssize_t n = ::recvmsg(sock.Fd(), &msg, MSG_DONTWAIT);
    if (n < 0) continue;
    std::string_view datagram(buf.data(), static_cast<std::size_t>(n));
    std::string to;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        to = dotted(info.ipi_addr);
      }
    }

    int replyPort = 0;
    std::optional<std::string> reply;
    {
      // One lock covers the note, the port and the reply: both settings come from the same moment,
      // and a client that has its answer finds its datagram already in Heard.
      std::lock_guard lock(mu);
      heard.push_back({fmt::format("{}:{}", dotted(src.sin_addr), ntohs(src.sin_port)), to, std::string(datagram)});
      if (heard.size() > kHeardKept) heard.pop_front();
      replyPort = options.replyPort;
      reply = AnswerLocked(datagram);
    }
    if (!reply) continue;
    sockaddr_in dst = src;
    if (replyPort != 0) dst.sin_port = htons(static_cast<std::uint16_t>(replyPort));
    // A reply that cannot be sent is lost, as on a real network.
    (void)::sendto(sock.Fd(), reply->data(), reply->size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&dst),
                   sizeof dst);
  }
}

util::Result<std::unique_ptr<DiscoveryResponder>> DiscoveryResponder::Start(DiscoveryOptions options) {
  TRY_ASSIGN(util::HostPort hp, util::ParseHostPort(options.listen, 0));
  TRY_ASSIGN(discover::UdpSocket sock, discover::listenOn(hp.host.empty() ? "0.0.0.0" : hp.host, hp.port, false));
  int one = 1;
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (::setsockopt(sock.Fd(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 || wake < 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    if (wake >= 0) ::close(wake);
    return util::Fail(fmt::format("не удалось открыть {}: {}", options.listen, util::ErrnoText(err)));
  }
  auto impl = std::make_unique<Impl>(std::move(sock), wake, std::move(options));
  Impl* p = impl.get();
  p->thread = std::jthread([p] {
    // An exception leaving the thread function would terminate the process; caught here, it only
    // ends the answering.
    try {
      p->Serve();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rux-dali-sim: сбой в потоке обнаружения: %s\n", e.what());
    }
  });
  return std::unique_ptr<DiscoveryResponder>(new DiscoveryResponder(std::move(impl)));
}

DiscoveryResponder::DiscoveryResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DiscoveryResponder::~DiscoveryResponder() = default;

int DiscoveryResponder::Port() const { return impl_->sock.Port(); }

void DiscoveryResponder::SetReplyPort(int port) {
  std::lock_guard lock(impl_->mu);
  impl_->options.replyPort = port;
}

// Exactly one of the two roles is on afterwards. A fixed reply, if set, still overrides either
// until it is cleared with nullopt.
void DiscoveryResponder::AnswerAs(std::optional<MAC> module) {
  std::lock_guard lock(impl_->mu);
  impl_->options.controller = !module;
  impl_->options.ebyte = module;
}

void DiscoveryResponder::SetFixedReply(std::optional<std::string> bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->options.fixedReply = std::move(bytes);
}

std::vector<HeardDatagram> DiscoveryResponder::Heard() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->heard.begin(), impl_->heard.end()};
}

std::optional<MAC> ParseMAC(std::string_view text) {
  MAC mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    std::string_view part = text.substr(0, 2);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), mac[i], 16);
    // Rejects a one-digit group: for "1:" parsing stops after one character, so end falls short of
    // two.
    if (part.size() != 2 || ec != std::errc() || end != part.data() + 2) return std::nullopt;
    text.remove_prefix(2);
    if (i + 1 < mac.size()) {
      if (!text.starts_with(':')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return mac;
}

}  // namespace sim
