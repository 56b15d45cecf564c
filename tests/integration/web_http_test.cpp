// The HTTP side of the web service over a real socket: routing and status
// codes, the page route, JSON answers, the state document, cross-site
// refusal, request limits and the listener.
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "testkit/loopback_conn.h"
#include "web/http/respond.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using webtest::Config;
using webtest::Offline;
using webtest::Service;

TEST(WebHttp, RoutingAndStatusCodes) {
  Service svc(Offline());
  auto http = svc.Http();
  // The rows fix which refusal wins. An unknown path gives 404 to GET but 405 to POST, a GET on
  // the POST-only cancel path gives 404, and a trailing slash makes /api/state a different,
  // unknown path.
  struct Case {
    std::string method, path;
    int status;
    std::string contentType;
    std::string body;  // a prefix of the answer
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"HEAD", "/", 200, "text/html; charset=utf-8", ""},
      {"GET", "/js/app.js", 200, "text/javascript; charset=utf-8", ""},
      {"GET", "/app.js", 200, "text/javascript; charset=utf-8", "// The page's entry script"},
      {"GET", "/style.css", 200, "text/css; charset=utf-8", ""},
      {"GET", "/missing.png", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"GET", "/api/connect", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"GET", "/api/nothing", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"GET", "/api/state/", 404, "text/plain; charset=utf-8", ""},
      {"GET", "/api/state", 200, "application/json; charset=utf-8", "{\"status\":"},
      {"GET", "/api/log", 200, "application/json; charset=utf-8", "["},
      {"POST", "/api/state", 405, "text/plain; charset=utf-8", ""},
      {"POST", "/api/nothing", 405, "text/plain; charset=utf-8", ""},
      {"PUT", "/", 405, "text/plain; charset=utf-8", ""},
      {"DELETE", "/api/job/cancel", 405, "text/plain; charset=utf-8", ""},
      {"GET", "/api/job/cancel", 404, "text/plain; charset=utf-8", ""},
      {"POST", "/api/job/cancel", 409, "application/json; charset=utf-8", "{\"error\":\"нечего отменять\"}\n"},
  };
  for (const auto& c : cases) {
    // A hand-built request lets one loop send any method from the table, where the client's named
    // calls would need a branch for each.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = http.send(req);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType) << c.method << " " << c.path;
    EXPECT_TRUE(res->body.starts_with(c.body)) << c.method << " " << c.path << ": " << res->body;
  }
}

TEST(WebHttp, PageRouteNeverCaches) {
  Service svc(Offline());
  auto http = svc.Http();
  // The missing file is in the list on purpose: the header belongs to the route, so its 404
  // carries it as well.
  for (std::string path : {"/", "/js/app.js", "/style.css", "/missing.png"}) {
    auto res = http.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << path;
  }
  auto page = http.Get("/");
  EXPECT_NE(page->body.find("<title>RUX DALI — настройка шины</title>"), std::string::npos);
  EXPECT_NE(page->body.find("<html lang=\"ru\">"), std::string::npos);
}

// The first capture of every match of pattern in text.
std::set<std::string> namesIn(const std::string& text, const std::regex& pattern) {
  // The set drops repeats and sorts, which lets callers compare two results without regard to
  // order. The iterator refers to the text and the pattern without copying them, so both have to
  // live until the loop ends; temporaries passed by a caller do.
  std::set<std::string> names;
  for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m) names.insert((*m)[1]);
  return names;
}

// Every script the page loads is served as JavaScript (browsers run a module
// only then), and so is every script those import, at once or on demand.
TEST(WebHttp, PageServesEveryScriptItLoads) {
  Service svc(Offline());
  auto http = svc.Http();
  std::string page = http.Get("/")->body;
  EXPECT_NE(page.find(R"(<script type="module" src="/js/app.js"></script>)"), std::string::npos);
  // The optional parenthesis covers the on-demand form import("./x.js") next to from "./x.js" and
  // import "./x.js". Only names that start with "./" are followed, relative to /js/.
  const std::regex imported(R"re((?:from|import)\s*\(?\s*["']\./([\w.-]+\.js)["'])re");
  std::vector<std::string> toLoad{"app.js"};
  std::set<std::string> loaded;
  while (!toLoad.empty()) {
    std::string name = toLoad.back();
    toLoad.pop_back();
    // Modules may import the same file or one another. Without this check a cycle would keep the
    // list from ever running empty.
    if (!loaded.insert(name).second) continue;
    auto res = http.Get("/js/" + name);
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << name;
    for (const auto& next : namesIn(res->body, imported)) toLoad.push_back(next);
  }
  // The matrix file and the remap load on demand, besides the shared code.
  EXPECT_GT(loaded.size(), 3u);
}

