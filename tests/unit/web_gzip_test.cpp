// The gzip encoding of answers and streams: a stream's pieces, compressed by
// compressors that every stream shares, decode one by one into exactly what
// was written and end as one valid gzip member.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "web/http/gzip.h"

namespace {

// A gzip reader fed piece by piece, as a browser decodes a stream.
class Gunzip {
 public:
  Gunzip() { EXPECT_EQ(inflateInit2(&z_, 15 + 16), Z_OK); }
  ~Gunzip() { inflateEnd(&z_); }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // All that the piece decodes to at once.
  std::string Feed(std::string_view piece) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    char buf[16384];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      status_ = inflate(&z_, Z_SYNC_FLUSH);
      out.append(buf, sizeof buf - z_.avail_out);
    } while (status_ == Z_OK && (z_.avail_in > 0 || z_.avail_out == 0));
    return out;
  }
  // The member ended and its check value and length were right.
  bool Ended() const { return status_ == Z_STREAM_END; }
  bool Broken() const { return status_ != Z_OK && status_ != Z_STREAM_END && status_ != Z_BUF_ERROR; }

 private:
  z_stream z_{};
  int status_ = Z_OK;
};

// A state document's shape: 64 records that differ in a few values.
std::string document(int level) {
  std::string out = "data: {\"type\":\"state\",\"data\":{\"units\":[";
  for (int i = 0; i < 64; ++i) {
    out += "{\"address\":" + std::to_string(i) + ",\"name\":\"Светильник в коридоре " + std::to_string(i) +
           "\",\"level\":" + std::to_string(i == 5 ? level : i * 3 % 255) +
           ",\"groups\":[1,4,9],\"present\":true,\"lamp_failure\":false,\"type\":\"LED\"},";
  }
  while (out.size() < 26000) out += "{\"switch\":" + std::to_string(out.size()) + ",\"mode\":\"кнопка\"},";
  return out + "]}}\n\n";
}

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string job(int step) {
  return "data: {\"type\":\"job\",\"data\":{\"done\":" + std::to_string(step) + ",\"total\":64,\"step\":\"Светильник " +
         std::to_string(step + 1) + "\"}}\n\n";
}

TEST(GzipStream, EachPieceDecodesAtOnceAndTheEndClosesOneMember) {
  const std::vector<std::string> pieces = {
      job(0),      document(1),
      document(2), "",
      job(1),      noise(40000, 1),  // longer than all a stream keeps
      document(3), std::string(70000, 'x'),
      job(2),
  };
  web::GzipStream g;
  Gunzip reader;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(reader.Feed(g.Write(pieces[i])), pieces[i]) << i;
    ASSERT_FALSE(reader.Broken()) << i;
    EXPECT_FALSE(reader.Ended()) << i;
  }
  EXPECT_EQ(reader.Feed(g.Finish(": bye\n\n")), ": bye\n\n");
  EXPECT_TRUE(reader.Ended());
  EXPECT_EQ(g.Write("more"), "") << "nothing after the end";
}

TEST(GzipStream, APieceIsCompressedAgainstTheBytesBeforeIt) {
  web::GzipStream g;
  const std::size_t first = g.Write(document(1)).size();
  const std::size_t again = g.Write(document(2)).size();
  EXPECT_LT(again * 5, first) << "a document like the one before costs a few bytes: " << again << " vs " << first;
  const std::size_t step = g.Write(job(7)).size();
  const std::size_t next = g.Write(job(8)).size();
  EXPECT_LT(next, job(8).size() / 3) << "a message like one shortly before: " << next << " vs " << step;
}

TEST(GzipStream, StreamsOnManyThreadsShareTheCompressors) {
  std::vector<std::jthread> streams;
  std::vector<int> wrong(16, 0);
  for (int t = 0; t < 16; ++t) {
    streams.emplace_back([t, &wrong] {
      web::GzipStream g;
      Gunzip reader;
      for (int i = 0; i < 40; ++i) {
        std::string piece = i % 10 == 0 ? document(t * 100 + i) : job(t * 100 + i);
        if (reader.Feed(g.Write(piece)) != piece) ++wrong[t];
      }
      reader.Feed(g.Finish());
      if (!reader.Ended()) ++wrong[t];
    });
  }
  streams.clear();
  EXPECT_EQ(wrong, std::vector<int>(16, 0));
}

TEST(Gzip, AWholeBodyIsOneMember) {
  for (const std::string& body : {std::string(), std::string("{}"), document(9), noise(100000, 2)}) {
    Gunzip reader;
    EXPECT_EQ(reader.Feed(web::Gzip(body)), body) << body.size();
    EXPECT_TRUE(reader.Ended()) << body.size();
  }
}

}  // namespace
