// The web service as it runs: the controller simulator, a real link, a
// settings file in a temporary folder, the Server and its HTTP service on
// an ephemeral 127.0.0.1 port, with short periods. Plus a raw event-stream
// reader that sees the bytes a browser sees.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "sqi/client.h"
#include "store/store.h"
#include "testkit/loopback_conn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "web/core/core.h"
#include "web/web.h"

namespace webtest {

using namespace std::chrono_literals;

struct Config {
  bool connect = true;      // the simulator stored as the controller before Start
  bool autoConnect = true;  // ... with auto-connect on
  bool busUp = true;
  std::chrono::milliseconds reinitTime = 20ms;  // the simulator's re-addressing
  std::chrono::milliseconds countTime = 20ms;   // the simulator's bus count
  web::Options options = [] {
    web::Options o;
    o.statePeriod = 20ms;
    o.keepAlivePeriod = 50ms;
    return o;
  }();
  web::HttpOptions http;
  std::string built;
  std::string passwordHash;  // in the settings file before the service starts
};

// A service whose store names no controller: nothing connects at start.
inline Config Offline() {
  Config c;
  c.connect = false;
  return c;
}

class Service {
 public:
  explicit Service(Config config = {});
  ~Service();

  // A client of the service with a read limit that fails a hung request.
  httplib::Client Http() const;
  // Waits until the link is up and the connect probe has filled the bus record.
  bool WaitProbed() const;

  std::unique_ptr<sim::Simulator> sim;
  std::shared_ptr<sqi::Client> cli;
  testkit::TempDir dir;
  std::shared_ptr<store::Store> st;
  std::shared_ptr<web::Server> server;
  std::unique_ptr<web::HttpService> http;
  int port = 0;

 private:
  std::jthread serving_;
};

// Reads GET /api/stream over a plain socket: headers, chunked body, and the
// event-stream lines in it.
class StreamReader {
 public:
  explicit StreamReader(int port, std::vector<std::string> extraHeaders = {});
  ~StreamReader();

  std::string Headers() const;
  // The body so far, chunk framing removed.
  std::string Body() const;
  // The JSON of each "data: " line so far.
  std::vector<std::string> Messages() const;
  // Messages of one type ("state", "log", "job", "toast").
  std::vector<std::string> MessagesOfType(const std::string& type) const;
  // Waits for the first state document, which every stream opens with.
  bool WaitFirstState() const {
    return testkit::WaitUntil([&] { return !MessagesOfType("state").empty(); });
  }
  bool Ended() const;
  // The client goes away.
  void Close();

 private:
  void readLoop();

  int fd_ = -1;
  mutable std::mutex mu_;
  std::string raw_;     // guarded by mu_
  bool ended_ = false;  // guarded by mu_
  std::jthread reader_;
};

inline Service::Service(Config config) {
  sim::Options so;
  so.busUp = config.busUp;
  so.reinitTime = config.reinitTime;
  so.countTime = config.countTime;
  auto started = sim::Simulator::Start(so);
  if (!started) throw std::runtime_error(started.error().Message());
  sim = std::move(*started);
  sqi::Timing timing;
  timing.firstRetry = 20ms;
  timing.maxRetry = 100ms;
  cli = sqi::Client::New(timing);
  auto opened = store::Store::Open(dir.File("config.json"));
  if (!opened) throw std::runtime_error(opened.error().Message());
  st = *opened;
  if (config.connect) (void)st->SetController("127.0.0.1", sim->Port(), config.autoConnect);
  if (!config.passwordHash.empty()) (void)st->SetPasswordHash(config.passwordHash);
  server = web::Server::NewServer(cli, st, "9.9.9", config.built, config.options);
  server->Start();
  http = std::make_unique<web::HttpService>(server->Routes(), config.http);
  auto bound = http->Listen("127.0.0.1:0");
  if (!bound) throw std::runtime_error(bound.error().Message());
  port = http->Port();
  serving_ = std::jthread([this] {
    if (auto served = http->Serve(); !served) ADD_FAILURE() << served.error().Message();
  });
}

inline Service::~Service() {
  http->Shutdown(5s);
  serving_.join();
}

inline httplib::Client Service::Http() const {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  return c;
}

inline bool Service::WaitProbed() const {
  return testkit::WaitUntil([&] { return server->core().liveModel().bus().CheckedAt != ""; });
}

inline StreamReader::StreamReader(int port, std::vector<std::string> extraHeaders) {
  fd_ = testkit::ConnectLoopback(port);
  if (fd_ < 0) throw std::runtime_error("connect");
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : extraHeaders) req += h + "\r\n";
  req += "\r\n";
  if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    throw std::runtime_error("send");
  reader_ = std::jthread([this] { readLoop(); });
}

inline StreamReader::~StreamReader() {
  Close();
  reader_.join();
  ::close(fd_);
}

inline void StreamReader::Close() { ::shutdown(fd_, SHUT_RDWR); }

inline void StreamReader::readLoop() {
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    std::lock_guard lock(mu_);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
  }
}

inline std::string StreamReader::Headers() const {
  std::lock_guard lock(mu_);
  auto end = raw_.find("\r\n\r\n");
  return end == std::string::npos ? "" : raw_.substr(0, end + 2);
}

inline std::string StreamReader::Body() const {
  std::string raw;
  {
    std::lock_guard lock(mu_);
    raw = raw_;
  }
  auto pos = raw.find("\r\n\r\n");
  if (pos == std::string::npos) return "";
  pos += 4;
  std::string body;
  while (true) {
    auto eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) break;
    std::size_t size = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
    if (size == 0 || eol + 2 + size > raw.size()) break;
    body += raw.substr(eol + 2, size);
    pos = eol + 2 + size + 2;
  }
  return body;
}

inline std::vector<std::string> StreamReader::Messages() const {
  std::vector<std::string> out;
  std::string body = Body();
  std::size_t pos = 0;
  while (true) {
    auto start = body.find("data: ", pos);
    if (start == std::string::npos) break;
    auto end = body.find("\n\n", start);
    if (end == std::string::npos) break;
    out.push_back(body.substr(start + 6, end - start - 6));
    pos = end + 2;
  }
  return out;
}

inline std::vector<std::string> StreamReader::MessagesOfType(const std::string& type) const {
  std::vector<std::string> out;
  for (auto& m : Messages()) {
    auto j = nlohmann::json::parse(m);
    if (j["type"] == type) out.push_back(m);
  }
  return out;
}

inline bool StreamReader::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace webtest
