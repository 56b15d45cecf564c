// POST /api/discover as the page calls it. The whole service runs inside a
// network namespace the test makes, joined by veth pairs (TEST-NET-1) to
// namespaces where the simulator answers the probes like a controller and
// like a network module; the requests are made from inside as well. Nothing
// is sent in the machine's own namespace; without root the tests skip.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "discover/scan.h"
#include "discover/sockopt.h"
#include "sim/discovery.h"
#include "testkit/netns.h"
#include "testkit/reply_chorus.h"
#include "testkit/wait.h"
#include "web_fixture.h"

using testkit::NetNamespace;

namespace {

// A password that no other text of these tests contains.
constexpr const char* kPassword = "Pw-5d07-секрет";
constexpr const char* kOpening = "Поиск контроллеров в сети (UDP broadcast, ";

struct Answer {
  int status = 0;
  std::string body;
};

// The service, started on a thread inside ns so that its request threads,
// and so every scan they run, stay in there.
class ServiceIn {
 public:
  explicit ServiceIn(const NetNamespace& ns)
      : ns_(ns), svc_(ns.Run([] { return std::make_unique<webtest::Service>(webtest::Offline()); })) {}

  // POST /api/discover with body; a 15 s search must not time the client out.
  Answer Discover(const std::string& body) const {
    return ns_.Run([&] {
      httplib::Client c("127.0.0.1", svc_->port);
      c.set_read_timeout(30, 0);
      auto res = c.Post("/api/discover", body, "application/json");
      if (!res) throw std::runtime_error("POST /api/discover: " + httplib::to_string(res.error()));
      return Answer{res->status, res->body};
    });
  }

  // An entry of the traffic log written before a search.
  void Note(const std::string& text) const { svc_->cli->Info(text); }

  // The texts of the traffic log, oldest first; every one of them must be "info".
  std::vector<std::string> Log() const {
    std::vector<std::string> texts;
    for (const auto& e : svc_->cli->Log(static_cast<int>(sqi::kLogSize))) {
      EXPECT_EQ(e.Kind, "info") << e.Text;
      texts.push_back(e.Text);
    }
    return texts;
  }

 private:
  const NetNamespace& ns_;
  std::unique_ptr<webtest::Service> svc_;
};

std::unique_ptr<sim::DiscoveryResponder> responderIn(const NetNamespace& ns, sim::DiscoveryOptions o) {
  o.listen = "0.0.0.0:1901";
  auto r = ns.Run([&] { return sim::DiscoveryResponder::Start(o); });
  if (!r) throw std::runtime_error(r.error().Message());
  return std::move(*r);
}

sim::DiscoveryOptions controller() {
  sim::DiscoveryOptions o;
  o.info = {};
  o.info.SerialNumber = "S-0042";
  o.info.FirmwareVersion = "1.12";
  o.info.NodeName = "щит-1";
  o.password = kPassword;
  return o;
}

std::vector<std::string> starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

class WebDiscover : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testkit::NetNamespacesUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

}  // namespace

