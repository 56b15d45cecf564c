// An event-stream client for long runs: reads GET /api/stream over a plain
// socket as a browser does, undoes the chunked framing as bytes arrive,
// files the job records in a book shared by all streams and keeps only a
// count of the other messages, so hours of log traffic cost no memory.
//
// Thread-safety: the accessors may be called from any thread while the
// reader thread runs; the destructor closes the socket and joins it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "soak_ledger.h"
#include "testkit/loopback_conn.h"

namespace soaktest {

class EventStream {
 public:
  // book must outlive the stream.
  EventStream(int port, JobBook& book) : book_(book) {
    fd_ = testkit::ConnectLoopback(port);
    if (fd_ < 0) throw std::runtime_error("connect");
    std::string req = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      ::close(fd_);
      throw std::runtime_error("send");
    }
    reader_ = std::jthread([this] { readLoop(); });
  }
  ~EventStream() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The service ended the stream (or the connection broke).
  bool Ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  int Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // The data of the last "job" message; null before the first.
  nlohmann::json LastJob() const {
    std::lock_guard lock(mu_);
    return lastJob_;
  }

 private:
  void readLoop() {
    char buf[16384];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw_.append(buf, static_cast<std::size_t>(n));
      if (!dechunk()) break;
      splitMessages();
    }
    std::lock_guard lock(mu_);
    ended_ = true;
  }

  // Moves whole chunks from raw_ to body_; false at the last chunk.
  bool dechunk() {
    if (!headersDone_) {
      auto end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      raw_.erase(0, end + 4);
      headersDone_ = true;
    }
    while (true) {
      auto eol = raw_.find("\r\n");
      if (eol == std::string::npos) return true;
      std::size_t size = 0;
      auto [end, ec] = std::from_chars(raw_.data(), raw_.data() + eol, size, 16);
      if (ec != std::errc() || end != raw_.data() + eol || size == 0) return false;
      if (raw_.size() < eol + 2 + size + 2) return true;
      body_.append(raw_, eol + 2, size);
      raw_.erase(0, eol + 2 + size + 2);
    }
  }

  // Takes each complete event ("data: JSON" and an empty line) out of body_.
  void splitMessages() {
    std::size_t pos = 0;
    while (true) {
      auto end = body_.find("\n\n", pos);
      if (end == std::string::npos) break;
      std::string_view block(body_.data() + pos, end - pos);
      pos = end + 2;
      if (!block.starts_with("data: ")) continue;  // a keep-alive comment
      block.remove_prefix(6);
      nlohmann::json job;
      if (block.starts_with(R"({"type":"job")")) {
        auto message = nlohmann::json::parse(block, nullptr, false);
        if (!message.is_discarded()) job = std::move(message["data"]);
      }
      if (!job.is_null()) book_.Add(job);
      std::lock_guard lock(mu_);
      ++messages_;
      if (!job.is_null()) lastJob_ = std::move(job);
    }
    body_.erase(0, pos);
  }

  int fd_ = -1;
  JobBook& book_;
  // Reader thread only.
  std::string raw_;
  bool headersDone_ = false;
  std::string body_;

  mutable std::mutex mu_;
  int messages_ = 0;         // guarded by mu_
  nlohmann::json lastJob_;   // guarded by mu_
  bool ended_ = false;       // guarded by mu_
  std::jthread reader_;
};

}  // namespace soaktest
