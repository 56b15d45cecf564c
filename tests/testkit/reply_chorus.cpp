/*
 * Answers UDP datagrams on port 1901 from many source addresses through a single socket. The
 * constructor checks the addresses, binds the socket and then starts a reader thread, which hands
 * each new asker to answer. That method sends the same reply once per source address, and the
 * destructor stops the thread before it closes the socket.
 */
#include "testkit/reply_chorus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

namespace testkit {
namespace {

in_addr parseAddress(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) throw std::invalid_argument("not an IPv4 address: " + text);
  return a;
}

}  // namespace

ReplyChorus::ReplyChorus(std::vector<std::string> sources, std::string reply, std::chrono::microseconds gap)
    : sources_(std::move(sources)), reply_(std::move(reply)), gap_(gap) {
  // Checked before the socket opens, so a bad address leaks nothing. It also keeps parseAddress
  // from throwing later on the reader thread, where an escaping exception would end the process.
  for (const auto& s : sources_) (void)parseAddress(s);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int on = 1;
  (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(1901);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("bind 0.0.0.0:1901: ") + std::strerror(err));
  }
  // Started last, since the thread uses the socket and the other members at once.
  reader_ = std::jthread([this](std::stop_token stop) {
    std::set<std::pair<std::uint32_t, std::uint16_t>> answered;
    std::vector<char> buf(65536);
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout bounds how long a stop request can go unnoticed while no datagram arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // Poll can report a datagram that is then dropped; without MSG_DONTWAIT the thread could
      // block here and miss the stop request.
      if (::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len) < 0) continue;
      if (!answered.insert({from.sin_addr.s_addr, from.sin_port}).second) continue;
      answer(from);
      // Counted after the whole round, so a test that sees 1 knows that every source has had its
      // turn.
      ++askers_;
    }
  });
}

ReplyChorus::~ReplyChorus() {
  reader_.request_stop();
  // Joined before the close, so the thread never uses a closed or reused descriptor.
  reader_.join();
  ::close(fd_);
}

// Each answer leaves from its own source address, set per datagram.
void ReplyChorus::answer(const sockaddr_in& to) const {
  for (const auto& source : sources_) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<char*>(reply_.data()), reply_.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // For a datagram being sent, this field chooses the source address; the interface index stays
    // 0, which leaves the interface to routing.
    info.ipi_spec_dst = parseAddress(source);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    (void)::sendmsg(fd_, &msg, 0);
    if (gap_.count() > 0) std::this_thread::sleep_for(gap_);
  }
}

std::vector<std::string> ConsecutiveAddresses(const std::string& first, int count) {
  std::uint32_t start = ntohl(parseAddress(first).s_addr);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    in_addr a{htonl(start + static_cast<std::uint32_t>(i))};
    char text[INET_ADDRSTRLEN];
    out.emplace_back(::inet_ntop(AF_INET, &a, text, sizeof text));
  }
  return out;
}

}  // namespace testkit
