/*
 * Reads a server-sent event stream from an HTTP server on the loopback interface, on a thread of
 * its own. Received bytes collect in raw_, lose the response headers and chunk framing, and go on
 * to body_. With a callback set, complete events are cut out of body_ and handed over on the
 * reader thread; without one they stay there and are parsed on request. The mutex guards what both
 * threads touch, while raw_ belongs to the reader alone.
 */
#include "testkit/event_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <functional>
#include <stdexcept>

#include "testkit/loopback_conn.h"

namespace testkit {
namespace {

// Each complete event's data in body ("data: JSON" and an empty line); keep-alive comments are skipped.
void forEachEvent(std::string_view body, const std::function<void(std::string_view json)>& take) {
  std::size_t pos = 0;
  while (true) {
    auto end = body.find("\n\n", pos);
    if (end == std::string_view::npos) return;
    std::string_view block = body.substr(pos, end - pos);
    pos = end + 2;
    if (block.starts_with("data: ")) take(block.substr(6));
  }
}

}  // namespace

EventStreamReader::EventStreamReader(int port, std::vector<std::string> extraHeaders, OnMessage onMessage)
    : onMessage_(std::move(onMessage)) {
  fd_ = ConnectLoopback(port);
  if (fd_ < 0) throw std::runtime_error("connect");
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : extraHeaders) req += h + "\r\n";
  req += "\r\n";
  // The destructor does not run when a constructor throws, so this path closes the socket itself.
  if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd_);
    throw std::runtime_error("send");
  }
  reader_ = std::jthread([this] { readLoop(); });
}

EventStreamReader::~EventStreamReader() {
  Close();
  // Joined before the close, so the descriptor number cannot be reused while the reader may still
  // be in recv.
  reader_.join();
  ::close(fd_);
}

void EventStreamReader::Close() { ::shutdown(fd_, SHUT_RDWR); }

void EventStreamReader::readLoop() {
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw_.append(buf, static_cast<std::size_t>(n));
    if (!dechunk()) break;
    if (onMessage_) splitMessages();
  }
  std::lock_guard lock(mu_);
  ended_ = true;
}

// True asks for more bytes; false ends the reading, at the zero-size chunk or a malformed size.
bool EventStreamReader::dechunk() {
  std::lock_guard lock(mu_);
  if (headers_.empty()) {
    auto end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    headers_ = raw_.substr(0, end + 2);
    raw_.erase(0, end + 4);
  }
  while (true) {
    auto eol = raw_.find("\r\n");
    if (eol == std::string::npos) return true;
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(raw_.data(), raw_.data() + eol, size, 16);
    if (ec != std::errc() || end != raw_.data() + eol || size == 0) return false;
    // For "5\r\nhello\r\n" eol is 1, so 1 + 2 + 5 + 2 = 10 bytes must be there before the chunk is
    // taken.
    if (raw_.size() < eol + 2 + size + 2) return true;
    body_.append(raw_, eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
}

void EventStreamReader::splitMessages() {
  std::string body;
  {
    std::lock_guard lock(mu_);
    auto last = body_.rfind("\n\n");
    if (last == std::string::npos) return;
    body = body_.substr(0, last + 2);
    // An unfinished event stays for the next round. The callback runs after the lock is released,
    // so it may call the getters.
    body_.erase(0, last + 2);
  }
  forEachEvent(body, onMessage_);
}

std::string EventStreamReader::Headers() const {
  std::lock_guard lock(mu_);
  return headers_;
}

std::string EventStreamReader::Body() const {
  std::lock_guard lock(mu_);
  return body_;
}

std::vector<std::string> EventStreamReader::Messages() const {
  std::vector<std::string> out;
  forEachEvent(Body(), [&](std::string_view json) { out.emplace_back(json); });
  return out;
}

bool EventStreamReader::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace testkit
