// The event stream as a browser reads it: the first full state, keep-alive
// comments, coalesced state messages, log, job and toast messages, many
// open streams beside ordinary requests, clients that go away or stop
// reading, shutdown.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Offline;
using webtest::Service;
using webtest::StreamReader;

nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

TEST(WebStream, OpensWithAFullStateThenKeepAlives) {
  Service svc(Offline());
  StreamReader r(svc.port, {"Accept-Encoding: gzip;q=0, deflate, br"});
  ASSERT_TRUE(WaitUntil([&] { return r.Body().find(": keep-alive\n\n") != std::string::npos; }));
  auto headers = r.Headers();
  EXPECT_NE(headers.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(headers.find("X-Accel-Buffering: no\r\n"), std::string::npos);
  EXPECT_EQ(headers.find("Content-Encoding"), std::string::npos);  // gzip refused: plain

  std::string body = r.Body();
  ASSERT_TRUE(body.starts_with("data: {\"type\":\"state\",\"data\":{")) << body.substr(0, 80);
  auto first = parse(r.Messages().at(0));
  EXPECT_EQ(first["data"]["units"].size(), 64u);
  EXPECT_EQ(first["data"]["groups"].size(), 16u);
  EXPECT_EQ(first["data"]["switches"].size(), 35u);
  // Nothing happens: only comments follow the state, each its own event.
  std::string rest = body.substr(body.find("\n\n") + 2);
  ASSERT_TRUE(WaitUntil([&] { return r.Body().size() > body.size() + 20; }));
  rest = r.Body().substr(body.find("\n\n") + 2);
  for (std::size_t pos = 0; pos < rest.size(); pos += 14) EXPECT_EQ(rest.substr(pos, 14), ": keep-alive\n\n");
}

TEST(WebStream, SaysWhetherItsConnectionStaysOpenInOneConnectionHeader) {
  Service svc(Offline());
  auto connectionLines = [](const std::string& headers) {
    std::vector<std::string> out;
    for (auto at = headers.find("\r\nConnection: "); at != std::string::npos;
         at = headers.find("\r\nConnection: ", at + 1)) {
      out.push_back(headers.substr(at + 2, headers.find("\r\n", at + 2) - at - 2));
    }
    return out;
  };
  struct Case {
    std::vector<std::string> request;
    std::string answer;
  } cases[] = {
      {{}, "Connection: keep-alive"},
      {{"Connection: close"}, "Connection: close"},
      {{"Connection: close", "Accept-Encoding: gzip"}, "Connection: close"},
  };
  for (const auto& c : cases) {
    StreamReader r(svc.port, c.request);
    ASSERT_TRUE(WaitUntil([&] { return !r.Headers().empty(); }));
    EXPECT_TRUE(r.Headers().starts_with("HTTP/1.1 200 ")) << r.Headers();
    EXPECT_EQ(connectionLines(r.Headers()), std::vector<std::string>{c.answer}) << r.Headers();
  }
}

TEST(WebStream, TenChangesInAMomentGiveOneStateMessage) {
  Config c = Offline();
  c.options.statePeriod = 300ms;
  c.options.keepAlivePeriod = 1h;
  Service svc(c);
  StreamReader r(svc.port);
  ASSERT_TRUE(WaitUntil([&] { return r.Messages().size() == 1; }));
  // Lines up with the pump's tick, so the ten changes fall into one period.
  svc.server->live().markDirty();
  ASSERT_TRUE(WaitUntil([&] { return r.Messages().size() == 2; }));
  for (int i = 0; i < 10; ++i) {
    svc.server->live().liveModel().setUnitLevel(i, 10 * i);
    svc.server->live().markDirty();
  }
  ASSERT_TRUE(WaitUntil([&] { return r.Messages().size() == 3; }));
  auto last = parse(r.Messages().back());
  EXPECT_EQ(last["type"], "state");
  EXPECT_EQ(last["data"]["units"][9]["level"], 90);
  // Nothing more until something changes again.
  EXPECT_FALSE(WaitUntil([&] { return r.Messages().size() > 3; }, 900ms));
}

TEST(WebStream, LogJobAndToastMessages) {
  Service svc(Offline());
  StreamReader r(svc.port);
  ASSERT_TRUE(WaitUntil([&] { return r.Messages().size() == 1; }));
  svc.cli->Info("Проверка <журнала>");
  ASSERT_TRUE(WaitUntil([&] { return !r.MessagesOfType("log").empty(); }));
  auto log = parse(r.MessagesOfType("log")[0]);
  EXPECT_EQ(log["data"]["kind"], "info");
  EXPECT_EQ(log["data"]["text"], "Проверка <журнала>");
  // An info line marks the state dirty.
  EXPECT_TRUE(WaitUntil([&] { return r.MessagesOfType("state").size() >= 2; }));

  svc.server->live().pushJob();  // before any job: no record
  ASSERT_TRUE(svc.server->live().jobSlot().start("switches", "Опрос входов контроллера", 35));
  svc.server->live().jobSlot().progress(4, "Вход 5");
  svc.server->live().jobSlot().meter(1200, 9300);
  svc.server->live().pushJob();
  svc.server->live().toast("warn", "Шина & <группы>");
  ASSERT_TRUE(WaitUntil([&] { return !r.MessagesOfType("toast").empty(); }));
  auto jobs = r.MessagesOfType("job");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], R"({"type":"job","data":null})");
  EXPECT_EQ(jobs[1], R"({"type":"job","data":{"id":1,"kind":"switches","title":"Опрос входов контроллера",)"
                     R"("total":35,"done":4,"running":true,"message":"Вход 5","ok":0,"failed":0,"unstable":0,)"
                     R"("retried":0,"bus_ms":1200,"left_ms":9300}})");
  EXPECT_EQ(r.MessagesOfType("toast")[0],
            R"({"type":"toast","data":{"kind":"warn","text":"Шина \u0026 \u003cгруппы\u003e"}})");
}