// The page names the modules its script imports at once, so they load beside
// the script; those it imports on demand it leaves for their first use.
TEST(WebHttp, PageAsksForTheScriptsImportsWithTheScript) {
  Service svc(Offline());
  auto http = svc.Http();
  const auto preloaded =
      namesIn(http.Get("/")->body, std::regex(R"re(<link rel="modulepreload" href="/js/([\w.-]+\.js)">)re"));
  // Unlike the pattern in the test above, this one allows no parenthesis, so import("./x.js") does
  // not match and on-demand modules stay out of the comparison.
  const auto imported =
      namesIn(http.Get("/js/app.js")->body, std::regex(R"re((?:from|import)\s*["']\./([\w.-]+\.js)["'])re"));
  // Two empty sets are equal, so a pattern that matches nothing would otherwise let the next check
  // pass.
  EXPECT_FALSE(imported.empty());
  EXPECT_EQ(preloaded, imported);
}

TEST(WebHttp, JsonAnswersEndWithNewlineAndEscapeMarkup) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  std::string key = svc.cli->Addr();
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is "(" and cannot continue it. Only the C3
  // is replaced, by U+FFFD, which is EF BF BD in UTF-8, and the "(" is kept.
  ASSERT_TRUE(svc.st->SetLampName(key, 2, "<b>Кухня & зал</b>", "bad \xC3\x28 utf-8"));
  auto http = svc.Http();
  auto res = http.Get("/api/state");
  ASSERT_TRUE(res);
  ASSERT_TRUE(res->body.ends_with("}\n"));
  // JSON's own syntax uses none of these three characters, so finding one anywhere in the answer
  // means that a string value was not escaped.
  EXPECT_EQ(res->body.find('<'), std::string::npos);
  EXPECT_EQ(res->body.find('>'), std::string::npos);
  EXPECT_EQ(res->body.find('&'), std::string::npos);
  EXPECT_NE(res->body.find(R"(\u003cb\u003eКухня \u0026 зал\u003c/b\u003e)"), std::string::npos);
  auto state = nlohmann::json::parse(res->body);  // invalid UTF-8 was replaced, so this parses
  EXPECT_EQ(state["units"][2]["note"], "bad \xEF\xBF\xBD( utf-8");
  auto log = http.Get("/api/log");
  EXPECT_TRUE(log->body.ends_with("]\n"));
}

TEST(WebHttp, StateDocumentShape) {
  Service svc(Offline());
  auto http = svc.Http();
  // ordered_json keeps the members as they came in the text; the plain json type would sort them
  // by name, and the checks on key order and on the dumped text would prove nothing about the
  // server.
  auto doc = nlohmann::ordered_json::parse(http.Get("/api/state")->body);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  // No job before the first one, no build_time when it is empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "bus", "units", "groups", "switches", "controller", "config_path",
                                            "version"}));
  EXPECT_EQ(doc["units"].size(), 64u);
  EXPECT_EQ(doc["groups"].size(), 16u);
  EXPECT_EQ(doc["switches"].size(), 35u);
  EXPECT_EQ(doc["version"], "9.9.9");
  EXPECT_EQ(doc["config_path"], svc.st->Path());
  // Comparing the dumped text pins names, order and value types at once. A field added to the
  // document has to be added here too.
  EXPECT_EQ(doc["units"][0].dump(),
            R"({"index":0,"name":"","note":"","on":false,"level":0,"state_known":false,"groups":0,)"
            R"("groups_known":false,"scanned":false,"present":false,"pending":0,"real_known":false,)"
            R"("real_level":0,"real_on":false,"real_silent":false})");
  EXPECT_EQ(doc["groups"][15].dump(),
            R"({"index":15,"name":"","on":false,"level":0,"state_known":false,"members":0,"real_known":false,)"
            R"("real_level":0,"real_on":false,"real_mixed":false,"real_silent":false})");
  // Ports count from 0 and `num` from 1, so port 15 is number 16. It is also a port reported as
  // reserved.
  EXPECT_EQ(doc["switches"][15].dump(),
            R"({"port":15,"num":16,"name":"","mode":0,"mode_name":"","mode_known":false,"bound":false,)"
            R"("ctrl_obj":0,"ctrl_ch":0,"reserved":true})");
  EXPECT_EQ(doc["bus"].dump(),
            R"({"mode_known":false,"mode":0,"is_dali":false,"ready":false,"ready_known":false,"count":0,)"
            R"("count_known":false})");
  EXPECT_EQ(doc["status"].dump(), R"({"enabled":false,"connected":false,"addr":""})");
  EXPECT_EQ(doc["controller"].dump(), R"({"host":"","port":1824,"auto_connect":false})");

  // The job is put into the slot directly, as an offline service has no controller to run one
  // against. The document must then show it between the switches and the controller, and nowhere
  // else.
  ASSERT_TRUE(svc.server->live().jobSlot().start("refresh", "Чтение состояния светильников и групп", 80));
  doc = nlohmann::ordered_json::parse(http.Get("/api/state")->body);
  keys.clear();
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "bus", "units", "groups", "switches", "job", "controller",
                                            "config_path", "version"}));
  EXPECT_EQ(doc["job"]["id"], 1);
  EXPECT_EQ(doc["job"]["running"], true);
}

