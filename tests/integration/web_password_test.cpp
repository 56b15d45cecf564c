// The service with a password, over real HTTP: what a client reaches with
// and without a session, the session cookie, logout, the slowed-down
// guessing and the event stream. Hashes are made with the least cost, as
// the cost is not what these tests are about.
#include <fmt/format.h>

#include <regex>
#include <string>
#include <vector>

#include "util/password.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using webtest::Config;
using webtest::Service;

const std::string kPassword = "Свет-2026";

// The idle time defaults to twelve hours, so only a test that passes a shorter one sees a session
// end by itself.
Config withPassword(std::chrono::milliseconds sessionIdle = 12h) {
  Config c = webtest::Offline();
  c.passwordHash = *util::HashPassword(kPassword, {1, 8192});
  c.options.sessionIdle = sessionIdle;
  return c;
}

// Building the body through the JSON library escapes whatever the password holds. An empty
// password still gives a valid body with an empty string.
std::string loginBody(const std::string& password) { return nlohmann::json{{"password", password}}.dump(); }

// The session token from a login's Set-Cookie, or empty.
std::string tokenOf(const httplib::Result& res) {
  // The match keeps iterators into the string it searched, so the cookie is a named local that
  // outlives it, and str() copies the token out. The pattern takes exactly 64 lowercase hex digits
  // up to the semicolon, so the emptied cookie of a logout gives an empty token.
  std::smatch m;
  std::string cookie = res ? res->get_header_value("Set-Cookie") : "";
  return std::regex_search(cookie, m, std::regex("^rux_session=([0-9a-f]{64});")) ? m[1].str() : "";
}

// Logs in with the right password and returns the new session's token. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value. A failed login is therefore recorded
// and gives an empty token, and a caller that needs a real one must check it.
std::string login(const Service& svc) {
  auto res = svc.Http().Post("/api/login", loginBody(kPassword), "application/json");
  EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  return tokenOf(res);
}

// Any method other than GET goes out as a POST, so OPTIONS cannot be sent through here. The body
// is ignored for GET.
httplib::Result send(const Service& svc, const std::string& method, const std::string& path,
                     const httplib::Headers& headers, const std::string& body = "{}") {
  auto c = svc.Http();
  if (method == "GET") return c.Get(path, headers);
  return c.Post(path, headers, body, "application/json");
}

// Another cookie stands first, so the server has to find the session among several and not just at
// the start of the header.
httplib::Headers withCookie(const std::string& token) { return {{"Cookie", "theme=dark; rux_session=" + token}}; }

// Every route the page and its scripts use but the open ones.
const std::vector<std::pair<std::string, std::string>> kClosedRoutes = {
    {"GET", "/api/state"},
    {"GET", "/api/log"},
    {"GET", "/api/stream"},
    {"POST", "/api/connect"},
    {"POST", "/api/disconnect"},
    {"POST", "/api/bus/probe"},
    {"POST", "/api/bus/enable"},
    {"POST", "/api/unit/0/power"},
    {"POST", "/api/unit/0/level"},
    {"POST", "/api/unit/0/identify"},
    {"POST", "/api/unit/0/name"},
    {"POST", "/api/names"},
    {"POST", "/api/group/0/power"},
    {"POST", "/api/group/0/level"},
    {"POST", "/api/group/0/name"},
    {"POST", "/api/switch/0/bind"},
    {"POST", "/api/switch/0/unbind"},
    {"POST", "/api/switch/0/name"},
    {"POST", "/api/job/cancel"},
    {"POST", "/api/scan"},
    {"POST", "/api/unit/0/read"},
    {"POST", "/api/apply"},
    {"POST", "/api/unit/0/group"},
    {"POST", "/api/bus/reinit"},
    {"POST", "/api/switches/scan"},
    {"POST", "/api/refresh"},
    {"POST", "/api/all"},
    {"POST", "/api/discover"},
    {"POST", "/api/plan"},
    {"POST", "/api/plan/import?format=csv"},
    {"GET", "/api/plan/export?format=csv"},
    {"POST", "/api/plan/place"},
    {"POST", "/api/plan/unplace"},
    {"POST", "/api/plan/apply"},
    {"POST", "/api/plan/check"},
    {"OPTIONS", "/api/state"},
};

// An ASSERT here leaves only this helper and the calling test goes on, so the label is what tells
// which request failed. The body is compared whole, with its closing newline.
void expectRefused(const httplib::Result& res, const std::string& label) {
  ASSERT_TRUE(res) << label;
  EXPECT_EQ(res->status, 401) << label;
  EXPECT_EQ(res->body, "{\"error\":\"нужно войти: введите пароль\"}\n") << label;
}

}  // namespace

