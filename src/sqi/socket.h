// The TCP connection under the link: a dial whose one time-out covers name
// resolution and connecting and which ends as soon as stop is requested,
// keep-alive and no-delay, blocking reads, and writes with a deadline.
// Internal to the link.
//
// Thread-safety: one reader and one writer may use a Conn at the same time,
// and Close may be called from any thread at any moment. Close only shuts
// the socket down, which wakes a blocked Read; the descriptor is released
// when the last owner drops the Conn, so no thread can ever see its number
// reused by another socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "util/error.h"

namespace sqi::detail {

class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Resolves and connects to "host:port" ("[v6]:port" for IPv6 literals).
  // Gives up at the time-out or as soon as stop is requested, even while a
  // name lookup is still running (it finishes on a helper thread, see
  // resolve.h).
  static util::Result<std::shared_ptr<Conn>> Dial(const std::string& addr, std::chrono::milliseconds timeout,
                                                  std::stop_token stop);

  // TCP keep-alive probing after `period` of silence and every `period`
  // after that; no send coalescing.
  void SetKeepAliveNoDelay(std::chrono::milliseconds period);

  // Blocks until at least one byte arrives; an error at end of stream, on a
  // reset or once Close was called.
  util::Result<std::size_t> Read(std::span<std::uint8_t> buf);

  // Writes every byte or fails; the whole write ends by the deadline.
  util::Status WriteAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);

  // Shuts the connection down in both directions; idempotent.
  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  const int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace sqi::detail
