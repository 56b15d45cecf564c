// TCP plumbing of the simulator: a listener with its accept thread, and an
// accepted connection with a reader thread (the caller's body) and a writer
// thread that drains a bounded queue of outgoing bytes, so nobody blocks on
// a slow peer while holding a lock.
//
// Thread-safety: Send, Close and Done may be called from any thread; the
// destructors close and join, and must not run on the object's own threads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "sqi/frame.h"
#include "util/channel.h"
#include "util/error.h"

namespace sim::detail {

class Listener {
 public:
  // Binds and listens on "host:port", "[v6]:port" or ":port" (every interface).
  static util::Result<std::unique_ptr<Listener>> Open(const std::string& addr);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  const std::string& Addr() const { return addr_; }

  // Starts the accept thread; onAccept receives each new socket and owns it.
  void Serve(std::function<void(int fd)> onAccept);
  // Stops accepting and joins the accept thread. Idempotent.
  void Stop();

 private:
  Listener(int fd, int wakeFd, int port, std::string addr);
  void acceptLoop(const std::function<void(int fd)>& onAccept);

  const int fd_;
  const int wakeFd_;  // eventfd that ends the accept loop
  const int port_;
  const std::string addr_;
  std::jthread thread_;
};

class Connection {
 public:
  static constexpr std::size_t kQueueFrames = 1024;
  // body reads from the socket until it fails or stop is requested.
  using Body = std::function<void(Connection& self, std::stop_token stop)>;

  Connection(int fd, Body body);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }
  // Queues bytes for the writer; false when the queue is full or closed.
  bool Send(sqi::Bytes bytes) { return out_.TrySend(std::move(bytes)); }
  // Ends both threads soon: wakes the reader and drops the peer.
  void Close();
  // Both threads have finished.
  bool Done() const { return finished_.load() == 2; }

 private:
  void writeLoop();

  const int fd_;
  util::Channel<sqi::Bytes> out_{kQueueFrames};
  std::atomic<int> finished_{0};
  std::jthread writer_;
  std::jthread reader_;
};

// Writes all bytes, retrying short writes; false when the socket failed.
bool SendAll(int fd, const sqi::Bytes& bytes);

}  // namespace sim::detail