TEST(Password, WithoutASessionOnlyThePageAndLoginAreReachable) {
  Service svc(withPassword());
  // Sixty-four letters "a" have the exact form of a real token, so this one can be refused only
  // because no session holds it. The short token covers the wrong form.
  const std::string forged(64, 'a');
  // The last stranger carries the token of a live session, made by a real login, under another
  // cookie's name: only the name is wrong.
  const std::vector<std::pair<std::string, httplib::Headers>> strangers = {
      {"no cookie", {}},
      {"forged token", withCookie(forged)},
      {"short token", withCookie("abc")},
      {"token of another cookie", {{"Cookie", "other=" + login(svc)}}},
  };
  for (const auto& [who, headers] : strangers) {
    for (const auto& [method, path] : kClosedRoutes) {
      // The send helper would turn OPTIONS into a POST, so this request is put together by hand.
      if (method == "OPTIONS") {
        auto c = svc.Http();
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = headers;
        expectRefused(c.send(req), who + " " + method + " " + path);
        continue;
      }
      expectRefused(send(svc, method, path, headers), who + " " + method + " " + path);
    }
    // The page's scripts and style must load before there is a session, or nobody could get as far
    // as entering the password.
    for (const char* file : {"/", "/js/app.js", "/js/report.js", "/style.css"}) {
      auto res = send(svc, "GET", file, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200) << who << " " << file;
    }
    // Logging out without a session is answered as done, not with the 401 of the closed routes.
    auto out = send(svc, "POST", "/api/logout", headers);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200) << who;
  }
}

