// The HTTP transport: serves one router over HTTP/1.1 and knows nothing of
// what its handlers do. One thread per connection, so open event streams
// and idle keep-alive connections never hold up a new request; idle
// connections sleep in poll until bytes arrive. Connections are capped in all and per
// peer address, idle ones giving way under pressure; every request head is
// checked strictly before it is served. Responses are never compressed. Listen,
// Serve and Shutdown may be called from different threads; Serve blocks
// until Shutdown, which returns within about its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"
#include "web/http/router.h"

namespace web {

struct HttpOptions {
  // A request header must arrive within this time.
  std::chrono::milliseconds readHeaderTimeout = std::chrono::seconds(10);
  // A request body is refused with 408 when no byte of it comes for
  // bodyStallTimeout, or when it is not complete bodyTimeout after its head
  // plus bodyTimePer64KiB for every 64 KiB it declares. The answer may take
  // as long as it needs.
  std::chrono::milliseconds bodyStallTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds bodyTimePer64KiB = std::chrono::seconds(1);
  // An idle keep-alive connection is closed after this time.
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(2);
  // A peer that takes no bytes for this long is gone.
  std::chrono::milliseconds writeTimeout = std::chrono::minutes(1);
  // Connections in all and of one client address (behind a proxy on this
  // machine, the client it names once the request head is read; until then
  // the proxy's own address). When either is reached, the oldest idle
  // connection (of that peer) gives way, a new event stream of a peer whose
  // oldest connection is a stream takes that one's place, or the new
  // connection is answered 503. A browser uses at most six
  // connections and one event stream per page, so 64 leave a peer room for
  // several pages while eight peers can still fill the service.
  std::size_t maxConnections = 512;
  std::size_t maxPerPeer = 64;
  // Host names besides addresses, localhost and the machine's own names
  // under which the API answers; the page's files answer under any name.
  std::vector<std::string> allowHosts;
};

// Serves one router over HTTP; the service keeps the router alive.
class HttpService {
 public:
  explicit HttpService(std::shared_ptr<const Router> router, HttpOptions options = {});
  ~HttpService();  // Shutdown(1s) unless done
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Binds ":8912", "127.0.0.1:9000", "[::1]:0"; a port in use or a bad address is an error.
  util::Status Listen(const std::string& listenAddr);
  int Port() const;  // the bound port
  // Accepts and serves connections until Shutdown; an error when the
  // listening socket fails (or Listen did not succeed).
  util::Status Serve();
  // The listener closes at once, idle connections close, open streams end;
  // requests still running after the deadline have their sockets shut and
  // are left to finish on their own.
  void Shutdown(std::chrono::milliseconds deadline);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
