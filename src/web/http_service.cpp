#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "util/net_addr.h"
#include "web/conn_stream.h"
#include "web/listener.h"
#include "web/respond.h"
#include "web/web.h"

namespace web {
namespace {

using clock = std::chrono::steady_clock;

// How long sockets shut at the deadline get to let their requests end.
constexpr auto kForcedGrace = std::chrono::milliseconds(200);
// How long Shutdown waits for Serve to return once no connection holds it.
constexpr auto kServeExit = std::chrono::seconds(1);

// Set on a thread that must close the connection it is handed at once.
thread_local bool tlCloseAtOnce = false;
// The connection the current thread serves, for the handlers it runs.
thread_local Connection* tlConn = nullptr;

// Stands in when a handler runs outside a served connection.
class detachedConnection final : public Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return true; }
};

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

// Lock order: mu alone; nothing is called out while it is held except
// shutting sockets down.
struct HttpService::Impl : std::enable_shared_from_this<Impl> {
  // The library's server with our own connection loop: the library's loop
  // polls each idle keep-alive connection every 10 ms and caps requests
  // per connection; ours sleeps in poll and serves until the peer leaves.
  class httpServer final : public httplib::Server {
   public:
    explicit httpServer(Impl& impl) : impl_(impl) {}
    void adopt(int fd) { svr_sock_ = fd; }
    void closeListener() {
      int fd = svr_sock_.exchange(INVALID_SOCKET);
      if (fd == INVALID_SOCKET) return;
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    bool serveRequest(ConnStream& s, bool closeConnection, bool& closed,
                      const std::function<void(httplib::Request&)>& setup) {
      return process_request(s, closeConnection, closed, setup);
    }

   private:
    bool process_and_close_socket(socket_t sock) override {
      impl_.serveConnection(sock);
      return true;
    }
    Impl& impl_;
  };

  // Every connection gets a thread of its own.
  class connectionThreads final : public httplib::TaskQueue {
   public:
    explicit connectionThreads(Impl& impl) : impl_(impl) {}
    void enqueue(std::function<void()> fn) override { impl_.startThread(std::move(fn)); }
    void shutdown() override { impl_.waitThreads(); }

   private:
    Impl& impl_;
  };

