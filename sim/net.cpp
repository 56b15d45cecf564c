/*
 * Accepts TCP connections and moves bytes in and out of them on separate threads. The listener's
 * thread polls its socket together with an eventfd, so a stop request can interrupt a wait of any
 * length, and it hands each accepted descriptor to a callback. A connection runs the caller's body
 * on a reader thread and drains its queue on a writer thread. The end of the body closes the
 * queue, which in turn ends the writer.
 */
#include "sim/net.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "util/net_addr.h"

namespace sim::detail {

namespace {

constexpr int kBacklog = 16;

// Called from the catch blocks of the thread bodies, since an exception leaving a thread would
// terminate the process. A null e stands for something not derived from std::exception.
void report(const char* where, const std::exception* e) {
  std::fprintf(stderr, "rux-dali-sim: сбой в потоке %s: %s\n", where, e ? e->what() : "неизвестное исключение");
}

}  // namespace

util::Result<std::unique_ptr<Listener>> Listener::Open(const std::string& addr) {
  TRY_ASSIGN(util::HostPort hp, util::ParseHostPort(addr, 0));
  std::string service = std::to_string(hp.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty host is passed as null, which with AI_PASSIVE yields the wildcard address.
  if (int rc = getaddrinfo(hp.host.empty() ? nullptr : hp.host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return util::Fail(fmt::format("не удалось открыть {}: {}", addr, gai_strerror(rc)));

  int fd = -1;
  int lastErrno = 0;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    int one = 1;
    // Lets a new run bind the port while connections of the previous one are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) break;
    // Saved before close can overwrite errno. Resetting fd to -1 lets the check after the loop
    // tell that no address worked.
    lastErrno = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return util::Fail(fmt::format("не удалось открыть {}: {}", addr, std::strerror(lastErrno)));

  int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) {
    int err = errno;
    close(fd);
    return util::Fail(fmt::format("не удалось открыть {}: {}", addr, std::strerror(err)));
  }
  // Asks the socket for its port, so a request for port 0 reports the one the system chose.
  int port = util::BoundPort(fd);
  return std::unique_ptr<Listener>(new Listener(fd, wakeFd, port, util::JoinHostPort(hp.host, port)));
}

Listener::Listener(int fd, int wakeFd, int port, std::string addr)
    : fd_(fd), wakeFd_(wakeFd), port_(port), addr_(std::move(addr)) {}

// The accept thread polls both descriptors, so it has to be joined before they are closed.
Listener::~Listener() {
  Stop();
  close(fd_);
  close(wakeFd_);
}

void Listener::Serve(std::function<void(int fd)> onAccept) {
  thread_ = std::jthread([this, onAccept = std::move(onAccept)] {
    try {
      acceptLoop(onAccept);
    } catch (const std::exception& e) {
      report("приёма соединений", &e);
    } catch (...) {
      report("приёма соединений", nullptr);
    }
  });
}

void Listener::Stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  // The counter is not read back, so the eventfd stays readable and the loop sees the stop even if
  // it was not in poll yet.
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void Listener::acceptLoop(const std::function<void(int fd)>& onAccept) {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a client waiting at that moment is not accepted after a stop.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    onAccept(fd);
  }
}

Connection::Connection(int fd, Body body) : fd_(fd) {
  writer_ = std::jthread([this] {
    try {
      writeLoop();
    } catch (const std::exception& e) {
      report("записи", &e);
    } catch (...) {
      report("записи", nullptr);
    }
    ++finished_;
  });
  reader_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
    try {
      body(*this, stop);
    } catch (const std::exception& e) {
      report("чтения", &e);
    } catch (...) {
      report("чтения", nullptr);
    }
    // The writer still sends what is queued, then ends.
    out_.Close();
    ++finished_;
  });
}

// The descriptor is closed last: once closed, its number could be reused while a thread still
// reads or writes it.
Connection::~Connection() {
  Close();
  reader_.join();
  out_.Close();
  writer_.join();
  close(fd_);
}

void Connection::Close() {
  reader_.request_stop();
  // The stop request alone would not wake a reader blocked in recv; the shutdown does.
  shutdown(fd_, SHUT_RDWR);
}

void Connection::writeLoop() {
  while (auto bytes = out_.Receive()) {
    if (!SendAll(fd_, *bytes)) {
      // Shutting down here also ends the reader, which would otherwise keep serving a peer that
      // can't be answered.
      shutdown(fd_, SHUT_RDWR);
      return;
    }
  }
}

// If send takes 60 of 100 bytes, off becomes 60 and the next call offers the other 40.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
bool SendAll(int fd, const sqi::Bytes& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace sim::detail
