// The parts of the password gate that decide without any I/O: session
// tokens and their idle time, the login limit per client, and what a
// request's headers and peer are trusted for. 10.0.0.5 is only ever a
// request field here; nothing is sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "util/password.h"
#include "web/http/access.h"
#include "web/http/client_address.h"
#include "web/http/login_limit.h"
#include "web/http/sessions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every call takes the current moment as an argument, so idle time passes by arithmetic on t0 and
// the test never sleeps.
TEST(Sessions, TokensAreRandomAndLiveUntilIdleOrClosed) {
  web::Sessions s(10min);
  const auto t0 = Clock::time_point{} + 1h;
  std::string a = s.Open(t0);
  std::string b = s.Open(t0);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_NE(a, b);
  // Each use starts the idle time anew.
  EXPECT_TRUE(s.Use(a, t0 + 9min));
  // Eighteen minutes after opening exceeds the ten allowed, so this passes only because the use at
  // 9min moved the deadline to 19min. The session b, untouched since t0, ran out at 10min.
  EXPECT_TRUE(s.Use(a, t0 + 18min));
  EXPECT_FALSE(s.Use(b, t0 + 18min)) << "unused for longer than the idle time";
  s.Close(a);
  EXPECT_FALSE(s.Use(a, t0 + 18min));

  std::string c = s.Open(t0);
  std::string flipped = c;
  // Picks a digit that differs from the one there, so the token keeps its length and its hex
  // alphabet and is wrong in its last place only.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  // Besides well-formed but unknown tokens, these cover lengths of 62 and 66 and 64-character
  // strings holding non-hex characters, among them a byte outside ASCII.
  for (const std::string& forged : {std::string(), std::string(64, '0'), flipped, c.substr(0, 62), c + "00",
                                    std::string(c).replace(0, 2, "zz"), "\xff" + c.substr(1)}) {
    EXPECT_FALSE(s.Use(forged, t0)) << forged;
  }
  // The real token still works, so the refused look-ups neither closed nor changed its session.
  EXPECT_TRUE(s.Use(c, t0));
}

TEST(Sessions, TheLeastRecentlyUsedGivesWayWhenFull) {
  web::Sessions s(12h);
  const auto t0 = Clock::time_point{} + 1h;
  std::string first = s.Open(t0);
  std::string second = s.Open(t0 + 1s);
  // Counting starts at 2 because two sessions are open already; the table ends up exactly full,
  // with nothing pushed out yet.
  for (std::size_t i = 2; i < web::Sessions::kMaxSessions; ++i) s.Open(t0 + 2s);
  ASSERT_TRUE(s.Use(first, t0 + 3s));  // first is now used more recently than second
  // One session too many. The last uses are now 3s for first, 1s for second and 2s for the rest,
  // so second has to go.
  std::string newest = s.Open(t0 + 4s);
  EXPECT_TRUE(s.Use(newest, t0 + 5s));
  EXPECT_TRUE(s.Use(first, t0 + 5s));
  EXPECT_FALSE(s.Use(second, t0 + 5s));
}

TEST(Sessions, EachEndIsRaisedWhenItsSessionCloses) {
  web::Sessions s(10min);
  const auto t0 = Clock::time_point{} + 1h;
  std::string closed = s.Open(t0), idle = s.Open(t0), used = s.Open(t0);
  // The ends are fetched while the sessions live, since a closed session has none to give. One
  // fetched earlier can still be asked afterwards whether it was raised.
  auto closedEnd = s.Ends(closed), idleEnd = s.Ends(idle), usedEnd = s.Ends(used);
  ASSERT_TRUE(closedEnd && idleEnd && usedEnd);
  EXPECT_FALSE(s.Ends(std::string(64, '0')));
  EXPECT_EQ(s.NextExpiry(), t0 + 10min);

  s.Close(closed);
  EXPECT_TRUE(closedEnd->stop_requested());
  EXPECT_FALSE(s.Ends(closed));
  ASSERT_TRUE(s.Use(used, t0 + 5min));
  ASSERT_TRUE(s.Ends(idle)) << "asking for the end is no use";
  // Exactly ten minutes after its last use a session already counts as expired. The use at 5min
  // gave the other one until 15min.
  s.DropExpired(t0 + 10min);
  EXPECT_TRUE(idleEnd->stop_requested()) << "expired";
  EXPECT_FALSE(usedEnd->stop_requested());
  EXPECT_EQ(s.NextExpiry(), t0 + 15min);

  // Only one session is left by now, so counting from 1 fills the table. The new ones date from
  // 6min, which leaves the one last used at 5min as the oldest.
  for (std::size_t i = 1; i < web::Sessions::kMaxSessions; ++i) s.Open(t0 + 6min);
  EXPECT_FALSE(usedEnd->stop_requested());
  // At 7min the old session still had eight minutes to live, so its end can only come from the
  // lack of room.
  s.Open(t0 + 7min);
  EXPECT_TRUE(usedEnd->stop_requested()) << "gave way to a newer session";
}