TEST(WebHttp, BuildTimeWhenGiven) {
  Config s = Offline();
  s.built = "2025-03-01T10:00:00+03:00";
  Service svc(s);
  auto doc = nlohmann::ordered_json::parse(svc.Http().Get("/api/state")->body);
  EXPECT_EQ(doc["build_time"], "2025-03-01T10:00:00+03:00");
  // back() is the last member, so this also fixes the position: the build time comes after the
  // version.
  EXPECT_EQ(doc.back(), "2025-03-01T10:00:00+03:00");
}

TEST(WebHttp, StoredRecordsFillTheModelAfterReset) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  std::string key = svc.cli->Addr();
  // Bit n stands for group n. 0b1001 puts lamp 4 into groups 0 and 3, and 0b1000 puts lamp 5 into
  // group 3, which gives the two members of group 3 and the one of group 0 expected below.
  svc.st->SetLampGroups(key, 4, 0b1001, true);
  svc.st->SetLampGroups(key, 5, 0b1000, true);
  svc.st->SetLampGroupsAbsent(key, 6);
  ASSERT_TRUE(svc.st->SetGroupName(key, 3, "Холл"));
  // The level is set only so that reset() has live state to drop. Afterwards the stored groups and
  // names must be back, while no unit may claim a known state.
  svc.server->live().liveModel().setUnitLevel(4, 100);
  svc.server->live().liveModel().reset();

  auto doc = nlohmann::json::parse(svc.Http().Get("/api/state")->body);
  EXPECT_EQ(doc["units"][4]["groups"], 0b1001);
  EXPECT_EQ(doc["units"][4]["groups_known"], true);
  EXPECT_EQ(doc["units"][4]["state_known"], false);
  // A lamp recorded as absent still counts as scanned: the search looked for it and found nothing,
  // which differs from a lamp not yet looked for.
  EXPECT_EQ(doc["units"][6]["scanned"], true);
  EXPECT_EQ(doc["units"][6]["present"], false);
  EXPECT_EQ(doc["units"][6]["groups_known"], false);
  EXPECT_EQ(doc["groups"][3]["members"], 2);
  EXPECT_EQ(doc["groups"][3]["name"], "Холл");
  EXPECT_EQ(doc["groups"][0]["members"], 1);
  for (const auto& u : doc["units"]) EXPECT_EQ(u["state_known"], false);
}

