// A crowd of answering devices for discovery tests and benchmarks: one UDP
// socket on port 1901 of a namespace a test made, which answers the first
// datagram from each asker (address and port) once from every one of its
// source addresses, all with the same bytes, as if that many devices had
// answered. The addresses must be local to the socket's namespace.
//
// Thread-safety: made and destroyed on one thread; Askers may be called from
// any. One thread of its own reads the socket and sends the answers.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class ReplyChorus {
 public:
  // Binds 0.0.0.0:1901 in the namespace of the calling thread and starts
  // answering; gap is the pause after each answer sent, for a receiver that
  // must read them all. Throws when the socket cannot be made.
  ReplyChorus(std::vector<std::string> sources, std::string reply, std::chrono::microseconds gap = {});
  ~ReplyChorus();
  ReplyChorus(const ReplyChorus&) = delete;
  ReplyChorus& operator=(const ReplyChorus&) = delete;

  // How many askers were answered so far.
  int Askers() const { return askers_.load(); }

 private:
  void answer(const sockaddr_in& to) const;

  int fd_ = -1;
  std::vector<std::string> sources_;
  std::string reply_;
  std::chrono::microseconds gap_;
  std::atomic<int> askers_{0};
  std::jthread reader_;
};

// The count addresses from first on, in order ("198.18.0.2", 3 gives
// 198.18.0.2, 198.18.0.3, 198.18.0.4).
std::vector<std::string> ConsecutiveAddresses(const std::string& first, int count);

}  // namespace testkit
