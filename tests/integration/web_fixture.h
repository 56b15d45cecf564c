// The web service as it runs: the controller simulator, a real link, a
// settings file in a temporary folder, the Server and its HTTP service on
// an ephemeral 127.0.0.1 port, with short periods. Plus the raw
// event-stream reader, with its messages sorted by type.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "sqi/client.h"
#include "store/store.h"
#include "testkit/event_stream.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "web/state/live.h"
#include "web/web.h"

namespace webtest {

using namespace std::chrono_literals;

struct Config {
  bool connect = true;      // the simulator stored as the controller before Start
  bool autoConnect = true;  // ... with auto-connect on
  bool busUp = true;
  std::chrono::milliseconds reinitTime = 20ms;        // the simulator's re-addressing
  std::chrono::milliseconds countTime = 20ms;         // the simulator's bus count
  std::vector<int> present = sim::Options{}.present;  // the simulator's units
  std::vector<int> readdressTo;                       // the addresses its re-addressing hands out; empty: 0..n-1
  std::uint32_t seed = 1;                             // the order of its re-addressing
  web::Options options = [] {
    web::Options o;
    o.statePeriod = 20ms;
    o.keepAlivePeriod = 50ms;
    // The transcripts count every request; the tests of the search for lamps turn it on.
    o.findLamps = false;
    return o;
  }();
  web::HttpOptions http;
  sqi::Timing timing = [] {
    sqi::Timing t;
    t.firstRetry = 20ms;
    t.maxRetry = 100ms;
    return t;
  }();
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

// The raw event-stream reader, with the messages sorted by type.
class StreamReader : public testkit::EventStreamReader {
 public:
  explicit StreamReader(int port, std::vector<std::string> extraHeaders = {})
      : EventStreamReader(port, std::move(extraHeaders)) {}

  // Messages of one type ("state", "log", "job", "toast").
  std::vector<std::string> MessagesOfType(const std::string& type) const;
  // Waits for the first state document, which every stream opens with.
  bool WaitFirstState() const {
    return testkit::WaitUntil([&] { return !MessagesOfType("state").empty(); });
  }
};

inline Service::Service(Config config) {
  sim::Options so;
  so.busUp = config.busUp;
  so.reinitTime = config.reinitTime;
  so.countTime = config.countTime;
  so.present = config.present;
  so.readdressTo = config.readdressTo;
  so.seed = config.seed;
  auto started = sim::Simulator::Start(so);
  if (!started) throw std::runtime_error(started.error().Message());
  sim = std::move(*started);
  cli = sqi::Client::New(config.timing);
  auto opened = store::Store::Open(dir.File("config.json"));
  if (!opened) throw std::runtime_error(opened.error().Message());
  st = *opened;
  if (config.connect) (void)st->SetController("127.0.0.1", sim->Port(), config.autoConnect);
  if (!config.passwordHash.empty()) (void)st->SetPasswordHash(config.passwordHash);
  server = web::Server::NewServer(cli, st, "9.9.9", config.built, config.options);
  server->Start();
  http = std::make_unique<web::HttpService>(server->routes(), config.http);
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
  return testkit::WaitUntil([&] { return server->live().liveModel().bus().CheckedAt != ""; });
}

inline std::vector<std::string> StreamReader::MessagesOfType(const std::string& type) const {
  std::vector<std::string> out;
  for (auto& m : Messages()) {
    auto j = nlohmann::json::parse(m);
    if (j["type"] == type) out.push_back(m);
  }
  return out;
}

}  // namespace webtest
