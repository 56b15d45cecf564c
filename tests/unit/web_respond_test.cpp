// How handlers read requests and write answers: the path index, strict
// body decoding, the JSON answer forms and the cross-site test.
#include <gtest/gtest.h>

#include "web/http/respond.h"

namespace {

// A connection for requests that need one but do not use it. A default stop_token has no stop
// state, so Done() never reports a stop.
class NoConnection final : public web::Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return true; }
};

// The defaults are what a handler sees for a field the body leaves out, which is why "{}" and
// "null" are accepted below.
struct PowerBody {
  bool on = false;
  int level = 0;
};

// readJSON gets only the request and the struct, so it finds this decoder by the type of its
// argument; it has to stay in PowerBody's namespace. TRY returns on the first failure, so a bad
// "on" leaves "level" unread.
util::Status decodeBody(const nlohmann::json& j, PowerBody& b) {
  TRY(util::ReadBool(j, "on", b.on));
  return util::ReadInt(j, "level", b.level);
}

// One leading "+" is taken, but spaces, a second sign and trailing characters are not. "-1" is a
// readable number and gets the range error, while a number of twenty digits overflows and is
// reported as malformed, not as out of range.
TEST(Idx, ParsesTheWildcardWithinItsLimit) {
  struct Case {
    std::string text;
    int limit;
    std::string result;  // the index, or the error text
  } cases[] = {
      {"0", 64, "0"},
      {"63", 64, "63"},
      {"+5", 64, "5"},
      {"64", 64, "номер 64 вне диапазона 0..63"},
      {"-1", 16, "номер -1 вне диапазона 0..15"},
      {"abc", 64, "неверный номер в адресе запроса"},
      {"", 64, "неверный номер в адресе запроса"},
      {"5x", 64, "неверный номер в адресе запроса"},
      {" 5", 64, "неверный номер в адресе запроса"},
      {"+-5", 64, "неверный номер в адресе запроса"},
      {"99999999999999999999", 64, "неверный номер в адресе запроса"},
  };
  httplib::Request http;
  NoConnection conn;
  for (const auto& c : cases) {
    // The middle field is the text matched by the route's wildcard, which idx() parses; the HTTP
    // request itself stays empty.
    web::Request r{http, c.text, conn};
    auto got = web::idx(r, "n", c.limit);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().Message(), c.result) << c.text;
  }
}

// Unknown keys are ignored, but a wrong type is an error: "yes" is no bool and 1.5 is not cut down
// to 1. The last row is one byte over the limit and must fail because of its size, not because
// blanks are no JSON.
TEST(ReadJSON, DecodesStrictlyAndNamesTheFailure) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"on":true,"level":5})", ""},
      {R"({"on":true,"extra":[1,2]})", ""},
      {R"({})", ""},
      {"null", ""},
      {"", "не удалось разобрать тело запроса: "},
      {"{", "не удалось разобрать тело запроса: "},
      {R"({"on":"yes"})", "не удалось разобрать тело запроса: "},
      {R"({"level":1.5})", "не удалось разобрать тело запроса: "},
      {R"([true])", "не удалось разобрать тело запроса: "},
      {std::string(web::kMaxBody + 1, ' '), "не удалось разобрать тело запроса: тело запроса больше 1 МиБ"},
  };
  NoConnection conn;
  for (const auto& c : cases) {
    httplib::Request http;
    http.body = c.body;
    web::Request r{http, {}, conn};
    PowerBody b;
    auto st = web::readJSON(r, b);
    if (c.error.empty()) {
      // The message is built only if the check fails, so error() is not called on a successful
      // status.
      EXPECT_TRUE(st) << c.body << ": " << st.error().Message();
    } else {
      // Cut to 40 characters, or the oversized body would put more than a megabyte into the test
      // output.
      ASSERT_FALSE(st) << c.body.substr(0, 40);
      EXPECT_TRUE(st.error().Message().starts_with(c.error)) << st.error().Message();
      // The common prefix alone is not enough: some detail has to follow it, so the message must
      // be longer than the prefix.
      EXPECT_GT(st.error().Message().size(), std::string("не удалось разобрать тело запроса: ").size());
    }
  }
  // The table only shows that a body is accepted; this one shows that the values reach the struct.
  httplib::Request http;
  http.body = R"({"on":true,"level":200})";
  web::Request r{http, {}, conn};
  PowerBody b;
  ASSERT_TRUE(web::readJSON(r, b));
  EXPECT_TRUE(b.on);
  EXPECT_EQ(b.level, 200);
}

TEST(Answers, JsonBodiesEndWithNewline) {
  httplib::Response ok;
  web::WriteOk(ok);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  EXPECT_EQ(ok.get_header_value("Content-Type"), "application/json; charset=utf-8");

  httplib::Response sorted;
  // "ok" is given first but "addr" is written first, since nlohmann::json keeps object keys
  // sorted. The output thus does not depend on the order of insertion.
  web::writeJSON(sorted, nlohmann::json{{"ok", true}, {"addr", "10.0.0.5:1824"}});
  EXPECT_EQ(sorted.body, "{\"addr\":\"10.0.0.5:1824\",\"ok\":true}\n");

  httplib::Response failed;
  web::fail(failed, 502, "{}", "ПЛК <не> ответил & всё");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, "{\"error\":\"ПЛК \\u003cне\\u003e ответил \\u0026 всё\"}\n");
}

// Sec-Fetch-Site decides when present, so "same-origin" wins over a foreign Origin. Otherwise
// Origin is compared with Host, ignoring case and taking 80 as the port of a plain http origin. A
// request with neither header is not cross-site, which lets non-browser clients through.
TEST(CrossSite, OnlyBrowsersMarkingAnotherSiteAreSuspect) {
  struct Case {
    httplib::Headers headers;
    bool cross;
  } cases[] = {
      {{}, false},
      {{{"Host", "10.0.0.5:8912"}}, false},
      {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://other:1"}}, false},
      {{{"Sec-Fetch-Site", "none"}}, false},
      {{{"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Sec-Fetch-Site", "same-site"}}, true},
      {{{"Origin", "http://10.0.0.5:8912"}, {"Host", "10.0.0.5:8912"}}, false},
      {{{"Origin", "http://10.0.0.5"}, {"Host", "10.0.0.5:80"}}, false},
      {{{"Origin", "http://Kitchen.Local:8912"}, {"Host", "kitchen.local:8912"}}, false},
      {{{"Origin", "http://[fe80::1]:8912"}, {"Host", "[fe80::1]:8912"}}, false},
      {{{"Origin", "http://10.0.0.5:8913"}, {"Host", "10.0.0.5:8912"}}, true},
      {{{"Origin", "http://evil.example"}, {"Host", "10.0.0.5:8912"}}, true},
      {{{"Origin", "null"}, {"Host", "10.0.0.5:8912"}}, true},
      {{{"Origin", "http://10.0.0.5:8912"}}, true},  // no Host to compare with
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.headers = c.headers;
    std::string what;
    // The rows have no names, so the headers are joined into one text that identifies the failing
    // case.
    for (const auto& [k, v] : c.headers) what += k + ": " + v + "; ";
    EXPECT_EQ(web::CrossSite(req), c.cross) << what;
  }
}

}  // namespace