TEST(Password, ASessionReachesEveryRouteUntilLogout) {
  Service svc(withPassword());
  const std::string token = login(svc);
  // A failed login returns an empty token. Stopping here keeps the requests below from failing for
  // that reason instead of their own.
  ASSERT_EQ(token.size(), 64u);
  auto state = send(svc, "GET", "/api/state", withCookie(token));
  ASSERT_TRUE(state);
  ASSERT_EQ(state->status, 200);
  auto doc = nlohmann::json::parse(state->body);
  EXPECT_EQ(doc["password_set"], true);
  EXPECT_EQ(state->body.find("argon2"), std::string::npos) << "the hash is in no answer";
  // What the routes answer with a session is what they answer without a password.
  EXPECT_EQ(send(svc, "POST", "/api/unit/0/power", withCookie(token), R"({"on":true})")->status, 409);
  // The 409 above and this 400 come from the routes' own checks. Either one shows that the request
  // got past the session check, which would have answered 401.
  EXPECT_EQ(send(svc, "POST", "/api/unit/99/name", withCookie(token))->status, 400);
  EXPECT_EQ(send(svc, "GET", "/api/log", withCookie(token))->status, 200);

  auto out = send(svc, "POST", "/api/logout", withCookie(token));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  // The empty value with Max-Age=0 makes the browser drop the cookie. Name and path must match
  // those set at login, because a browser replaces a cookie only when both agree.
  EXPECT_EQ(out->get_header_value("Set-Cookie"), "rux_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  // The old token is sent once more on purpose: the server itself must have forgotten the session,
  // as clearing the client's cookie would not stop a kept copy.
  expectRefused(send(svc, "GET", "/api/state", withCookie(token)), "after logout");
}

TEST(Password, ASessionEndsAfterItsIdleTime) {
  using clock = std::chrono::steady_clock;
  constexpr auto kIdle = 300ms;
  Service svc(withPassword(kIdle));
  // Each use starts the idle time anew, so a session in use outlives its first idle time. The server
  // saw the previous use after that request was sent, so a refusal is a fault only when this answer
  // came within the idle time of it; on a loaded machine a slower pair rightly ends the session, and
  // the test logs in anew.
  std::string token;
  clock::time_point loggedIn, previousSent, lastUse;
  auto logIn = [&] {
    // This is taken before the login is sent and the two times below after its answer, so the
    // session's start lies between them.
    previousSent = clock::now();
    token = login(svc);
    loggedIn = lastUse = clock::now();
  };
  logIn();
  // The limit counts from the first login and is not moved by later ones, so a machine that is
  // always too slow fails after a minute instead of looping on.
  const auto giveUp = loggedIn + 60s;
  do {
    ASSERT_LT(clock::now(), giveUp) << "no two uses in a row came within the idle time";
    const auto sent = clock::now();
    auto res = send(svc, "GET", "/api/state", withCookie(token));
    lastUse = clock::now();
    ASSERT_TRUE(res);
    // For example, with the previous request sent at 1000 ms, a refusal that arrives at 1250 ms is
    // a fault, since at most 250 of the 300 ms had passed. One that arrives at 1310 ms proves
    // nothing, so the test starts over.
    if (res->status != 200 && lastUse - previousSent >= kIdle) {
      logIn();
      // In a do-while loop this jumps to the condition, not to the top. The new login has just
      // made lastUse equal to loggedIn, so the condition holds and the loop runs again.
      continue;
    }
    ASSERT_EQ(res->status, 200) << "ended while in use";
    previousSent = sent;
  } while (lastUse < loggedIn + 2 * kIdle);
  // The session was last used before lastUse: waiting out the idle time from there is waiting for its end.
  ASSERT_TRUE(testkit::WaitUntil([&] { return clock::now() >= lastUse + kIdle; }));
  expectRefused(send(svc, "GET", "/api/state", withCookie(token)), "expired");
}

TEST(Password, TheCookieIsForThisSiteAloneAndSecureBehindATlsProxy) {
  Service svc(withPassword());
  auto plain = svc.Http().Post("/api/login", loginBody(kPassword), "application/json");
  ASSERT_TRUE(plain);
  // The pattern must match the whole value, so this also proves that Secure is absent over plain
  // HTTP, where a browser would not send such a cookie back.
  EXPECT_TRUE(std::regex_match(plain->get_header_value("Set-Cookie"),
                               std::regex("rux_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict")))
      << plain->get_header_value("Set-Cookie");
  // This connection is plain HTTP too. The forwarded header is the only sign that the client's
  // side of the proxy uses TLS.
  auto proxied =
      svc.Http().Post("/api/login", {{"X-Forwarded-Proto", "https"}}, loginBody(kPassword), "application/json");
  ASSERT_TRUE(proxied);
  EXPECT_TRUE(std::regex_match(proxied->get_header_value("Set-Cookie"),
                               std::regex("rux_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Secure")))
      << proxied->get_header_value("Set-Cookie");
  EXPECT_NE(tokenOf(plain), tokenOf(proxied));
}

TEST(Password, FiveWrongPasswordsInAMinuteHoldThePeerBack) {
  Service svc(withPassword());
  for (int i = 0; i < 5; ++i) {
    auto res = svc.Http().Post("/api/login", loginBody("угадал?"), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << i;
    EXPECT_EQ(res->body, "{\"error\":\"неверный пароль\"}\n");
    // The client gives an empty string for a missing header, so this says that a refused login
    // sets no cookie.
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "");
  }
  // The second round sends the right password and is held back as well, so a 429 tells a guesser
  // nothing about the guess.
  for (const std::string& password : {std::string("угадал?"), kPassword}) {
    auto held = svc.Http().Post("/api/login", loginBody(password), "application/json");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    // A missing or non-numeric header makes stoi throw, which fails the test. The wait is at least
    // one second, so a client is never told to retry at once, and at most the minute the guesses
    // are counted over.
    int wait = std::stoi(held->get_header_value("Retry-After"));
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    EXPECT_EQ(held->get_header_value("Set-Cookie"), "");
  }
  // Another client behind the proxy on this machine is not held back.
  auto other =
      svc.Http().Post("/api/login", {{"X-Forwarded-For", "203.0.113.7"}}, loginBody(kPassword), "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);

  // The log is a closed route, so it is read with the session of the client that was let in.
  auto log = svc.Http().Get("/api/log", withCookie(tokenOf(other)));
  ASSERT_TRUE(log);
  int lines = 0;
  for (const auto& entry : nlohmann::json::parse(log->body)) {
    // By default dump leaves non-ASCII text as UTF-8, so the Cyrillic searches below can match the
    // entry's text directly.
    std::string text = entry.dump();
    if (text.find("неудачная попытка входа с адреса 127.0.0.1") != std::string::npos) ++lines;
    EXPECT_EQ(text.find("угадал"), std::string::npos) << "a password is never logged";
    EXPECT_EQ(text.find(kPassword), std::string::npos);
  }
  // Seven attempts were refused, but only the five whose password was checked and found wrong
  // leave this line. The two held back do not.
  EXPECT_EQ(lines, 5);
}

// Over ::1, as a proxy on this machine forwards six clients of one IPv6 /64.
TEST(Password, GuessesFromOneIPv6NetworkShareOneBudget) {
  Service svc(withPassword());
  // A second listener over the same routes, on a port the system picks. Listen must come before
  // Port is read for the client.
  web::HttpService v6(svc.server->Routes());
  ASSERT_TRUE(v6.Listen("[::1]:0"));
  // The thread joins when it goes out of scope, before the service it uses is destroyed.
  // Everything after this line is EXPECT, so the test cannot return early past Shutdown and leave
  // the join waiting for Serve.
  std::jthread serving([&] { (void)v6.Serve(); });
  httplib::Client c("::1", v6.Port());
  c.set_read_timeout(10, 0);
  // No answer becomes -1, which equals no expected status, so a lost connection fails the check
  // instead of dereferencing an empty result.
  auto from = [&](const std::string& client, const std::string& password) {
    auto res = c.Post("/api/login", {{"X-Forwarded-For", client}}, loginBody(password), "application/json");
    return res ? res->status : -1;
  };
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(from(fmt::format("2001:db8:7:7::{}", i), "угадал?"), 401) << i;
  // The fifth group lies beyond the first 64 bits, so this is the same network and its sixth
  // attempt. In the next check the fourth group differs, which makes it another network with its
  // own budget.
  EXPECT_EQ(from("2001:db8:7:7:1234::6", "угадал?"), 429);
  EXPECT_EQ(from("2001:db8:7:8::1", kPassword), 200) << "another /64";
  v6.Shutdown(1s);
}

TEST(Password, TheEventStreamNeedsASession) {
  Service svc(withPassword());
  webtest::StreamReader stranger(svc.port);
  // The refused connection has to be closed by the server, as the reader does nothing to end it.
  EXPECT_TRUE(testkit::WaitUntil([&] { return stranger.Ended(); }));
  EXPECT_TRUE(stranger.Headers().starts_with("HTTP/1.1 401 ")) << stranger.Headers();

  webtest::StreamReader member(svc.port, {"Cookie: rux_session=" + login(svc)});
  ASSERT_TRUE(member.WaitFirstState());
  EXPECT_EQ(nlohmann::json::parse(member.MessagesOfType("state")[0])["data"]["password_set"], true);
}

// A stream ends with its session as the client sees it: the body's last
// chunk arrives and the connection closes; a change made afterwards never
// reaches it.
TEST(Password, TheEventStreamEndsWithItsSession) {
  Service svc(withPassword());
  const std::string token = login(svc);
  webtest::StreamReader stream(svc.port, {"Cookie: rux_session=" + token});
  webtest::StreamReader other(svc.port, {"Cookie: rux_session=" + login(svc)});
  // Both streams must be running before the logout, or the end seen below could be that of a
  // stream that never opened.
  ASSERT_TRUE(stream.WaitFirstState() && other.WaitFirstState());
  auto out = send(svc, "POST", "/api/logout", withCookie(token));
  ASSERT_TRUE(out && out->status == 200);
  ASSERT_TRUE(testkit::WaitUntil([&] { return stream.Ended(); }));
  // An event-stream message closes with a blank line, so a body that ends in two newlines was not
  // cut inside one.
  EXPECT_TRUE(stream.Body().ends_with("\n\n")) << "ended between messages";
  EXPECT_FALSE(other.Ended()) << "another session's stream goes on";
}

TEST(Password, TheEventStreamEndsWhenItsSessionExpires) {
  Config config = withPassword(300ms);
  config.options.keepAlivePeriod = 1h;  // nothing else wakes the stream
  Service svc(config);
  webtest::StreamReader stream(svc.port, {"Cookie: rux_session=" + login(svc)});
  ASSERT_TRUE(stream.WaitFirstState());
  // The stream was open all the while and still ends, so holding one open does not count as using
  // the session.
  EXPECT_TRUE(testkit::WaitUntil([&] { return stream.Ended(); }));
  webtest::StreamReader again(svc.port, {"Cookie: rux_session=" + login(svc)});
  ASSERT_TRUE(again.WaitFirstState()) << "a new login opens a new stream";
}

TEST(Password, WithoutAPasswordNothingChanges) {
  Service svc(webtest::Offline());
  auto state = svc.Http().Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  // The field is left out altogether, not set to false, when no password is configured.
  EXPECT_FALSE(nlohmann::json::parse(state->body).contains("password_set"));
  auto in = svc.Http().Post("/api/login", loginBody(""), "application/json");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->status, 405) << "no login route";
}