  Impl(std::shared_ptr<Server> s, HttpOptions o) : server(std::move(s)), opts(o), http(*this) {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) wakeErr = errno;
    http.new_task_queue = [this] { return new connectionThreads(*this); };
    http.set_payload_max_length(kMaxBody);
    // Only advertised: our own loop decides when a connection ends.
    http.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(opts.idleTimeout).count());
    http.set_keep_alive_max_count(1000);
    // The library refuses a body over the limit with 413; ours is a bad body.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
      writeError(res, 400, "не удалось разобрать тело запроса: тело запроса больше 1 МиБ");
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "неизвестное исключение";
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      fmt::print(stderr, "{} {}: необработанное исключение: {}\n", req.method, req.path, what);
      writeError(res, 500, "внутренняя ошибка сервера");
    });
    httplib::Server::Handler dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      static detachedConnection none;
      server->mux().Serve(req, res, tlConn ? *tlConn : none);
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
    http.closeListener();
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void serveConnection(int fd) {
    if (tlCloseAtOnce) {
      ::close(fd);
      return;
    }
    if (auto tuned = tuneSocket(fd); !tuned) {
      fmt::print(stderr, "HTTP-соединение: {}\n", tuned.error().Message());
      ::close(fd);
      return;
    }
    {
      std::lock_guard lock(mu);
      open.insert(fd);
    }
    {
      ConnStream s(fd, stopping.get_token(), opts.writeTimeout);
      tlConn = &s;
      // The first header is due a limited time after the connection opens,
      // later ones a limited time after their first byte.
      auto firstHeaderBy = clock::now() + opts.readHeaderTimeout;
      bool first = true;
      while (!stopping.stop_requested()) {
        std::optional<clock::time_point> waitUntil;
        if (first) {
          waitUntil = firstHeaderBy;
        } else if (opts.idleTimeout.count() > 0) {
          waitUntil = clock::now() + opts.idleTimeout;
        }
        if (!s.waitForRequest(waitUntil, wakeFd)) break;
        s.setReadDeadline(first ? firstHeaderBy : clock::now() + opts.readHeaderTimeout);
        first = false;
        bool closed = false;
        bool ok = http.serveRequest(s, stopping.stop_requested(), closed, [&s](httplib::Request& req) {
          s.setReadDeadline(std::nullopt);
          // Compressing costs more CPU than a local network saves, and it
          // would hold back event-stream messages.
          req.headers.erase("Accept-Encoding");
          // A request without a length has no body; the library would read
          // until the client closes.
          if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            req.set_header("Content-Length", "0");
          }
        });
        if (!s.sendPending() || !ok || closed || s.readFailed()) break;
      }
      tlConn = nullptr;
    }
    {
      std::lock_guard lock(mu);
      open.erase(fd);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void startThread(std::function<void()> fn) {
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
      if (active < opts.maxConnections && !stopping.stop_requested()) {
        try {
          std::thread t([self = shared_from_this(), fn] {
            try {
              fn();
            } catch (const std::exception& e) {
              fmt::print(stderr, "HTTP-соединение: необработанное исключение: {}\n", e.what());
            } catch (...) {
              fmt::print(stderr, "HTTP-соединение: необработанное исключение\n");
            }
            self->threadDone();
          });
          threads.emplace(t.get_id(), std::move(t));
          ++active;
          started = true;
        } catch (const std::system_error& e) {
          fmt::print(stderr, "HTTP-соединение: не удалось запустить поток: {}\n", e.what());
        }
      }
    }
    for (auto& t : done) t.join();
    if (!started) {
      tlCloseAtOnce = true;
      fn();
      tlCloseAtOnce = false;
    }
  }

  void threadDone() {
    {
      std::lock_guard lock(mu);
      finished.insert(std::this_thread::get_id());
      --active;
    }
    cv.notify_all();
  }

  void waitThreads() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return active == 0 || abandoned; });
  }

  void serve() {
    {
      std::lock_guard lock(mu);
      if (shut) return;
      serving = true;
    }
    http.listen_after_bind();
    {
      std::lock_guard lock(mu);
      served = true;
    }
    cv.notify_all();
  }

  void shutdown(std::chrono::milliseconds deadline) {
    auto end = clock::now() + deadline;
    {
      std::lock_guard lock(mu);
      if (shut) return;
      shut = true;
    }
    stopping.request_stop();
    std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    http.closeListener();
    std::vector<std::thread> ended, running;
    {
      std::unique_lock lock(mu);
      if (!cv.wait_until(lock, end, [&] { return active == 0; })) {
        for (int fd : open) ::shutdown(fd, SHUT_RDWR);
        cv.wait_for(lock, kForcedGrace, [&] { return active == 0; });
      }
      abandoned = active > 0;
      for (auto& [id, t] : threads) (finished.contains(id) ? ended : running).push_back(std::move(t));
      threads.clear();
      finished.clear();
    }
    cv.notify_all();
    for (auto& t : ended) t.join();
    // Their requests still run (a long controller call); they hold this
    // object and the server alive until they end.
    for (auto& t : running) t.detach();
    std::unique_lock lock(mu);
    cv.wait_for(lock, kServeExit, [&] { return !serving || served; });
  }

  const std::shared_ptr<Server> server;
  const HttpOptions opts;
  httpServer http;
  int wakeFd = -1;  // readable once stopping
  int wakeErr = 0;  // why wakeFd could not be made; Listen reports it
  int port = 0;
  std::stop_source stopping;

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::thread::id, std::thread> threads;  // guarded by mu
  std::set<std::thread::id> finished;              // guarded by mu: ended, not joined
  std::set<int> open;                              // guarded by mu: sockets of live connections
  std::size_t active = 0;                          // guarded by mu
  bool abandoned = false;                          // guarded by mu
  bool serving = false;                            // guarded by mu
  bool served = false;                             // guarded by mu
  bool shut = false;                               // guarded by mu
};

HttpService::HttpService(std::shared_ptr<Server> server, HttpOptions options)
    : impl_(std::make_shared<Impl>(std::move(server), options)) {}

HttpService::~HttpService() { impl_->shutdown(std::chrono::seconds(1)); }

util::Status HttpService::Listen(const std::string& listenAddr) {
  // Without the wake-up descriptor Shutdown could not end idle connections.
  if (impl_->wakeFd < 0) return util::Fail(fmt::format("eventfd: {}", std::strerror(impl_->wakeErr)));
  auto fd = openListener(listenAddr);
  if (!fd) return std::unexpected(fd.error());
  impl_->http.adopt(*fd);
  impl_->port = util::BoundPort(*fd);
  return {};
}

int HttpService::Port() const { return impl_->port; }

void HttpService::Serve() { impl_->serve(); }

void HttpService::Shutdown(std::chrono::milliseconds deadline) { impl_->shutdown(deadline); }

}  // namespace web
