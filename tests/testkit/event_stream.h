// An event-stream client that sees the bytes a browser sees: sends
// GET /api/stream over a plain loopback socket, undoes the chunked framing
// as bytes arrive and either keeps the body or hands each event's data (the
// JSON after "data: ") to a callback, so long runs cost no memory.
//
// Thread-safety: the accessors may be called from any thread while the
// reader thread runs; the callback runs on the reader thread; the
// destructor closes the socket and joins it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

class EventStreamReader {
 public:
  using OnMessage = std::function<void(std::string_view json)>;

  // extraHeaders are request header lines; with onMessage set the body is
  // split into events and not kept. Throws when the connection fails.
  explicit EventStreamReader(int port, std::vector<std::string> extraHeaders = {}, OnMessage onMessage = {});
  ~EventStreamReader();
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  // The response head, each line ending in CRLF; empty until it arrived.
  std::string Headers() const;
  // The body so far, chunk framing removed (kept only without onMessage).
  std::string Body() const;
  // The JSON of each event in Body() so far.
  std::vector<std::string> Messages() const;
  // The service ended the stream (or the connection broke).
  bool Ended() const;
  // The client goes away.
  void Close();

 private:
  void readLoop();
  // Moves whole chunks from raw_ to body_; false after the last chunk.
  bool dechunk();
  // Hands each complete event in body_ to onMessage_ and drops it.
  void splitMessages();

  int fd_ = -1;
  const OnMessage onMessage_;
  std::string raw_;  // reader thread only: bytes not yet de-chunked

  mutable std::mutex mu_;
  std::string headers_;  // guarded by mu_
  std::string body_;     // guarded by mu_
  bool ended_ = false;   // guarded by mu_
  std::jthread reader_;
};

}  // namespace testkit
