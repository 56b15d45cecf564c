// One accepted HTTP connection as the HTTP library's Stream: buffered reads
// with an optional deadline for the request header, writes collected and
// sent in one go on Flush (or before the next read), and a check whether
// the peer has gone. It is also the Connection that handlers see; its
// Done ends with the service or once the peer is known to have left.
//
// Thread-safety: used by the one thread that serves the connection; the
// socket may be shut down from another thread to end it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "web/http/client_address.h"
#include "web/http/router.h"

namespace web {

class ConnStream final : public httplib::Stream, public Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // fd is non-blocking; writeTimeout bounds each wait for the peer to take bytes.
  ConnStream(int fd, std::stop_token done, std::chrono::milliseconds writeTimeout);

  // Waits until a request starts (bytes arrive or are buffered). Ends
  // without one at the deadline, when wake becomes readable or the peer closes.
  bool WaitForRequest(std::optional<Clock::time_point> deadline, int wakeFd);
  // Reads from now on fail at the deadline; none: reads wait as long as needed.
  void SetReadDeadline(std::optional<Clock::time_point> deadline) { readDeadline_ = deadline; }
  // Reads from now on also fail when no byte comes for this long; none: no such limit.
  void SetStallLimit(std::optional<std::chrono::milliseconds> stall) { stall_ = stall; }
  // Ends Done: the peer left while nothing was reading its socket.
  std::stop_source Ending() const { return ended_; }
  // Puts bytes back in front of what is still unread.
  void Unread(std::string_view bytes);
  // Ends the connection without destroying the answer in flight: the peer
  // may still be sending what was refused, and a close with unread bytes
  // would reset the connection before it read the answer.
  void LingerClose(std::chrono::milliseconds atMost);

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // Connection
  std::stop_token Done() const override { return ended_.get_token(); }
  bool Flush() override;
  bool AcceptsGzip() const override { return acceptsGzip_; }
  // Set for each request before its handler runs.
  void SetAcceptsGzip(bool accepts) { acceptsGzip_ = accepts; }
  // The address the request comes from: the peer's, or the client a proxy
  // on this machine forwards; set once its head is read.
  const std::string& Client() const { return client_; }
  void SetForwardedFor(std::string_view forwardedFor) { client_ = ClientAddress(remoteIp_, forwardedFor); }
  void EndWith(std::stop_token end) override;
  // The request is over: a later end of its session leaves the connection be.
  void RequestDone() { sessionEnds_.reset(); }

  // Sends what the answer left collected; false when the peer takes nothing.
  bool SendPending() { return sendAll(); }
  // A read failed (deadline, error or end): the connection is done.
  bool ReadFailed() const { return readFailed_; }
  // The failed read waited past its deadline or stall limit.
  bool ReadTimedOut() const { return readTimedOut_; }

 private:
  // Waits for events on the socket until the read deadline; false on timeout.
  bool pollRead() const;
  bool peerGone() const;
  // The peer has taken none of the bytes the kernel holds for it for the
  // write time-out: a reader that stopped reading, however few bytes it
  // left waiting (a gzip stream's fill no send buffer).
  bool peerStalled();
  bool sendAll();

  const int fd_;
  std::stop_source ended_;
  const std::stop_callback<std::function<void()>> serviceStops_;          // ends ended_ with the service
  std::optional<std::stop_callback<std::function<void()>>> sessionEnds_;  // ends ended_ with the session
  const std::chrono::milliseconds writeTimeout_;
  std::string remoteIp_, localIp_;
  std::string client_;
  int remotePort_ = 0, localPort_ = 0;

  std::optional<Clock::time_point> readDeadline_;
  bool acceptsGzip_ = false;
  std::optional<std::chrono::milliseconds> stall_;
  std::string unread_;  // read before in_
  std::size_t unreadPos_ = 0;
  char in_[4096];
  std::size_t inPos_ = 0, inLen_ = 0;
  std::string out_;
  std::uint64_t sent_ = 0;          // bytes the kernel took from us
  std::uint64_t taken_ = 0;         // of those, what the peer had acknowledged when last seen
  bool waiting_ = false;            // bytes waited for the peer when last seen
  Clock::time_point waitingSince_;  // since when the peer took none of them
  bool broken_ = false;             // a send failed; nothing more goes out
  bool readFailed_ = false;
  mutable bool readTimedOut_ = false;
};

}  // namespace web
