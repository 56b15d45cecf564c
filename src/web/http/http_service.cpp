#include "web/http/http_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/net_addr.h"
#include "web/http/client_address.h"
#include "web/http/conn_stream.h"
#include "web/http/conn_table.h"
#include "web/http/gzip.h"
#include "web/http/host_guard.h"
#include "web/http/listener.h"
#include "web/http/request_gate.h"
#include "web/http/respond.h"
#include "web/http/socket_watch.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// How long sockets shut at the deadline get to let their requests end.
constexpr auto kForcedGrace = std::chrono::milliseconds(200);
// How long Shutdown waits for Serve to return once no connection holds it.
constexpr auto kServeExit = std::chrono::seconds(1);
// How long a refused connection may go on sending before it is closed.
constexpr auto kLinger = std::chrono::seconds(1);
// Threads allocate from this many malloc arenas at most. glibc gives each
// new thread an arena of its own up to eight per core, and an idle event
// stream's thread kept about 120 KiB resident in its own.
constexpr int kMallocArenas = 2;
// Memory is trimmed once a flood of at least this many connections has mostly ended.
constexpr std::size_t kTrimAfter = 64;
// How long accepting pauses when the process is out of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// The answer to a connection that finds no room; a page's next try comes soon.
constexpr std::string_view kNoRoom = "сервер занят: нет свободных соединений, повторите запрос";

// Accept failures that concern one connection or pass on their own.
bool transientAcceptError(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
  }
}

// Whether the library ends the connection after answering req, as it decides it.
bool endsConnection(const httplib::Request& req) {
  auto said = req.get_header_value("Connection");
  return said == "close" || (req.version == "HTTP/1.0" && said != "Keep-Alive");
}

bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// The connection the current thread serves, for the handlers it runs.
thread_local Connection* tlConn = nullptr;

// Stands in when a handler runs outside a served connection.
class DetachedConnection final : public Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return true; }
};

// The peer's address as the key of its connection count; IPv4 alike in both families.
std::string peerKey(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, text, sizeof text);
  }
  return ClientKey(text);
}

// Non-blocking mode is what the connection loop relies on; the options
// after it only tune, and the connection works without them.
util::Status tuneSocket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return util::Fail(fmt::format("не удалось перевести сокет в неблокирующий режим: {}", std::strerror(errno)));
  }
  int yes = 1;
  // Without it each answer on a kept-alive connection waits for a delayed ACK.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // Finds clients that vanished without closing, as idle streams would never notice.
  int idle = 15, interval = 15;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  return {};
}

}  // namespace

// Lock order: mu alone (the socket watch is called without it); nothing is
// called out while it is held except shutting sockets down.
struct HttpService::Impl : std::enable_shared_from_this<Impl> {
  // The library's request parsing and answering, with our own accept and
  // connection loops: the library's loop polls each idle keep-alive
  // connection every 10 ms, caps requests per connection and ends serving
  // on the first failed accept; ours sleeps in poll and serves until the
  // peer leaves.
  class HttpServer final : public httplib::Server {
   public:
    // The library streams a chunked answer only while it has a listening
    // socket, which its own accept loop would hold.
    void SetListening(int fd) { svr_sock_ = fd; }
    bool ServeRequest(ConnStream& s, bool closeConnection, bool& closed,
                      const std::function<void(httplib::Request&)>& setup) {
      return process_request(s, closeConnection, closed, setup);
    }
  };

