// POST /api/discover as the page calls it. The whole service runs inside a
// network namespace the test makes, joined by veth pairs (TEST-NET-1) to
// namespaces where the simulator answers the probes like a controller and
// like a network module; the requests are made from inside as well. Nothing
// is sent in the machine's own namespace; without root the tests skip.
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

#include "discover/sockopt.h"
#include "sim/discovery.h"
#include "testkit/netns.h"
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
  ServiceIn service(web);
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
  // All at once: searches run side by side, and the longest sets the pace.
  std::vector<Answer> answers(std::size(cases));
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      clients.emplace_back([&, i] {
        try {
          answers[i] = service.Discover(cases[i].body);
        } catch (const std::exception& e) {
          answers[i].body = e.what();
        }
      });
    }
  }
  std::vector<std::string> want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i].status, 200) << cases[i].body << ": " << answers[i].body;
    EXPECT_EQ(answers[i].body, "[]\n") << cases[i].body;
    want.push_back(std::string(kOpening) + cases[i].time + ")…");
  }
  std::vector<std::string> log = service.Log();
  std::vector<std::string> opened = starting(log, kOpening);
  std::ranges::sort(want);
  std::ranges::sort(opened);
  EXPECT_EQ(opened, want);
  EXPECT_EQ(starting(log, "Поиск завершён: найдено устройств — 0").size(), std::size(cases));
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
