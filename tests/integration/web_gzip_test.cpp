// gzip-encoded answers: the page's files, the state and the log go out
// gzip-encoded when the request asks for it and byte for byte plain when it
// does not; the event stream is one gzip member whose every message can be
// decoded as soon as it arrives.
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Offline;
using webtest::Service;
using webtest::StreamReader;

// What a gzip member's bytes so far decode to, and whether its end has come.
struct Inflated {
  std::string text;
  bool ended = false;  // the last block and the trailer arrived and check out
  bool broken = false;
};

Inflated gunzip(std::string_view bytes) {
  Inflated out;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    out.broken = true;
    return out;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  char buf[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    status = inflate(&z, Z_SYNC_FLUSH);
    out.text.append(buf, sizeof buf - z.avail_out);
  }
  out.ended = status == Z_STREAM_END;
  // Z_BUF_ERROR: all that came is decoded, the rest has not come yet.
  out.broken = status != Z_STREAM_END && status != Z_BUF_ERROR;
  inflateEnd(&z);
  return out;
}

TEST(WebGzip, AnswersAreGzipWhenAskedAndPlainOtherwise) {
  Service svc(Offline());
  for (int i = 0; i < 10; ++i) svc.cli->Info("Строка журнала для сжатия");
  auto http = svc.Http();
  http.set_decompress(false);
  struct Ask {
    std::string acceptEncoding;
    bool gzip;
  };
  const std::vector<Ask> asks = {
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"*", true},
      {"gzip;q=0, br", false},
      {"deflate, br", false},
      {"*;q=0", false},
      {"identity", false},
      {"x-gzip", true},
  };
  for (std::string path : {"/api/state", "/api/log", "/", "/js/app.js", "/style.css"}) {
    auto plain = http.Get(path);
    ASSERT_TRUE(plain) << path;
    ASSERT_EQ(plain->status, 200) << path;
    ASSERT_FALSE(plain->has_header("Content-Encoding")) << path;
    for (const auto& ask : asks) {
      SCOPED_TRACE(path + " with Accept-Encoding: " + ask.acceptEncoding);
      auto res = http.Get(path, {{"Accept-Encoding", ask.acceptEncoding}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->get_header_value("Content-Type"), plain->get_header_value("Content-Type"));
      EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
      if (!ask.gzip) {
        EXPECT_FALSE(res->has_header("Content-Encoding"));
        EXPECT_EQ(res->body, plain->body);
        continue;
      }
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
      auto decoded = gunzip(res->body);
      EXPECT_TRUE(decoded.ended);
      EXPECT_EQ(decoded.text, plain->body);
      EXPECT_LT(res->body.size(), plain->body.size());
    }
  }
}

TEST(WebGzip, StreamMessagesDecodeAsSoonAsTheyAreSent) {
  Config c = Offline();
  c.options.keepAlivePeriod = 1h;  // nothing but the messages the test causes
  Service svc(c);
  StreamReader r(svc.port, {"Accept-Encoding: gzip"});
  auto decoded = [&] { return gunzip(r.Body()); };
  auto messages = [&] {
    std::vector<nlohmann::json> out;
    std::string text = decoded().text;
    for (std::size_t pos = 0; (pos = text.find("data: ", pos)) != std::string::npos;) {
      auto end = text.find("\n\n", pos);
      if (end == std::string::npos) break;
      out.push_back(nlohmann::json::parse(text.substr(pos + 6, end - pos - 6)));
      pos = end + 2;
    }
    return out;
  };

  // The first state is readable while nothing else has been sent after it.
  ASSERT_TRUE(WaitUntil([&] { return messages().size() == 1; }));
  EXPECT_NE(r.Headers().find("Content-Encoding: gzip\r\n"), std::string::npos) << r.Headers();
  EXPECT_NE(r.Headers().find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos);
  EXPECT_FALSE(decoded().broken);
  EXPECT_EQ(messages()[0]["type"], "state");
  std::size_t firstBytes = r.Body().size();
  std::size_t firstText = decoded().text.size();

  // One unit changes: the next state document differs from the first in one value.
  svc.server->live().liveModel().setUnitLevel(5, 77);
  svc.server->live().markDirty();
  ASSERT_TRUE(WaitUntil([&] { return messages().size() == 2; }));
  EXPECT_EQ(messages()[1]["data"]["units"][5]["level"], 77);
  // Compressed against the first, it takes far fewer bytes than on its own.
  std::string second = decoded().text.substr(firstText);
  uLongf alone = compressBound(second.size());
  std::string scratch(alone, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(scratch.data()), &alone, reinterpret_cast<const Bytef*>(second.data()),
                      second.size(), 6),
            Z_OK);
  EXPECT_LT(r.Body().size() - firstBytes, alone / 2) << second.size();

  svc.cli->Info("Сообщение после изменения");
  ASSERT_TRUE(WaitUntil([&] {
    auto m = messages();
    return std::any_of(m.begin(), m.end(), [](const nlohmann::json& j) {
      return j["type"] == "log" && j["data"]["text"] == "Сообщение после изменения";
    });
  }));
  EXPECT_FALSE(decoded().ended);

  // The stream's end closes the gzip member.
  svc.http->Shutdown(5s);
  ASSERT_TRUE(WaitUntil([&] { return r.Ended(); }));
  EXPECT_TRUE(decoded().ended);
}

}  // namespace
