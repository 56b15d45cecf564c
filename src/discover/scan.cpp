#include "discover/scan.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "discover/reply_book.h"
#include "discover/sockopt.h"
#include "util/errno_text.h"
#include "util/text.h"
#include "util/would_block.h"

namespace discover {
namespace {

using Clock = std::chrono::steady_clock;

constexpr IPv4 kLimitedBroadcast = {255, 255, 255, 255};
// UDP over IPv4 carries at most 65,507 bytes; a read never cuts a datagram.
constexpr std::size_t kDatagramBuffer = 65536;

// One open socket of a running scan.
struct probe {
  UdpSocket conn;
  const Target* target;  // null for the shared receiver
  std::string label;     // names the socket in log lines
  int port;              // the socket's local port
  std::vector<IPv4> destinations;
};

sockaddr_in endpoint(const IPv4& ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&sa.sin_addr, ip.data(), ip.size());
  return sa;
}

IPv4 addressOf(const sockaddr_in& sa) {
  IPv4 ip;
  std::memcpy(ip.data(), &sa.sin_addr, ip.size());
  return ip;
}

// A target's socket sends to its own network and to the limited broadcast;
// the shared receiver to every target's network and to the limited broadcast.
std::vector<IPv4> destinationsOf(const Target* target, const std::vector<Target>& targets) {
  std::vector<IPv4> out;
  if (target != nullptr) {
    if (target->Broadcast) out.push_back(*target->Broadcast);
  } else {
    for (const auto& t : targets) {
      if (t.Broadcast) out.push_back(*t.Broadcast);
    }
  }
  out.push_back(kLimitedBroadcast);
  return out;
}

std::vector<probe> openProbes(const Options& o, const std::vector<Target>& targets) {
  std::vector<probe> probes;
  if (auto shared = listenOn("0.0.0.0", o.SrcPort, false); !shared) {
    o.warnf(
        "не удалось занять порт {} — его держит другая программа (например, фирменная утилита настройки). Она "
        "перехватит ответы устройств. Закройте её и повторите поиск. Подробности: {}",
        o.SrcPort, shared.error().Message());
  } else {
    const int port = shared->Port();
    probes.push_back(
        {std::move(*shared), nullptr, fmt::format("0.0.0.0:{}", port), port, destinationsOf(nullptr, targets)});
    o.vlogf("  приёмник 0.0.0.0:{} (ловит ответы на broadcast)", port);
  }
  for (const auto& t : targets) {
    const std::string local = Dotted(t.LocalIP);
    auto sock = listenOn(local, 0, true);
    if (!sock) {
      o.vlogf("  [{}] {} — пропуск: {}", t.Iface, local, sock.error().Message());
      continue;
    }
    const int port = sock->Port();
    probes.push_back(
        {std::move(*sock), &t, fmt::format("{} {}:{}", t.Iface, local, port), port, destinationsOf(&t, targets)});
    o.vlogf("  [{}] {}:{} → broadcast {}:{}", t.Iface, local, port, t.BroadcastString(), o.DstPort);
  }
  return probes;
}

// One socket's share of a pass: every payload to every destination. A
// failed send is reported and the pass goes on.
void sendPass(const probe& p, const Options& o) {
  for (const auto& payload : o.Payloads) {
    for (const auto& dst : p.destinations) {
      const sockaddr_in sa = endpoint(dst, o.DstPort);
      if (::sendto(p.conn.Fd(), payload.data(), payload.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa),
                   sizeof sa) < 0) {
        o.vlogf("  [{}] отправка на {}:{} не удалась: {}", p.label, Dotted(dst), o.DstPort, util::ErrnoText(errno));
      }
    }
  }
}

// The receiving side of a scan: turns datagrams into records in the book.
class Receiver {
 public:
  Receiver(const Options& o, const std::vector<Target>& targets, Clock::time_point start)
      : o_(o), targets_(targets), start_(start), buf_(kDatagramBuffer) {}

  // Reads one datagram from p; false when the socket failed for good.
  bool ReadOne(const probe& p) {
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n =
        ::recvfrom(p.conn.Fd(), buf_.data(), buf_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 0) return util::WouldBlock(errno) || errno == EINTR;
    if (src.sin_family == AF_INET) handle(p, std::string_view(buf_.data(), static_cast<std::size_t>(n)), src);
    return true;
  }