TEST_F(WebDiscover, AnswersARowPerDeviceAndTellsTheSearchInTheLog) {
  NetNamespace web("web"), plc("plc"), mod("mod");
  testkit::LinkVeth(web, "sa", "192.0.2.1/28", plc, "p0", "192.0.2.2/28");
  testkit::LinkVeth(web, "sb", "192.0.2.17/28", mod, "m0", "192.0.2.18/28");
  auto plcResponder = responderIn(plc, controller());
  sim::DiscoveryOptions module;
  module.controller = false;
  module.ebyte = sim::MAC{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
  auto modResponder = responderIn(mod, module);
  ServiceIn service(web);

  Answer got = service.Discover(R"({"timeout_ms":2000})");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(nlohmann::ordered_json::parse(got.body).dump(),
            R"([{"ip":"192.0.2.2","name":"щит-1","mac":"—","serial":"S-0042","firmware":"1.12","via":"sa"},)"
            R"({"ip":"192.0.2.18","name":"сетевой модуль EBYTE","mac":"02:00:5E:10:00:01","serial":"—",)"
            R"("firmware":"—","via":"sb"}])");

  // The opening line, a line per answer in the order they came, the closing
  // line, and none of the scan's detailed lines.
  std::vector<std::string> log = service.Log();
  auto opening = std::ranges::find(log, std::string(kOpening) + "2s)…");
  ASSERT_NE(opening, log.end());
  std::vector<std::string> search(opening + 1, log.end());
  ASSERT_EQ(search.size(), 3u);
  std::sort(search.begin(), search.begin() + 2);
  EXPECT_EQ(search, (std::vector<std::string>{"  ← ответ от 192.0.2.18 (через sb)", "  ← ответ от 192.0.2.2 (через sa)",
                                              "Поиск завершён: найдено устройств — 2"}));

  // The controller sent its password; neither the answer nor the log has it.
  EXPECT_FALSE(plcResponder->Heard().empty());
  EXPECT_EQ(got.body.find(kPassword), std::string::npos);
  for (const auto& line : log) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(WebDiscover, SearchesForTheAskedTimeWithinOneToFifteenSecondsElseThree) {
  NetNamespace web("web"), quiet("quiet");
  testkit::LinkVeth(web, "sa", "192.0.2.1/28", quiet, "q0", "192.0.2.2/28");
  struct Case {
    std::string body, time;
  } cases[] = {
      {"", "3s"},
      {"{}", "3s"},
      {"not json", "3s"},
      {R"({"timeout_ms":"2500"})", "3s"},
      {R"({"timeout_ms":-5000})", "3s"},
      {R"({"timeout_ms":500})", "3s"},
      {R"({"timeout_ms":999})", "3s"},
      {R"({"timeout_ms":1000})", "1s"},
      {R"({"timeout_ms":2500})", "2.5s"},
      {R"({"timeout_ms":15000})", "15s"},
      {R"({"timeout_ms":15001})", "3s"},
      {R"({"timeout_ms":20000})", "3s"},
  };
  // A service searches once at a time, so each case asks a service of its
  // own; all at once, so that the longest search sets the pace.
  std::vector<std::unique_ptr<ServiceIn>> services;
  for (std::size_t i = 0; i < std::size(cases); ++i) services.push_back(std::make_unique<ServiceIn>(web));
  std::vector<Answer> answers(std::size(cases));
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      clients.emplace_back([&, i] {
        try {
          answers[i] = services[i]->Discover(cases[i].body);
        } catch (const std::exception& e) {
          answers[i].body = e.what();
        }
      });
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i].status, 200) << cases[i].body << ": " << answers[i].body;
    EXPECT_EQ(answers[i].body, "[]\n") << cases[i].body;
    std::vector<std::string> log = services[i]->Log();
    EXPECT_EQ(starting(log, kOpening), std::vector<std::string>{std::string(kOpening) + cases[i].time + ")…"})
        << cases[i].body;
    EXPECT_EQ(starting(log, "Поиск завершён: найдено устройств — 0").size(), 1u) << cases[i].body;
  }
}

TEST_F(WebDiscover, ASearchAskedForWhileOneRunsSharesItsProbesAndItsRows) {
  NetNamespace web("web"), plc("plc");
  testkit::LinkVeth(web, "sa", "192.0.2.1/28", plc, "p0", "192.0.2.2/28");
  auto plcResponder = responderIn(plc, controller());
  ServiceIn service(web);

  Answer first, second;
  {
    std::jthread asker([&] {
      try {
        first = service.Discover(R"({"timeout_ms":2000})");
      } catch (const std::exception& e) {
        first.body = e.what();
      }
    });
    ASSERT_TRUE(testkit::WaitUntil([&] { return !starting(service.Log(), kOpening).empty(); }));
    second = service.Discover(R"({"timeout_ms":1000})");
  }
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(nlohmann::json::parse(first.body).size(), 1u) << first.body;
  std::vector<std::string> log = service.Log();
  EXPECT_EQ(starting(log, kOpening), std::vector<std::string>{std::string(kOpening) + "2s)…"});
  EXPECT_EQ(starting(log, "Поиск завершён: найдено устройств — 1").size(), 1u);

  // The slot is free once the search ended: the next request searches anew,
  // and its probes are as many as the two requests before sent together.
  const std::size_t heardFromTwo = plcResponder->Heard().size();
  EXPECT_EQ(service.Discover(R"({"timeout_ms":1000})").status, 200);
  EXPECT_EQ(starting(service.Log(), kOpening).size(), 2u);
  EXPECT_GT(heardFromTwo, 0u);
  EXPECT_EQ(plcResponder->Heard().size(), 2 * heardFromTwo);
}