TEST(LoginLimit, FiveFailuresInAMinuteHoldThePeerUntilTheMinuteIsOver) {
  web::LoginLimit limit(5, 1min);
  const auto t0 = Clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    const char* peer;
    bool fail;                       // a failure is recorded at this moment
    std::chrono::seconds waitAfter;  // what Wait then says
  } steps[] = {
      {0s, "a", true, 0s},       {10s, "a", true, 0s},  {20s, "a", true, 0s},
      {30s, "a", true, 0s},      {40s, "a", true, 20s},  // the minute began at 0s
      {40s, "b", false, 0s},                             // another peer is not held
      {59500ms, "a", false, 1s},                         // rounded up to a whole second
      {60s, "a", false, 0s},                             // the first failure left the window
      {61s, "a", true, 9s},                              // 10s..61s: five again
  };
  // The steps share one limit and build on each other, so their order matters. At 40s the fifth
  // failure is in, and the oldest, from 0s, leaves the window at 60s: 20s to wait.
  for (const auto& st : steps) {
    if (st.fail) limit.Failed(st.peer, t0 + st.at);
    EXPECT_EQ(limit.Wait(st.peer, t0 + st.at), st.waitAfter) << st.peer << " at " << st.at.count() << "ms";
  }
  // Without this the failure from 10s would hold the peer until 70s, another 8s at the moment
  // asked about; a success wipes the peer's failures.
  limit.Succeeded("a");
  EXPECT_EQ(limit.Wait("a", t0 + 62s), 0s);
}

TEST(LoginLimit, RemembersABoundedNumberOfPeers) {
  // With one failure allowed, a single one holds a peer, so a wait above zero shows that the peer
  // is still remembered.
  web::LoginLimit limit(1, 1min);
  const auto t0 = Clock::time_point{} + 1h;
  limit.Failed("first", t0);
  for (std::size_t i = 1; i < web::LoginLimit::kMaxPeers; ++i) limit.Failed("p" + std::to_string(i), t0 + 1s);
  EXPECT_GT(limit.Wait("first", t0 + 2s), 0s);
  // The table was full, so this failure displaces a peer. The failure of "first" at t0 would
  // otherwise hold it until 60s.
  limit.Failed("newcomer", t0 + 2s);
  EXPECT_EQ(limit.Wait("first", t0 + 2s), 0s) << "the peer with the oldest failure was forgotten";
  EXPECT_GT(limit.Wait("newcomer", t0 + 2s), 0s);
  EXPECT_GT(limit.Wait("p1", t0 + 2s), 0s);
}