  // Ends the receiving: the summary line when answers went unlogged, then
  // the records in address order.
  std::vector<Device> Finish() {
    if (book_.Devices() > kLoggedReplies) {
      o_.logf("ответили {} {}, показаны первые {}", book_.Devices(),
              util::PluralForm(book_.Devices(), "адрес", "адреса", "адресов"), kLoggedReplies);
    }
    return book_.TakeSorted();
  }

 private:
  void handle(const probe& p, std::string_view datagram, const sockaddr_in& src) {
    const IPv4 source = addressOf(src);
    // Probes heard back, and the host's own traffic, are nobody's answer.
    if (std::ranges::find(o_.Payloads, datagram) != o_.Payloads.end()) return;
    if (std::ranges::find(targets_, source, &Target::LocalIP) != targets_.end()) return;

    Device d = ReadReply(datagram, o_.Payloads);
    d.IP = Dotted(source);
    d.Port = ntohs(src.sin_port);
    std::tie(d.Via, d.ViaIP) = attribute(source, targets_, p.target);
    d.RTT = Clock::now() - start_;
    const std::string ip = d.IP, via = d.Via;
    switch (book_.Offer(std::move(d))) {
      case ReplyBook::Outcome::FirstLeftOut:
        o_.warnf("слишком много ответов: учтено устройств — {}, ответы остальных адресов отброшены", book_.Devices());
        return;
      case ReplyBook::Outcome::LeftOut: return;
      case ReplyBook::Outcome::New:
        if (book_.Devices() <= kLoggedReplies) o_.logf("  ← ответ от {} (через {})", ip, via);
        break;
      case ReplyBook::Outcome::Replaced:
      case ReplyBook::Outcome::Kept: break;
    }
    o_.vlogf("     принят на {}, назначение порт {}, {} байт", p.label, p.port, datagram.size());
  }

  const Options& o_;
  const std::vector<Target>& targets_;
  const Clock::time_point start_;
  std::vector<char> buf_;
  ReplyBook book_;
};

int millisUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

Options applyDefaults(Options o) {
  if (o.DstPort == 0) o.DstPort = kDefaultDstPort;
  if (o.SrcPort == 0) o.SrcPort = kDefaultSrcPort;
  if (o.Timeout <= std::chrono::nanoseconds::zero()) o.Timeout = kDefaultTimeout;
  if (o.Repeats < 1) o.Repeats = kDefaultRepeats;
  if (o.Payloads.empty()) o.Payloads = DefaultPayloads();
  return o;
}

std::pair<std::string, std::string> attribute(const IPv4& source, const std::vector<Target>& targets,
                                              const Target* probeTarget) {
  if (probeTarget != nullptr) return {probeTarget->Iface, Dotted(probeTarget->LocalIP)};
  for (const auto& t : targets) {
    if (t.Contains(source)) return {t.Iface, Dotted(t.LocalIP)};
  }
  return {"—", ""};
}

util::Result<std::vector<Device>> Scan(std::stop_token stop, Options options) {
  const Options o = applyDefaults(std::move(options));
  TRY_ASSIGN(const std::vector<Target> targets, Targets(o.Iface));
  o.vlogf("Локальных точек опроса: {}", targets.size());
  std::vector<probe> probes = openProbes(o, targets);
  if (probes.empty()) return util::Fail("не удалось открыть ни одного UDP-сокета");

  const auto deadline = Clock::now() + o.Timeout;
  const auto start = Clock::now();
  Receiver rx(o, targets, start);
  std::vector<pollfd> fds;
  for (const auto& p : probes) fds.push_back({p.conn.Fd(), POLLIN, 0});

  // Passes go out at the start and kPassGap after the end of each one,
  // until Repeats are sent, the caller stops or the deadline comes;
  // replies are read until the deadline whatever the caller says.
  int passes = 0;
  auto nextPass = start;
  while (Clock::now() < deadline) {
    const bool sending = passes < o.Repeats && !stop.stop_requested();
    if (sending && Clock::now() >= nextPass) {
      for (const auto& p : probes) sendPass(p, o);
      ++passes;
      nextPass = Clock::now() + kPassGap;
      continue;
    }
    const auto wake = sending ? std::min(deadline, nextPass) : deadline;
    if (::poll(fds.data(), fds.size(), millisUntil(wake)) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A socket whose read failed is left out of the poll (fd -1).
      if (fds[i].revents != 0 && !rx.ReadOne(probes[i])) fds[i].fd = -1;
    }
  }
  return rx.Finish();
}

}  // namespace discover