  Impl(std::shared_ptr<const Router> r, HttpOptions o)
      : router(std::move(r)),
        opts(std::move(o)),
        hosts(opts.allowHosts),
        body{opts.bodyStallTimeout, opts.bodyTimeout, opts.bodyTimePer64KiB},
        conns(opts.maxConnections, opts.maxPerPeer) {
    static std::once_flag arenas;
    std::call_once(arenas, [] { ::mallopt(M_ARENA_MAX, kMallocArenas); });
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) wakeErr = errno;
    // Only advertised: our own loop decides when a connection ends.
    http.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(opts.idleTimeout).count());
    http.set_keep_alive_max_count(1000);
    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
      std::string what;
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
        what = "неизвестное исключение";
      }
      fmt::print(stderr, "{} {}: необработанное исключение: {}\n", req.method, req.path, what);
      WriteError(res, 500, "внутренняя ошибка сервера");
    });
    httplib::Server::Handler dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      static DetachedConnection none;
      router->Serve(req, res, tlConn ? *tlConn : none);
      // The library writes "close" itself for a connection that ends after this answer.
      if (endsConnection(req)) res.headers.erase("Connection");
    };
    // Routing is ours: every path of every method goes to the router.
    const std::string every = "[\\s\\S]*";
    http.Get(every, dispatch);
    http.Post(every, dispatch);
    http.Put(every, dispatch);
    http.Patch(every, dispatch);
    http.Delete(every, dispatch);
    http.Options(every, dispatch);
  }

  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void ServeConnection(int fd) {
    auto tuned = tuneSocket(fd);
    if (!tuned) fmt::print(stderr, "HTTP-соединение: {}\n", tuned.error().Message());
    ConnStream s(fd, stopping.get_token(), opts.writeTimeout);
    tlConn = &s;
    // The first header is due a limited time after the connection opens,
    // later ones a limited time after their first byte.
    auto firstHeaderBy = Clock::now() + opts.readHeaderTimeout;
    bool first = true;
    bool refused = false;
    while (tuned && !stopping.stop_requested()) {
      std::optional<Clock::time_point> waitUntil;
      if (first) {
        waitUntil = firstHeaderBy;
      } else if (opts.idleTimeout.count() > 0) {
        waitUntil = Clock::now() + opts.idleTimeout;
      }
      if (!s.WaitForRequest(waitUntil, wakeFd)) break;
      s.SetReadDeadline(first ? firstHeaderBy : Clock::now() + opts.readHeaderTimeout);
      first = false;
      GatePass pass;
      auto gate = PassGate(s, *router, hosts, body, pass);
      refused = gate == GateResult::Refused;
      if (gate != GateResult::Serve && gate != GateResult::ServeStream) break;
      bool eventStream = gate == GateResult::ServeStream;
      ConnTable::Start start;
      {
        std::lock_guard lock(mu);
        start = conns.Busy(fd, ClientKey(s.Client()), eventStream);
        // Its watch sees the socket shut and ends the stream at once.
        if (start.reclaimed) ::shutdown(*start.reclaimed, SHUT_RDWR);
      }
      if (start.turn == ConnTable::Turn::NoRoom) {
        auto out = RefusalAnswer(503, std::string(kNoRoom));
        s.write(out.data(), out.size());
        refused = true;
      }
      if (start.turn != ConnTable::Turn::Serve) break;
      // Nothing reads a waiting stream's socket, so its hang-up is watched for.
      std::optional<std::uint64_t> watched;
      if (eventStream) watched = watch.Watch(fd, s.Ending());
      bool closed = false;
      bool ok = http.ServeRequest(s, stopping.stop_requested(), closed, [&s, &pass](httplib::Request& req) {
        s.SetReadDeadline(std::nullopt);
        InstallTarget(req, pass.target);
        // The handlers encode their answers themselves; the library's own
        // compression would hold back event-stream messages.
        s.SetAcceptsGzip(AcceptsGzip(req.get_header_value("Accept-Encoding")));
        req.headers.erase("Accept-Encoding");
        // A request without a length has no body; the library would read
        // until the client closes.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
          req.set_header("Content-Length", "0");
        }
      });
      if (watched) watch.Unwatch(*watched);
      s.RequestDone();
      {
        std::lock_guard lock(mu);
        conns.Idle(fd);
      }
      // A connection whose end was raised (its session ended, its peer left) serves no more.
      if (!s.SendPending() || !ok || closed || s.ReadFailed() || s.Done().stop_requested()) break;
    }
    if (refused) s.LingerClose(kLinger);
    tlConn = nullptr;
    {
      std::lock_guard lock(mu);
      conns.Remove(fd);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  // Serves fd on a thread of its own, or answers 503 when its peer or the
  // service has no connection to spare.
  void Admit(int fd, const std::string& peer) {
    std::vector<std::thread> done;  // ended threads, joined once the lock is released
    bool started = false;
    {
      std::lock_guard lock(mu);
      for (auto id : finished) {
        if (auto it = threads.find(id); it != threads.end()) {
          done.push_back(std::move(it->second));
          threads.erase(it);
        }
      }
      finished.clear();
      auto admission = stopping.stop_requested() ? ConnTable::Admission{} : conns.Admit(fd, peer);
      // Its thread sees the end of the stream and leaves; the socket is closed there.
      if (admission.reclaimed) ::shutdown(*admission.reclaimed, SHUT_RDWR);
      if (admission.admitted) {
        try {
          std::thread t([self = shared_from_this(), fd] {
            try {
              self->ServeConnection(fd);
            } catch (const std::exception& e) {
              fmt::print(stderr, "HTTP-соединение: необработанное исключение: {}\n", e.what());
            } catch (...) {
              fmt::print(stderr, "HTTP-соединение: необработанное исключение\n");
            }
            self->ThreadDone();
          });
          threads.emplace(t.get_id(), std::move(t));
          ++active;
          peak = std::max(peak, active);
          started = true;
        } catch (const std::system_error& e) {
          conns.Remove(fd);
          fmt::print(stderr, "HTTP-соединение: не удалось запустить поток: {}\n", e.what());
        }
      }
    }
    for (auto& t : done) t.join();
    if (!started) RefuseNoRoom(fd);
  }

  // A fresh socket takes the short answer at once; the peer's request, if
  // it sent one, is drained while the answer reaches it.
  void RefuseNoRoom(int fd) {
    static const std::string answer = RefusalAnswer(503, std::string(kNoRoom));
    (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    watch.Linger(fd, kLinger);
  }

  void ThreadDone() {
    bool trim = false;
    {
      std::lock_guard lock(mu);
      finished.insert(std::this_thread::get_id());
      --active;
      if (peak >= kTrimAfter && active <= peak / 4) {
        trim = true;
        peak = active;
      }
    }
    cv.notify_all();
    // The memory of a flood's threads and buffers goes back to the system.
    if (trim) ::malloc_trim(0);
  }

  util::Status Serve() {
    {
      std::lock_guard lock(mu);
      if (shut) return {};
      if (listenFd < 0) return util::Fail("сокет не открыт");
      serving = true;
    }
    http.SetListening(listenFd);
    util::Status result = AcceptLoop(listenFd);
    {
      std::lock_guard lock(mu);
      served = true;
    }
    cv.notify_all();
    return result;
  }

  // Accepts until Shutdown; a failure of the listening socket itself ends it.
  util::Status AcceptLoop(int listening) {
    while (!stopping.stop_requested()) {
      pollfd fds[2] = {{listening, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return util::Fail(fmt::format("poll: {}", std::strerror(errno)));
      if (stopping.stop_requested()) break;
      if (fds[0].revents == 0) continue;
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        Admit(fd, peerKey(from));
        continue;
      }
      int err = errno;
      if (stopping.stop_requested()) break;
      if (!transientAcceptError(err)) return util::Fail(fmt::format("accept: {}", std::strerror(err)));
      if (outOfResources(err)) {
        pollfd wake{wakeFd, POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(kAcceptPause.count()));
      }
    }
    return {};
  }

  void Shutdown(std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    {
      std::lock_guard lock(mu);
      if (shut) return;
      shut = true;
    }
    stopping.request_stop();
    http.SetListening(INVALID_SOCKET);
    std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    {
      // Refuses new connections at once; the descriptor stays open while Serve may poll it.
      std::lock_guard lock(mu);
      if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
    }
    std::vector<std::thread> ended, running;
    {
      std::unique_lock lock(mu);
      if (!cv.wait_until(lock, end, [&] { return active == 0; })) {
        for (int fd : conns.Sockets()) ::shutdown(fd, SHUT_RDWR);
        cv.wait_for(lock, kForcedGrace, [&] { return active == 0; });
      }
      for (auto& [id, t] : threads) (finished.contains(id) ? ended : running).push_back(std::move(t));
      threads.clear();
      finished.clear();
    }
    cv.notify_all();
    for (auto& t : ended) t.join();
    // Their requests still run (a long controller call); they hold this
    // object and the router, with whatever owns it, alive until they end.
    for (auto& t : running) t.detach();
    std::unique_lock lock(mu);
    cv.wait_for(lock, kServeExit, [&] { return !serving || served; });
  }

  const std::shared_ptr<const Router> router;
  const HttpOptions opts;
  const HostGuard hosts;
  const BodyDeadlines body;
  HttpServer http;
  SocketWatch watch;
  int wakeFd = -1;  // readable once stopping
  int wakeErr = 0;  // why wakeFd could not be made; Listen reports it
  int port = 0;     // set by Listen before Serve
  std::stop_source stopping;

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::thread::id, std::thread> threads;  // guarded by mu
  std::set<std::thread::id> finished;              // guarded by mu: ended, not joined
  ConnTable conns;                                 // guarded by mu
  std::size_t peak = 0;                            // guarded by mu: most threads since the last trim
  int listenFd = -1;                               // guarded by mu
  std::size_t active = 0;                          // guarded by mu
  bool serving = false;                            // guarded by mu
  bool served = false;                             // guarded by mu
  bool shut = false;                               // guarded by mu
};

HttpService::HttpService(std::shared_ptr<const Router> router, HttpOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), options)) {}

HttpService::~HttpService() { impl_->Shutdown(std::chrono::seconds(1)); }

util::Status HttpService::Listen(const std::string& listenAddr) {
  // Without the wake-up descriptor Shutdown could not end idle connections.
  if (impl_->wakeFd < 0) return util::Fail(fmt::format("eventfd: {}", std::strerror(impl_->wakeErr)));
  TRY_ASSIGN(int fd, OpenListener(listenAddr));
  if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return util::Fail(fmt::format("fcntl: {}", std::strerror(err)));
  }
  std::lock_guard lock(impl_->mu);
  impl_->listenFd = fd;
  impl_->port = util::BoundPort(fd);
  return {};
}

int HttpService::Port() const { return impl_->port; }

util::Status HttpService::Serve() { return impl_->Serve(); }

void HttpService::Shutdown(std::chrono::milliseconds deadline) { impl_->Shutdown(deadline); }

}  // namespace web
