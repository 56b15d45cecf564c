// One thread that watches sockets no request thread is reading: open event
// streams, whose peer may leave while they wait for a message, and refused
// connections, whose answer is out but whose peer may still be sending.
// A stream learns of its peer's hang-up (or of its socket being shut down
// here) at once instead of at its next write; a refused socket is drained
// until its peer closes, so the close does not reset the connection before
// the peer read the answer.
//
// Thread-safety: every operation may be called from any thread; mu_ guards
// the table and is never held while a stop is requested.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace web {

class SocketWatch {
 public:
  SocketWatch();
  ~SocketWatch();  // closes the sockets still lingering
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Requests a stop of `ended` once the peer of fd hangs up or fd is shut
  // down; returns the watch to pass to Unwatch before fd is closed.
  std::uint64_t Watch(int fd, std::stop_source ended);
  void Unwatch(std::uint64_t id);
  // Takes fd, whose answer is sent and whose writing side is shut down:
  // discards what the peer still sends and closes fd when the peer closes
  // or after atMost.
  void Linger(int fd, std::chrono::milliseconds atMost);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    int fd;
    std::optional<std::stop_source> ended;     // a watched stream
    std::optional<Clock::time_point> closeBy;  // a lingering socket, owned here
  };
  void run(std::stop_token stop);
  void closeLingering(std::uint64_t id);  // with mu_ held
  int timeoutMs();                        // with mu_ held

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::mutex mu_;
  std::map<std::uint64_t, Entry> entries_;  // guarded by mu_
  std::uint64_t next_ = 0;                  // guarded by mu_
  std::size_t lingering_ = 0;               // guarded by mu_
  std::jthread thread_;
};

}  // namespace web