TEST(WebHttp, CrossSiteRequestsThatChangeStateAreRefused) {
  Service svc(Offline());
  auto http = svc.Http();
  std::string self = "127.0.0.1:" + std::to_string(svc.port);
  struct Case {
    httplib::Headers headers;
    bool refused;
  } cases[] = {
      {{}, false},  // curl and scripts
      {{{"Sec-Fetch-Site", "same-origin"}}, false},
      {{{"Sec-Fetch-Site", "none"}}, false},
      {{{"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Sec-Fetch-Site", "same-site"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://" + self}}, true},
      {{{"Origin", "http://" + self}}, false},
      {{{"Origin", "http://evil.example"}}, true},
      {{{"Origin", "http://127.0.0.1:1"}}, true},
      {{{"Origin", "null"}}, true},
  };
  for (const auto& c : cases) {
    auto res = http.Post("/api/job/cancel", c.headers, "", "application/json");
    ASSERT_TRUE(res);
    std::string what;
    for (const auto& [k, v] : c.headers) what += k + ": " + v + "; ";
    if (c.refused) {
      EXPECT_EQ(res->status, 403) << what;
      EXPECT_EQ(res->body, "{\"error\":\"запрос с чужой страницы отклонён\"}\n") << what;
    } else {
      // With no job running, 409 is the route's own answer, so it shows that the request got past
      // the check.
      EXPECT_EQ(res->status, 409) << what;
    }
  }
  // Reading is never refused.
  auto read = http.Get("/api/state", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(read->status, 200);
  // The host comparison ignores case and fills in the default port.
  httplib::Headers sameDefaultPort{{"Origin", "http://LOCALHOST"}, {"Host", "localhost:80"}};
  EXPECT_EQ(http.Post("/api/job/cancel", sameDefaultPort, "", "application/json")->status, 409);
}

TEST(WebHttp, BodyOverOneMebibyteIsRefusedUnread) {
  Service svc(Offline());
  auto http = svc.Http();
  std::string big(web::kMaxBody + 1, ' ');
  auto res = http.Post("/api/job/cancel", big, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // The rest of the body was not read, so the connection cannot be used again: those bytes would
  // be taken for the next request.
  EXPECT_EQ(res->get_header_value("Connection"), "close");
  EXPECT_EQ(res->body, "{\"error\":\"тело запроса больше 1 МиБ\"}\n");
  // Exactly the limit is still accepted and reaches the route; one byte more, as above, is not.
  EXPECT_EQ(http.Post("/api/job/cancel", std::string(web::kMaxBody, ' '), "application/json")->status, 409);
}

TEST(WebHttp, SlowRequestHeaderIsCutOff) {
  Config s = Offline();
  s.http.readHeaderTimeout = 200ms;
  Service svc(s);
  int fd = testkit::ConnectLoopback(svc.port);
  ASSERT_GE(fd, 0);
  // The blank line that ends the head is left out, so the server can only wait for more until its
  // 200 ms are over.
  std::string part = "GET /api/state HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  // The server ends the connection rather than wait for the rest.
  std::string got;
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The check leaves open whether an error answer comes before the close; it only rules out that
  // the unfinished request was served.
  EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
  // A request whose header came in time may take as long as it likes.
  auto http = svc.Http();
  EXPECT_EQ(http.Get("/api/state")->status, 200);
}

TEST(WebHttp, ListenRefusesAnAddressInUseAndBadAddresses) {
  Service svc(Offline());
  // It shares the routes of the running service but is a listener of its own, so the port conflict
  // arises in Listen().
  web::HttpService second(svc.server->routes());
  auto taken = second.Listen("127.0.0.1:" + std::to_string(svc.port));
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().Message().find("in use"), std::string::npos) << taken.error().Message();
  // In order: no host and port pair, a service name in place of a number, a port above 65535, a
  // bracket left open, and a name under .invalid, a top-level domain reserved so that it does not
  // resolve.
  for (std::string bad : {"8912", "127.0.0.1:http", "127.0.0.1:70000", "[::1:80", "no.such.host.invalid:80"}) {
    web::HttpService other(svc.server->routes());
    EXPECT_FALSE(other.Listen(bad)) << bad;
  }
  web::HttpService v6(svc.server->routes());
  // A machine without IPv6 cannot listen here, and that is no failure of the service, so the port
  // is checked only on success. Port 0 lets the system choose one, and Port() must report the
  // choice.
  if (v6.Listen("[::1]:0")) {
    EXPECT_GT(v6.Port(), 0);
  }
}

// This process's listening socket on port, or -1.
int listeningSocket(int port) {
  // Tries the descriptors after the three standard ones. getsockopt fails on numbers that are not
  // open or are no sockets, so these are skipped without harm.
  for (int fd = 3; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) continue;
    sockaddr_in addr{};
    // Both calls write the length back through the pointer, so it has to be set anew for the
    // address.
    len = sizeof addr;
    // The fixture's service listens in this process as well, so the port decides which listener is
    // meant. sin_port is in network byte order and needs ntohs before the comparison.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST(WebHttp, ServeReportsAListenerThatFails) {
  Service svc(Offline());
  web::HttpService http(svc.server->routes());
  ASSERT_TRUE(http.Listen("127.0.0.1:0"));
  std::promise<util::Status> served;
  // Serve() blocks, so it runs on its own thread and hands its result over through the promise.
  // The thread is declared after the promise and the service, so it is joined before either is
  // destroyed.
  std::jthread serving([&] { served.set_value(http.Serve()); });
  // The descriptor still belongs to `http` and is only borrowed. Shutting it down makes accept
  // fail while the number stays open; closing it here would let the system give the same number to
  // something else.
  int fd = listeningSocket(http.Port());
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);
  // Waits until Serve() has returned, so a listener that fails must end the call with an error and
  // not leave it looping.
  auto result = served.get_future().get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().starts_with("accept: ")) << result.error().Message();
}

}  // namespace
