// The web service module: the Server (routes, handlers, live model, event
// streams, job slot) and the HTTP service that serves its router.
//
// HttpService: one thread per connection, so open event streams and idle
// keep-alive connections never hold up a new request; idle connections
// sleep in poll until bytes arrive. Responses are never compressed. Listen,
// Serve and Shutdown may be called from different threads; Serve blocks
// until Shutdown, which returns within about its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "util/error.h"
#include "web/server.h"

namespace web {

struct HttpOptions {
  // A request header must arrive within this time; the body and the answer may take longer.
  std::chrono::milliseconds readHeaderTimeout = std::chrono::seconds(10);
  // An idle keep-alive connection is closed after this time.
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(2);
  // A peer that takes no bytes for this long is gone.
  std::chrono::milliseconds writeTimeout = std::chrono::minutes(1);
  // Further connections are closed at once.
  std::size_t maxConnections = 512;
};

// Serves a Server's router over HTTP.
class HttpService {
 public:
  explicit HttpService(std::shared_ptr<Server> server, HttpOptions options = {});
  ~HttpService();  // Shutdown(1s) unless done
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Binds ":8912", "127.0.0.1:9000", "[::1]:0"; a port in use or a bad address is an error.
  util::Status Listen(const std::string& listenAddr);
  int Port() const;  // the bound port
  // Accepts and serves connections until Shutdown.
  void Serve();
  // The listener closes at once, idle connections close, open streams end;
  // requests still running after the deadline have their sockets shut and
  // are left to finish on their own.
  void Shutdown(std::chrono::milliseconds deadline);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