TEST_F(WebDiscover, ManyAnsweringAddressesTakeAFewLinesOfTheLogAndLeaveTheRest) {
  struct Case {
    int answering;
    std::string summary;  // empty: none
  } cases[] = {
      {32, ""},
      {33, "ответили 33 адреса, показаны первые 32"},
      {101, "ответили 101 адрес, показаны первые 32"},
      {125, "ответили 125 адресов, показаны первые 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answering);
    NetNamespace web("web"), crowd("crowd");
    // A network of its own (198.18.0.0/15 is for benchmarks), large enough for the crowd.
    testkit::LinkVeth(web, "sa", "198.18.0.1/21", crowd, "c0", "198.18.0.2/21");
    std::vector<std::string> voices = testkit::ConsecutiveAddresses("198.18.0.2", c.answering);
    std::vector<std::string> more;
    for (std::size_t i = 1; i < voices.size(); ++i) more.push_back(voices[i] + "/21");
    crowd.AddAddresses("c0", more);
    auto chorus = crowd.Run([&] { return std::make_unique<testkit::ReplyChorus>(voices, "hostile device here"); });
    ServiceIn service(web);
    service.Note("вход не выполнен: неверный пароль");

    Answer got = service.Discover(R"({"timeout_ms":1000})");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(nlohmann::json::parse(got.body).size(), static_cast<std::size_t>(c.answering));

    // The entry from before, the opening line, the shown answers, the
    // summary when there is one and the closing line.
    std::vector<std::string> log = service.Log();
    EXPECT_EQ(log.front(), "вход не выполнен: неверный пароль");
    EXPECT_EQ(starting(log, "  ← ответ от ").size(), discover::kLoggedReplies);
    EXPECT_EQ(starting(log, "ответили ").size(), c.summary.empty() ? 0u : 1u);
    if (!c.summary.empty()) {
      EXPECT_EQ(log[log.size() - 2], c.summary);
    }
    EXPECT_EQ(log.size(), 2 + discover::kLoggedReplies + !c.summary.empty() + 1);
    EXPECT_EQ(log.back(), fmt::format("Поиск завершён: найдено устройств — {}", c.answering));
  }
}

TEST_F(WebDiscover, NoUsableInterfaceAnswers500WithoutAClosingLine) {
  NetNamespace alone("alone");  // loopback only
  ServiceIn service(alone);

  Answer got = service.Discover("{}");
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(nlohmann::json::parse(got.body),
            nlohmann::json({{"error", "поиск не удался: не найдено ни одного активного IPv4-интерфейса"}}));
  EXPECT_EQ(service.Log(), std::vector<std::string>{std::string(kOpening) + "3s)…"});
}

TEST_F(WebDiscover, ABusyReceiverPortIsAWarningInTheLogAndTheSearchGoesOn) {
  NetNamespace web("web"), plc("plc");
  testkit::LinkVeth(web, "sa", "192.0.2.1/28", plc, "p0", "192.0.2.2/28");
  auto plcResponder = responderIn(plc, controller());
  ServiceIn service(web);
  // Another program on 1902, without SO_REUSEADDR.
  discover::UdpSocket holder = web.Run([] {
    discover::UdpSocket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1902);
    if (bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind 1902");
    return s;
  });

  Answer got = service.Discover(R"({"timeout_ms":1000})");
  ASSERT_EQ(got.status, 200) << got.body;
  ASSERT_EQ(nlohmann::json::parse(got.body).size(), 1u) << got.body;
  std::vector<std::string> log = service.Log();
  EXPECT_EQ(starting(log, "Внимание: не удалось занять порт 1902 — его держит другая программа").size(), 1u);
  EXPECT_EQ(starting(log, "Поиск завершён: найдено устройств — 1").size(), 1u);
}
