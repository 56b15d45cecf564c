// The HTTP service against clients that send anything: requests with
// broken framing, oversized bodies, foreign host names, and peers that
// hold many connections while another client wants an answer. Raw
// sockets on loopback, so nothing smooths the bytes on the way.
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/loopback_conn.h"
#include "util/password.h"
#include "web/http/request_head.h"
#include "web/http/respond.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using webtest::Config;
using webtest::Offline;
using webtest::Service;

// One client connection from a chosen loopback source address.
class Raw {
 public:
  // Failure to connect is only remembered, not raised. With a negative descriptor Send() returns
  // false, and poll skips it, so Receive() runs to its time limit and returns nothing.
  explicit Raw(int port, const char* from = "127.0.0.1") {
    fd_ = testkit::ConnectFrom(port, from);
    ok_ = fd_ >= 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
  // after another connection got it.
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return ok_; }
  // False means that the peer stopped taking bytes before the end. Callers that send a request
  // meant to be refused ignore the result, because the server may answer and close while the rest
  // is still on its way.
  bool Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the server already ended would raise SIGPIPE
      // and kill the whole test process. The call may also take only part of the bytes, hence the
      // loop.
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What arrives until the server closes the connection, or within `wait`.
  std::string Receive(std::chrono::milliseconds wait = 5s) {
    std::string got;
    // The end time is fixed once, so bytes that trickle in do not extend the wait. Once closed_ is
    // set, later calls skip the loop and return an empty string at once.
    auto end = std::chrono::steady_clock::now() + wait;
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[8192];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value a reset. Both count as the server ending the
      // connection, since a server that closes with unread input may well cause a reset.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the server ended the connection, looking for at most `wait`.
  bool ClosedByServer(std::chrono::milliseconds wait = 5s) {
    // The bytes read here are thrown away. A test that needs the answer calls Receive() first and
    // asks this afterwards; if that call already saw the end, the result comes without waiting.
    Receive(wait);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
};

// Counts status lines, so an interim "100 Continue" counts as one answer too. The text is matched
// anywhere, also inside a body.
int countAnswers(const std::string& got) {
  int n = 0;
  for (auto pos = got.find("HTTP/1.1 "); pos != std::string::npos; pos = got.find("HTTP/1.1 ", pos + 1)) ++n;
  return n;
}

// The size line is hexadecimal: for 65536 bytes it reads "10000", then come 65536 spaces and the
// closing line end.
std::string chunkOf(std::size_t size) { return fmt::format("{:x}\r\n{}\r\n", size, std::string(size, ' ')); }

TEST(WebHostile, BadRequestsAreRefusedAndTheirConnectionClosed) {
  Config config = Offline();
  Service svc(config);
  const std::string cancel = "POST /api/job/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string chunkedOverLimit = cancel + "Transfer-Encoding: chunked\r\n\r\n";
  // With a limit of 1 MiB the loop runs 17 times, which makes 1114112 bytes, one chunk more than
  // fits. No zero-size chunk ends the body, so the refusal has to come from the running total and
  // not from a finished body.
  for (std::size_t sent = 0; sent <= web::kMaxBody; sent += 65536) chunkedOverLimit += chunkOf(65536);
  // Some rows depend on exact numbers. 18446744073709551616 is 2^64, one more than 64 bits hold;
  // arithmetic that wraps would read it as 0, yet the answer has to be 413. The cross-site row
  // declares 100 body bytes, but only the 44 bytes of the following request arrive, so the 403
  // cannot have waited for the body. The NUL row passes an explicit length because a string built
  // from the bare literal would stop at the NUL.
  struct Case {
    std::string rule;
    std::string request;  // a second request follows it on the same connection
    int status;
  } cases[] = {
      {"length not a decimal", cancel + "Content-Length: -1\r\n\r\n", 400},
      {"two different lengths", cancel + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"length and coding", cancel + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400},
      {"coding other than chunked", cancel + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunk size not hex", cancel + "Transfer-Encoding: chunked\r\n\r\n-5\r\n", 400},
      {"chunk without its line end", cancel + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}0\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET /api/state HTTP/1.1\r\n\r\n", 400},
      {"malformed Host", "GET /api/state HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"space before the colon", "GET /api/state HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 400},
      {"line without a colon", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nnonsense\r\n\r\n", 400},
      {"NUL in a header", std::string("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\0b\r\n\r\n", 50), 400},
      {"folded line", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\r\n b\r\n\r\n", 400},
      {"request line too long", "GET /" + std::string(web::kMaxLine, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"head too large", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(web::kMaxHead, 'a') + "\r\n\r\n",
       431},
      {"declared body over 1 MiB", cancel + "Content-Length: 18446744073709551616\r\n\r\n", 413},
      {"chunked body over 1 MiB", chunkedOverLimit, 413},
      {"method the router does not know", "TRACE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405},
      {"cross-site, before the body", cancel + "Origin: http://evil.example\r\nContent-Length: 100\r\n\r\n", 403},
      {"foreign host name", "POST /api/job/cancel HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"foreign host name for the stream", "GET /api/stream HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    // A new connection per row, since a refusal is expected to end the one it came on.
    Raw conn(svc.port);
    ASSERT_TRUE(conn.Connected()) << c.rule;
    // A second request behind the bad one must never run.
    conn.Send(c.request + "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string got = conn.Receive();
    EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << c.rule << ": " << got.substr(0, 200);
    // One status line for two requests sent: the second was not answered, either as a request of
    // its own or as leftover body bytes of the first.
    EXPECT_EQ(countAnswers(got), 1) << c.rule;
    EXPECT_TRUE(conn.ClosedByServer()) << c.rule;
  }
}

// The head of an answer and what follows it.
std::pair<std::string, std::string> splitAnswer(const std::string& got) {
  // The blank line stays with the head, so a search for "\r\nName: value\r\n" also finds the last
  // header. Without a blank line the whole text counts as the head and the body is empty.
  auto end = got.find("\r\n\r\n");
  if (end == std::string::npos) return {got, ""};
  return {got.substr(0, end + 4), got.substr(end + 4)};
}

// Runs 24 targets with three methods under three setups. The second setup proves the order of
// checks: a well-formed /api/state gets 401 there, while a malformed target has to get 400, so the
// target is judged before the session.
TEST(WebHostile, TargetsThatAreNoPlainPathAre400BeforeAnyRoute) {
  const std::string password = "Свет-2026";
  struct Setup {
    std::string name;
    std::string passwordHash;
    bool session;
  } setups[] = {
      {"no password", "", false},
      {"password, no session", *util::HashPassword(password, {1, 8192}), false},
      {"password and a session", *util::HashPassword(password, {1, 8192}), true},
  };
  const std::vector<std::string> malformed = {
      "?/api/state",
      "?\?/api/state",
      "/api/state#",
      "/api/log#",
      "?/api/log?n=5",
      "?/api/stream",
      "/api/stream#",
      "/api/stream?gzip#x",
      "/#",
      "?",
      "#x",
      "*",
      "api/state",
      "http://evil.example/api/state",
      "http://127.0.0.1:1/api/state",
      "https://127.0.0.1/api/state",
      "/api/%zz",
      "/api/log?n=%",
      "/api/../api/state",
      "/api/%2e%2e/api/state",
      "/js/../api/state",
      "/%2e/api/state",
      "/api/state%00",
      "/api/log?n=1#",
  };
  for (const auto& setup : setups) {
    Config config = Offline();
    config.passwordHash = setup.passwordHash;
    Service svc(config);
    std::string cookie;
    if (setup.session) {
      auto in = svc.Http().Post("/api/login", nlohmann::json{{"password", password}}.dump(), "application/json");
      ASSERT_TRUE(in && in->status == 200) << setup.name;
      // Only the name=value pair before the first semicolon goes back to the server; attributes
      // such as Path are meant for the client. The stored text is a whole header line with its
      // line end, so the setups without a session can leave it empty.
      auto set = in->get_header_value("Set-Cookie");
      cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    }
    // The answer, once the server closed the connection.
    auto ask = [&](const std::string& method, const std::string& target, const std::string& more) {
      Raw conn(svc.port);
      // `cookie` and `more` are each empty or complete header lines, so the last "\r\n" of the
      // format is the blank line that ends the head.
      conn.Send(fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}{}\r\n", method, target, cookie, more));
      std::string got = conn.Receive();
      EXPECT_TRUE(conn.ClosedByServer()) << method << " " << target;
      return got;
    };
    for (const auto& target : malformed) {
      for (const std::string method : {"GET", "HEAD", "POST"}) {
        std::string label = setup.name + ": " + method + " " + target;
        // The request offers gzip, but the body is parsed below just as it arrived, so the test
        // also requires that a refusal is not compressed.
        auto [head, body] = splitAnswer(ask(method, target, "Accept-Encoding: gzip\r\n"));
        EXPECT_TRUE(head.starts_with("HTTP/1.1 400 ")) << label << ": " << head;
        EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << label;
        if (method == "HEAD") {
          EXPECT_EQ(body, "") << label;
        } else {
          // With `false` as the third argument the parser returns a discarded value instead of
          // throwing, and contains() is false on that. A body that is not JSON thus fails this
          // check with its label and does not end the test.
          EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("error")) << label << ": " << body;
        }
      }
    }
    // Odd spellings of a path are that path, judged and served as it.
    const std::string state = setup.passwordHash.empty() || setup.session ? "HTTP/1.1 200 " : "HTTP/1.1 401 ";
    // What counts is where the path ends and what it decodes to. "/?/api/state" is the path "/"
    // with a query, so the page answers even without a session. "%2F" and "%73" are decoded before
    // routing, but a doubled slash is not folded into one and gets 404. "..app.js" merely begins
    // with dots and is no parent step, hence 404 and not 400.
    struct Spelling {
      std::string target, status;
      bool page = false;  // the page itself answers
    } spellings[] = {
        {"http://127.0.0.1/api/state", state},  // the absolute form with the Host header's authority
        {"HTTP://127.0.0.1?n=1", "HTTP/1.1 200 ", true},
        {"/api/%73tate", state},
        {"/api%2Fstate", state},
        {"//api/state", "HTTP/1.1 404 "},
        {"/?/api/state", "HTTP/1.1 200 ", true},
        {"/js/..app.js", "HTTP/1.1 404 "},
    };
    // These requests are well formed, so the server has no reason of its own to close. They ask
    // for it, because ask() expects the connection to end.
    for (const auto& [target, status, page] : spellings) {
      std::string got = ask("GET", target, "Connection: close\r\n");
      EXPECT_TRUE(got.starts_with(status)) << setup.name << ": " << target << ": " << got.substr(0, 200);
      EXPECT_EQ(splitAnswer(got).second.starts_with("<!DOCTYPE html>"), page) << setup.name << ": " << target;
    }
  }
}

TEST(WebHostile, ForeignHostNamesAreRefusedWithHowToAllowThem) {
  Config config = Offline();
  // The mixed case is deliberate: further down the same name is sent as "lights.example." and must
  // pass, so neither letter case nor a final dot may matter.
  config.http.allowHosts = {"Lights.Example"};
  Service svc(config);
  auto http = svc.Http();
  auto refused = http.Post("/api/job/cancel", {{"Host", "evil.example:8912"}}, "", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto text = nlohmann::json::parse(refused->body)["error"].get<std::string>();
  EXPECT_NE(text.find("evil.example"), std::string::npos) << text;
  EXPECT_NE(text.find("-allow-host evil.example"), std::string::npos) << text;
  // Reading goes through the guard as well: a page on a rebound name could read names and traffic.
  for (std::string path : {"/api/state", "/api/log", "/api/log?n=5", "/api/stream"}) {
    for (std::string method : {"GET", "HEAD"}) {
      httplib::Request req;
      req.method = method;
      req.path = path;
      req.headers = {{"Host", "evil.example"}};
      auto res = http.send(req);
      ASSERT_TRUE(res) << method << " " << path;
      EXPECT_EQ(res->status, 403) << method << " " << path;
    }
  }
  // The page and its files open under any name, as the browser needs them to show the refusal.
  for (std::string path : {"/", "/js/app.js", "/style.css"}) {
    auto res = http.Get(path, {{"Host", "evil.example"}});
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
  // 404 and not 403: the missing file went through the page route, which does not look at the host
  // name.
  EXPECT_EQ(http.Get("/missing.png", {{"Host", "evil.example"}})->status, 404);

  // One byte is held back so the array stays terminated, as gethostname need not write the final
  // zero when it cuts a long name.
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
  for (std::string host : {std::string("127.0.0.1:8912"), std::string("[::1]:8912"), std::string("LOCALHOST"),
                           std::string(own), std::string(own) + ".local", std::string("lights.example.")}) {
    auto res = http.Post("/api/job/cancel", {{"Host", host}}, "", "application/json");
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 409) << host;  // past the guard: nothing to cancel
    auto state = http.Get("/api/state", {{"Host", host}});
    ASSERT_TRUE(state) << host;
    EXPECT_EQ(state->status, 200) << host;
  }
}

TEST(WebHostile, WellFramedBodiesKeepTheConnection) {
  Service svc(Offline());
  Raw conn(svc.port);
  ASSERT_TRUE(conn.Connected());
  // The chunks carry "{" and "}", which together make the body "{}". The chunk extension and the
  // trailer have to be read past; if either were left in the stream, the request behind it would
  // start in the wrong place.
  std::string chunked =
      "POST /api/job/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\n\r\n1;ext=1\r\n{\r\n1\r\n}\r\n0\r\nX-Trailer: 1\r\n\r\n";
  // A list of equal lengths counts as that one length, unlike the differing 2 and 3 that are
  // refused above.
  std::string sized = "POST /api/job/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2, 2\r\n\r\n{}";
  ASSERT_TRUE(conn.Send(chunked + sized));
  std::string got;
  // Receive() returns after 100 ms with whatever came, perhaps part of an answer, so the pieces
  // are gathered across the tries. The connection is meant to stay open, so waiting for its end
  // would not work here.
  ASSERT_TRUE(testkit::WaitUntil([&] {
    got += conn.Receive(100ms);
    return countAnswers(got) == 3;  // 100 Continue and two answers
  })) << got;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 409 ")) << got;
  EXPECT_FALSE(conn.ClosedByServer(100ms));
}

TEST(WebHostile, APeerHoldingConnectionsCannotLockOthersOut) {
  Config config = Offline();
  config.http.maxConnections = 16;
  config.http.maxPerPeer = 6;
  Service svc(config);
  // The probe comes from an address of its own, so the cap of the holding peer does not touch it.
  // It asks the server to close, so that its place is free again before the next stage counts
  // connections.
  auto served = [&] {
    Raw other(svc.port, "127.0.0.2");
    other.Send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string got = other.Receive();
    return other.ClosedByServer() && got.starts_with("HTTP/1.1 200 ");
  };

  // One peer: two event streams (served, so never reclaimed), then ten idle
  // connections and five that send their head slowly.
  std::vector<std::unique_ptr<webtest::StreamReader>> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(std::make_unique<webtest::StreamReader>(svc.port));
    // Waiting for the headers makes sure both streams are being served before the flood begins;
    // until then they would be connections like the others.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !streams.back()->Headers().empty(); }));
  }
  std::vector<std::unique_ptr<Raw>> idle, slow;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Raw>(svc.port));
  for (int i = 0; i < 5; ++i) {
    slow.push_back(std::make_unique<Raw>(svc.port));
    slow.back()->Send("GET / HTTP/1.1\r\n");
  }
  ASSERT_TRUE(served());
  // The peer kept its cap of six: the streams and the four newest; the
  // older ones gave way, oldest first.
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->ClosedByServer()) << i;
  // The peer opened 17 connections against a cap of 6, so 11 have to go: the ten idle ones and
  // this one.
  EXPECT_TRUE(slow[0]->ClosedByServer());
  for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_FALSE(slow[i]->ClosedByServer(50ms)) << i;

  // Two more peers fill the service: the oldest idle connections of any
  // peer give way, the streams stay.
  std::vector<std::unique_ptr<Raw>> others;
  // Each of the two peers stays exactly at the cap of 6, so only the total limit is at work in
  // this stage.
  for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 6; ++i) others.push_back(std::make_unique<Raw>(svc.port, from));
  }
  ASSERT_TRUE(served());
  // The first peer's 6 and the 12 new ones make 18, and the probe is the 19th. With room for 16,
  // three give way: slow[1], slow[2] and slow[3], the oldest that are not streams.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(slow[i]->ClosedByServer()) << i;
  EXPECT_FALSE(slow[4]->ClosedByServer(50ms));
  for (auto& s : streams) EXPECT_FALSE(s->Ended());
}

// A raw event stream from the given address, once its first state arrived.
std::unique_ptr<Raw> openStream(int port, const char* from) {
  auto r = std::make_unique<Raw>(port, from);
  r->Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string got;
  bool streaming = testkit::WaitUntil([&] {
    // The marker may be split over two reads, so the search runs over everything gathered so far.
    // If it does not come in time, the caller gets null and the connection is closed.
    got += r->Receive(20ms);
    return got.find("data: ") != std::string::npos;
  });
  return streaming ? std::move(r) : nullptr;
}

// The answer to a fresh GET /api/state from the address.
std::string stateFrom(int port, const char* from) {
  Raw r(port, from);
  // Asking for the close lets Receive() return when the answer is complete and not only after its
  // full wait.
  r.Send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return r.Receive();
}

void expectNoRoom(const std::string& got) {
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503 ")) << got.substr(0, 200);
  EXPECT_NE(got.find("\r\nRetry-After: 1\r\n"), std::string::npos) << got;
  // If there is no blank line, find() gives npos, and adding 4 wraps around to 3. The minimum
  // keeps the start within a shorter text, so substr() does not throw and the comparison below
  // simply fails.
  auto body = got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4));
  EXPECT_EQ(nlohmann::json::parse(body, nullptr, false),
            (nlohmann::json{{"error", "сервер занят: нет свободных соединений, повторите запрос"}}));
}

TEST(WebHostile, ANewStreamOfAPeerAtItsCapTakesTheOldestStreamsPlace) {
  Config config = Offline();
  config.http.maxPerPeer = 3;
  // With an hour between keep-alives, none is written during the test, so what happens to the
  // streams comes from the connection limits alone.
  config.options.keepAlivePeriod = 1h;
  Service svc(config);
  std::vector<std::unique_ptr<Raw>> streams;
  // The fourth stream is one over the cap of 3, yet it must open. A plain request in the same
  // position is refused below, so the outcome depends on what is asked for.
  for (int i = 0; i < 4; ++i) {
    streams.push_back(openStream(svc.port, "127.0.0.1"));
    ASSERT_NE(streams.back(), nullptr) << i;
  }
  EXPECT_TRUE(streams[0]->ClosedByServer());
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(streams[i]->ClosedByServer(50ms)) << i;
  EXPECT_TRUE(testkit::WaitUntil([&] { return svc.server->live().openStreams() == 3; }));
  // Anything else of that peer finds no room, and is told so.
  expectNoRoom(stateFrom(svc.port, "127.0.0.1"));
  EXPECT_TRUE(stateFrom(svc.port, "127.0.0.2").starts_with("HTTP/1.1 200 "));
}

TEST(WebHostile, AConnectionWithoutRoomIsAnswered503) {
  Config config = Offline();
  config.http.maxConnections = 2;
  config.options.keepAlivePeriod = 1h;
  Service svc(config);
  auto a = openStream(svc.port, "127.0.0.2");
  // The streams come from two addresses, so it is the total of 2 that is used up and not one
  // peer's cap.
  auto b = openStream(svc.port, "127.0.0.3");
  ASSERT_TRUE(a && b);
  expectNoRoom(stateFrom(svc.port, "127.0.0.1"));
  // A stream whose peer left frees its place at once, with no write to find it out.
  a.reset();
  // The server learns of the closed stream in its own time, so the request is repeated, on a new
  // connection for each try, until one finds room.
  EXPECT_TRUE(testkit::WaitUntil([&] { return stateFrom(svc.port, "127.0.0.1").starts_with("HTTP/1.1 200 "); }));
}

TEST(WebHostile, SlowBodiesAre408AndCountAsIdle) {
  const std::string cancel = "POST /api/job/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Only the head is built here. The callers append as many body bytes as the case wants, often
  // fewer than declared.
  auto sized = [&](std::size_t length) { return cancel + fmt::format("Content-Length: {}\r\n\r\n", length); };
  struct Case {
    std::string rule;
    std::string first, rest;  // sent 400 ms apart
    int status;
  };
  auto check = [&](const web::HttpOptions& http, const std::vector<Case>& cases) {
    Config config = Offline();
    config.http = http;
    Service svc(config);
    for (const auto& c : cases) {
      Raw conn(svc.port);
      ASSERT_TRUE(conn.Send(c.first)) << c.rule;
      // This read is also the pause between the two parts. It ends sooner if the server closes the
      // connection first.
      std::string got = conn.Receive(400ms);
      if (!c.rest.empty()) conn.Send(c.rest);
      got += conn.Receive();
      EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << c.rule << ": " << got.substr(0, 200);
    }
  };
  // An hour stands for "not in this test". Setting one of the two limits to an hour leaves the
  // other as the only one that can cause a 408.
  auto deadlines = [](std::chrono::milliseconds stall, std::chrono::milliseconds base) {
    web::HttpOptions o;
    o.bodyStallTimeout = stall;
    o.bodyTimeout = base;
    o.bodyTimePer64KiB = 1h;
    return o;
  };
  check(deadlines(100ms, 1h), {{"body stalls", sized(50) + "{\"a\":", "", 408},
                               {"chunked body stalls", cancel + "Transfer-Encoding: chunked\r\n\r\n5\r\n{", "", 408}});
  // The stall limit is out of the way here, and the base of 300 ms is shorter than the 400 ms
  // pause. The 2-byte body earns no extra time and gets 408. The other one declares 65536 bytes,
  // sent as 1000 and 64536, which adds one hour, so it outlives the pause and reaches the route,
  // which answers 409.
  check(deadlines(1h, 300ms),
        // Nothing more comes: a late end would race the server's start of the deadline.
        {{"small body late", sized(2) + "{", "", 408},
         {"64 KiB more, an hour more", sized(65536) + std::string(1000, ' '), std::string(64536, ' '), 409}});

  // Two connections stuck in their body; a third of the peer takes the older one's place.
  Config config = Offline();
  config.http.maxPerPeer = 2;
  Service svc(config);
  Raw older(svc.port), newer(svc.port);
  older.Send(sized(10) + "{");
  newer.Send(sized(10) + "{");
  // Both have sent 1 of 10 body bytes. This look shows that the older one is still open before the
  // third connection arrives, so its later end is due to that one.
  ASSERT_FALSE(older.ClosedByServer(100ms));
  EXPECT_TRUE(stateFrom(svc.port, "127.0.0.1").starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(older.ClosedByServer());
  EXPECT_FALSE(newer.ClosedByServer(50ms));
}

}  // namespace