// A job record goes out alone and inside every state document. A page keeps
// the last one it got, so a state document read before a newer job record
// must not reach the stream after it: the page would show a step already past
// (the naming walk would wait on a prompt its lamp no longer blinks for).
TEST(WebStream, NoJobRecordArrivesAfterANewerOne) {
  Config c = Offline();
  c.options.statePeriod = 1ms;
  c.options.keepAlivePeriod = 1h;
  Service svc(c);
  StreamReader r(svc.port);
  ASSERT_TRUE(r.WaitFirstState());
  auto& live = svc.server->live();
  constexpr int kSteps = 3000;
  ASSERT_TRUE(live.jobSlot().start("scan", "Чтение групп", kSteps));
  for (int done = 1; done <= kSteps; ++done) {
    live.jobSlot().progress(done, "");
    live.pushJob();
    live.markDirty();
  }
  live.jobSlot().finish("Готово", "");
  live.pushJob();

  // The record a message carries; null for a log line or before any job.
  auto recordOf = [](const nlohmann::json& message) {
    if (message["type"] == "state") return message["data"].value("job", nlohmann::json());
    return message["type"] == "job" ? message["data"] : nlohmann::json();
  };
  // A full queue misses messages and catches up with a whole state: the end
  // comes either way.
  ASSERT_TRUE(WaitUntil([&] {
    const auto last = recordOf(parse(r.Messages().back()));
    return !last.is_null() && last["running"] == false;
  }));
  int lastDone = 0;
  int stateRecords = 0;
  for (const auto& m : r.Messages()) {
    const auto message = parse(m);
    const auto job = recordOf(message);
    if (job.is_null()) continue;
    if (message["type"] == "state") ++stateRecords;
    const int done = job["done"];
    ASSERT_GE(done, lastDone) << "a " << message["type"] << " message after one of step " << lastDone;
    lastDone = done;
  }
  EXPECT_EQ(lastDone, kSteps);
  EXPECT_GT(stateRecords, 0) << "no state document carried the job while it ran";
}

TEST(WebStream, ManyOpenStreamsLeaveRoomForRequests) {
  Config c = Offline();
  c.options.keepAlivePeriod = 1h;
  Service svc(c);
  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < 32; ++i) streams.push_back(std::make_unique<StreamReader>(svc.port));
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().openStreams() == 32; }));
  // Idle keep-alive connections as well.
  std::vector<httplib::Client> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(svc.Http());
    idle.back().set_keep_alive(true);
    ASSERT_EQ(idle.back().Get("/api/state")->status, 200);
  }
  auto http = svc.Http();
  for (int i = 0; i < 5; ++i) {
    auto res = http.Get("/api/state");
    ASSERT_TRUE(res) << "no answer with 32 streams open";
    EXPECT_EQ(res->status, 200);
  }
  svc.server->live().markDirty();
  for (auto& s : streams) {
    EXPECT_TRUE(WaitUntil([&] { return s->MessagesOfType("state").size() == 2; }));
  }
}

TEST(WebStream, StreamOfAClientThatLeftIsUnsubscribed) {
  Config c = Offline();
  c.options.keepAlivePeriod = 1h;
  Service svc(c);
  StreamReader stays(svc.port);
  auto leaves = std::make_unique<StreamReader>(svc.port);
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().openStreams() == 2 && leaves->Messages().size() == 1; }));
  leaves.reset();  // closes its socket; nothing is written that would find it out
  EXPECT_TRUE(WaitUntil([&] { return svc.server->live().openStreams() == 1; }));
  svc.server->live().markDirty();
  EXPECT_TRUE(WaitUntil([&] { return stays.Messages().size() == 2; }));
}

// A client that stopped reading: its window closes once its small receive
// buffer is full. Gzip-encoded (a few bytes a message, which would take
// long to fill the service's send buffer) or not, its stream is dropped once
// it has taken nothing for the write time-out.
TEST(WebStream, AReaderThatStoppedReadingIsDroppedGzipOrNot) {
  for (bool gzip : {false, true}) {
    Config c = Offline();
    c.http.writeTimeout = 300ms;
    c.options.keepAlivePeriod = 20ms;
    Service svc(c);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(svc.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::string request =
        fmt::format("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", gzip ? "Accept-Encoding: gzip\r\n" : "");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(WaitUntil([&] { return svc.server->live().openStreams() == 1; }));
    int line = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (int i = 0; i < 20; ++i) svc.cli->Info(fmt::format("строка журнала номер {}", line++));
          return svc.server->live().openStreams() == 0;
        },
        10s))
        << (gzip ? "gzip" : "plain") << " after " << line << " lines";
    ::close(fd);
  }
}

TEST(WebStream, ShutdownEndsOpenStreams) {
  Config c = Offline();
  c.options.keepAlivePeriod = 1h;
  auto svc = std::make_unique<Service>(c);
  StreamReader r(svc->port);
  ASSERT_TRUE(WaitUntil([&] { return r.Messages().size() == 1; }));
  auto start = std::chrono::steady_clock::now();
  svc->http->Shutdown(30s);
  // The stream ended by itself rather than holding the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(WaitUntil([&] { return r.Ended(); }));
  EXPECT_EQ(svc->server->live().openStreams(), 0u);
}

}  // namespace
