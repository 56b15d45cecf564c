// The one reading of a request target: which forms are taken, what path and
// query they give, and which are refused before any route is chosen.
#include <gtest/gtest.h>

#include "web/http/request_target.h"

namespace {

// Percent sequences are decoded in both path and query, but "+" becomes a space only in the query.
// Paths are not tidied: a double or trailing slash stays. Names such as ".hidden" and "..x" pass
// because only a whole segment of "." or ".." is refused.
TEST(RequestTarget, ReadsThePathAndQueryOfTheFormsItTakes) {
  struct Case {
    // The Host header's value, which matters for targets that carry their own host. It is compared
    // without regard to case, so "Lights.Local" matches "lights.local". Such a target with no path
    // gives "/".
    std::string method, target, host;
    // path is decoded and rawPath is as sent: "/api%2Fstate" gives "/api/state" and
    // "/api%2Fstate".
    std::string path, rawPath;
    // A multimap, so a repeated name keeps both values. Only the first "?" splits the target, an
    // empty piece between two "&" is skipped, and a name without "=" gets an empty value.
    httplib::Params query;
  } cases[] = {
      {"GET", "/", "", "/", "/", {}},
      {"GET", "/api/state", "127.0.0.1", "/api/state", "/api/state", {}},
      {"GET", "/api/log?n=5", "", "/api/log", "/api/log", {{"n", "5"}}},
      {"GET", "/api/log?n=+5&&x", "", "/api/log", "/api/log", {{"n", " 5"}, {"x", ""}}},
      {"GET", "/api/log?n=%2B5&n=6", "", "/api/log", "/api/log", {{"n", "+5"}, {"n", "6"}}},
      {"GET", "/api/log?a=b?c=d", "", "/api/log", "/api/log", {{"a", "b?c=d"}}},
      {"GET", "/api/log?", "", "/api/log", "/api/log", {}},
      {"GET", "/api/%73tate", "", "/api/state", "/api/%73tate", {}},
      {"GET", "/api%2Fstate", "", "/api/state", "/api%2Fstate", {}},
      {"GET", "/a+b", "", "/a+b", "/a+b", {}},
      {"GET", "//api/state", "", "//api/state", "//api/state", {}},
      {"GET", "/api/state/", "", "/api/state/", "/api/state/", {}},
      {"GET", "/.hidden/..x", "", "/.hidden/..x", "/.hidden/..x", {}},
      {"OPTIONS", "*", "", "*", "*", {}},
      {"GET", "http://127.0.0.1:8912/api/log?n=1", "127.0.0.1:8912", "/api/log", "/api/log", {{"n", "1"}}},
      {"GET", "HTTP://Lights.Local", "lights.local", "/", "/", {}},
      {"GET", "http://[::1]?n=2", "[::1]", "/", "/", {{"n", "2"}}},
  };
  for (const auto& c : cases) {
    auto got = web::ParseRequestTarget(c.method, c.target, c.host);
    // A failed parse has to end the test here, because the lines below read through got, which
    // then holds no value.
    ASSERT_TRUE(got) << c.target << ": " << got.error().text;
    EXPECT_EQ(got->path, c.path) << c.target;
    EXPECT_EQ(got->rawPath, c.rawPath) << c.target;
    EXPECT_EQ(got->query, c.query) << c.target;
  }
}

// Dot segments and control characters are looked for after decoding, so "%2e%2E" is refused like
// ".." and "%0d%0a" like a real line break. Dot segments are refused, not resolved, even where the
// result would be a valid path.
TEST(RequestTarget, RefusesEveryOtherFormWith400) {
  struct Case {
    std::string method, target, host, text;
  } cases[] = {
      {"GET", "?/api/state", "", "адрес запроса должен начинаться с \"/\""},
      {"GET", "?\?/api/state", "", "адрес запроса должен начинаться с \"/\""},
      {"GET", "?", "", "адрес запроса должен начинаться с \"/\""},
      {"GET", "api/state", "", "адрес запроса должен начинаться с \"/\""},
      {"GET", "*", "", "адрес запроса должен начинаться с \"/\""},
      {"POST", "*", "", "адрес запроса должен начинаться с \"/\""},
      {"OPTIONS", "*?x", "", "адрес запроса должен начинаться с \"/\""},
      {"GET", "#x", "", "адрес запроса не может содержать фрагмент \"#\""},
      {"GET", "/api/state#", "", "адрес запроса не может содержать фрагмент \"#\""},
      {"GET", "/api/log?n=5#top", "", "адрес запроса не может содержать фрагмент \"#\""},
      {"GET", "/%23", "", ""},  // an encoded "#" is a character of the path
      {"GET", "/a%2", "", "неверная %-последовательность в адресе запроса"},
      {"GET", "/a%zz", "", "неверная %-последовательность в адресе запроса"},
      {"GET", "/a%u0041", "", "неверная %-последовательность в адресе запроса"},
      {"GET", "/api/log?n=%", "", "неверная %-последовательность в параметрах запроса"},
      {"GET", "/api/log?%G1=1", "", "неверная %-последовательность в параметрах запроса"},
      {"GET", "/api/../api/state", "", "недопустимый адрес запроса"},
      {"GET", "/api/./state", "", "недопустимый адрес запроса"},
      {"GET", "/api/%2e%2E/api/state", "", "недопустимый адрес запроса"},
      {"GET", "/..", "", "недопустимый адрес запроса"},
      {"GET", "/api/state%00", "", "недопустимый адрес запроса"},
      {"GET", "/api/state%0d%0aX:1", "", "недопустимый адрес запроса"},
      {"GET", "/%7F", "", "недопустимый адрес запроса"},
      {"GET", "http://evil.example/api/state", "127.0.0.1", "адрес в строке запроса не совпадает с заголовком Host"},
      {"GET", "http://127.0.0.1/api/state", "", "адрес в строке запроса не совпадает с заголовком Host"},
      {"GET", "http://user@127.0.0.1/api/state", "127.0.0.1", "адрес в строке запроса не совпадает с заголовком Host"},
      {"GET", "https://127.0.0.1/api/state", "127.0.0.1", "адрес запроса должен начинаться с \"/\""},
      {"GET", "127.0.0.1:8912", "127.0.0.1:8912", "адрес запроса должен начинаться с \"/\""},
  };
  for (const auto& c : cases) {
    auto got = web::ParseRequestTarget(c.method, c.target, c.host);
    // This branch serves the "/%23" row, which sits among the refusals to show the difference
    // between a literal "#" and an encoded one.
    if (c.text.empty()) {
      EXPECT_TRUE(got) << c.target;
      continue;
    }
    // Prints the path that was read by mistake. The test must stop here, as got holds no error to
    // look at when parsing succeeded.
    ASSERT_FALSE(got) << c.target << " read as " << got->path;
    EXPECT_EQ(got.error().status, 400) << c.target;
    // The exact text is compared, not just the status, since each refusal has status 400 and only
    // the text tells which rule was applied.
    EXPECT_EQ(got.error().text, c.text) << c.target;
  }
}

TEST(RequestTarget, InstallsItsReadingOverTheLibrarys) {
  auto target = web::ParseRequestTarget("GET", "/api/log?n=5", "");
  ASSERT_TRUE(target);
  httplib::Request req;
  req.path = "/api/state";
  // Stands for what the library has already parsed. Installing must replace it whole: if the
  // parameters were merged, "x" or the old "n" of 1 would remain beside the new 5.
  req.params = {{"n", "1"}, {"x", "2"}};
  web::InstallTarget(req, *target);
  EXPECT_EQ(req.path, "/api/log");
  EXPECT_EQ(req.params, (httplib::Params{{"n", "5"}}));
}

}  // namespace