TEST(ClientAddress, GuessesCountPerIPv4AddressAndPerIPv6Slash64) {
  struct Case {
    const char* address;
    const char* network;
    const char* key;  // of its connections
  } cases[] = {
      {"203.0.113.7", "203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7", "203.0.113.7"},  // a dual-stack socket's IPv4 client
      {"::FFFF:cb00:7107", "203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1:2::1"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
      {"2001:0DB8:0001:0002:0000:0000:0000:0009", "2001:db8:1:2::/64", "2001:db8:1:2::9"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64", "2001:db8:1:3::1"},
      {"::1", "::/64", "::1"},
      {"not an address", "not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::GuessingNetwork(c.address), c.network) << c.address;
    EXPECT_EQ(web::ClientKey(c.address), c.key) << c.address;
  }
}

TEST(ClientAddress, OnlyALoopbackPeerNamesTheClient) {
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* client;
  } cases[] = {
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"127.9.8.7", "1.2.3.4, 203.0.113.7 ", "203.0.113.7"},  // the last entry is the proxy's own
      {"::1", "2001:db8::5", "2001:db8::5"},
      {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"127.0.0.1", " , ", "127.0.0.1"},
      {"10.0.0.5", "127.0.0.1", "10.0.0.5"},
      {"::ffff:10.0.0.5", "203.0.113.7", "::ffff:10.0.0.5"},
      {"::2", "203.0.113.7", "::2"},
  };
  // A loopback peer with a blank last entry stands for itself, and a peer that is not loopback
  // comes back as spelled, mapped prefix included.
  for (const auto& c : cases) EXPECT_EQ(web::ClientAddress(c.peer, c.forwardedFor), c.client) << c.peer;
}

httplib::Request requestFrom(const std::string& peer, httplib::Headers headers = {}) {
  httplib::Request req;
  req.remote_addr = peer;
  req.headers = std::move(headers);
  return req;
}

TEST(Access, ForwardedHeadersCountOnlyFromAProxyOnThisMachine) {
  struct Case {
    std::string peer;
    httplib::Headers headers;
    std::string client;
    bool secure;
  } cases[] = {
      {"127.0.0.1", {}, "127.0.0.1", false},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-Proto", "https"}}, "203.0.113.7", true},
      {"::1", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.7"}, {"X-Forwarded-Proto", "HTTPS"}}, "203.0.113.7", true},
      {"::ffff:127.0.0.1", {{"X-Forwarded-Proto", "http"}}, "::ffff:127.0.0.1", false},
      {"10.0.0.5", {{"X-Forwarded-For", "127.0.0.1"}, {"X-Forwarded-Proto", "https"}}, "10.0.0.5", false},
      {"::ffff:10.0.0.5", {{"X-Forwarded-Proto", "https"}}, "::ffff:10.0.0.5", false},
  };
  web::AccessOptions options;
  options.passwordHash = *util::HashPassword("pw", {1, 8192});
  web::Access access(options);
  for (const auto& c : cases) {
    auto req = requestFrom(c.peer, c.headers);
    EXPECT_EQ(web::Access::ClientAddress(req), c.client) << c.peer;
    httplib::Response res;
    ASSERT_EQ(access.Login(req, res, "pw").kind, web::Access::LoginResult::Kind::Ok) << c.peer;
    // The attribute is expected last in the cookie, since only the end of the header is compared.
    EXPECT_EQ(res.get_header_value("Set-Cookie").ends_with("; Secure"), c.secure) << c.peer;
  }
}

TEST(Access, WrongGuessesFromOneSlash64ShareOneBudget) {
  web::AccessOptions options;
  options.passwordHash = *util::HashPassword("pw", {1, 8192});
  web::Access access(options);
  auto login = [&](const std::string& peer, const char* password) {
    httplib::Response res;
    return access.Login(requestFrom(peer), res, password).kind;
  };
  using Kind = web::Access::LoginResult::Kind;
  // Five different addresses fail once each, so a count per address would not reach the limit.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(login(fmt::format("2001:db8:1:2::{:x}", i), "guess"), Kind::Wrong) << i;
  // The right password is refused too: a held network gets no answer about its guess.
  EXPECT_EQ(login("2001:db8:1:2:aaaa::6", "pw"), Kind::Limited) << "a sixth address of the /64";
  EXPECT_EQ(login("2001:db8:1:3::1", "pw"), Kind::Ok) << "the next /64 has its own budget";

  // Three failures come under the mapped spelling and two under the plain one, so neither alone
  // would reach five.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login(i % 2 ? "203.0.113.7" : "::ffff:203.0.113.7", "guess"), Kind::Wrong);
  EXPECT_EQ(login("203.0.113.7", "pw"), Kind::Limited) << "an IPv4-mapped address is its IPv4 address";
  EXPECT_EQ(login("203.0.113.8", "pw"), Kind::Ok) << "IPv4 counts per address";
}

TEST(Access, OpenRoutesPassAndOthersNeedALiveSessionCookie) {
  web::AccessOptions options;
  options.passwordHash = *util::HashPassword("pw", {1, 8192});
  options.openRoutes = {"GET /"};
  web::Access access(options);
  auto req = requestFrom("127.0.0.1");
  EXPECT_TRUE(access.Admits("GET /", req));
  EXPECT_FALSE(access.Admits("GET /api/state", req));
  // A request without a route name is treated as closed.
  EXPECT_FALSE(access.Admits(std::nullopt, req));
  httplib::Response res;
  ASSERT_EQ(access.Login(req, res, "pw").kind, web::Access::LoginResult::Kind::Ok);
  std::smatch m;
  std::string cookie = res.get_header_value("Set-Cookie");
  // The match points into the cookie string, which therefore has to be a named variable that
  // outlives the uses of m below.
  ASSERT_TRUE(std::regex_search(cookie, m, std::regex("^rux_session=([0-9a-f]{64})")));
  // The cookie among others, or in a second Cookie header, as proxies may send it.
  for (const httplib::Headers& headers :
       {httplib::Headers{{"Cookie", "a=1;rux_session=" + m[1].str() + "; b=2"}},
        httplib::Headers{{"Cookie", "rux_session=junk"}, {"Cookie", "rux_session=" + m[1].str()}}}) {
    EXPECT_TRUE(access.Admits("GET /api/state", requestFrom("127.0.0.1", headers)));
  }
  // The cookie's name must match as a whole; a plain search for the text would find it inside this
  // longer name.
  EXPECT_FALSE(access.Admits("GET /api/state", requestFrom("127.0.0.1", {{"Cookie", "xrux_session=" + m[1].str()}})));
  web::Access open({});
  EXPECT_TRUE(open.Admits(std::nullopt, req)) << "no password, no gate";
}

}  // namespace
