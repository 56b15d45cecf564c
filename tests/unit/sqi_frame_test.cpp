/*
 * Checks the path from raw bytes to frames and back. Encode builds a frame, extract looks for one
 * at the front of a buffer and says how many bytes to drop, and FrameReader repeats that over a
 * stream arriving in pieces. The rule throughout is that damaged input costs as few bytes as
 * possible and an incomplete frame costs none. Two known frames serve as the base, and most
 * damaged inputs are copies of them with bytes changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "sqi/frame.h"
#include "sqi/frame_reader.h"

namespace {

// Taking int avoids a cast at every call; values are cut to their low eight bits.
sqi::Bytes bytes(std::initializer_list<int> v) {
  sqi::Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// Layout: start byte 0x7E, version, flag, four ID bytes, two length bytes, command, payload, two
// CRC bytes, with the high byte first. The length counts command plus payload, so a frame takes 11
// + length bytes: 12 here and 14 for kSet.
const sqi::Bytes kGet = bytes({0x7E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xFE, 0x0E, 0x9D});
const sqi::Bytes kSet = bytes({0x7E, 0x02, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x08, 0x0F, 0x01, 0xE7, 0x7B});

}  // namespace

TEST(Crc, CheckValue) {
  std::string_view digits = "123456789";
  // 0x29B1 is the published check value of CRC-16 with polynomial 0x1021 and initial value 0xFFFF,
  // so it pins down the variant without relying on Encode.
  EXPECT_EQ(sqi::CRC({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0x29B1);
}

TEST(Frame, ExampleFramesEncodeAndDecode) {
  EXPECT_EQ(sqi::Encode(sqi::kFlagGet, 2, 0xFE, {}), kGet);
  EXPECT_EQ(sqi::Encode(sqi::kFlagSet, 3, 0x08, bytes({0x0F, 0x01})), kSet);

  for (const auto& raw : {kGet, kSet}) {
    auto r = sqi::extract(raw);
    ASSERT_EQ(r.status, sqi::ExtractStatus::Ok);
    EXPECT_EQ(r.consumed, raw.size());
    // Raw keeps the complete frame including start byte and CRC.
    EXPECT_EQ(r.frame.Raw, raw);
  }
  auto r = sqi::extract(kSet);
  EXPECT_EQ(r.frame.Flag, 1);
  EXPECT_EQ(r.frame.ID, 3u);
  EXPECT_EQ(r.frame.Cmd, 0x08);
  EXPECT_EQ(r.frame.Payload, bytes({0x0F, 0x01}));
}

TEST(Frame, ChecksumZeroAcceptedOtherWrongChecksumCostsOneByte) {
  sqi::Bytes noCrc = kSet;
  // Bytes 12 and 13 are the CRC of the 14-byte kSet. Zero in both means that no checksum was
  // supplied.
  noCrc[12] = noCrc[13] = 0;
  EXPECT_EQ(sqi::extract(noCrc).status, sqi::ExtractStatus::Ok);
  sqi::Bytes bad = kSet;
  bad[13] ^= 1;
  auto r = sqi::extract(bad);
  EXPECT_EQ(r.status, sqi::ExtractStatus::Garbage);
  // Just the start byte is given up, so a genuine frame beginning inside the damaged one can still
  // be found.
  EXPECT_EQ(r.consumed, 1u);
  sqi::Bytes otherVersion = kGet;
  otherVersion[1] = 0x05;
  // The changed version byte would spoil the checksum, so the CRC is zeroed to test the version
  // alone.
  otherVersion[10] = otherVersion[11] = 0;
  EXPECT_EQ(sqi::extract(otherVersion).status, sqi::ExtractStatus::Ok);
}

TEST(Frame, ResynchronisationCases) {
  sqi::Bytes lead = bytes({0x01, 0x02, 0x03});
  lead.insert(lead.end(), kGet.begin(), kGet.end());
  auto r = sqi::extract(lead);
  EXPECT_EQ(r.status, sqi::ExtractStatus::Garbage);
  // Bytes before the first start byte go in one step, leaving the frame at the front for the next
  // call.
  EXPECT_EQ(r.consumed, 3u);

  EXPECT_EQ(sqi::extract({}).status, sqi::ExtractStatus::NeedMore);
  auto none = sqi::extract(bytes({1, 2, 3, 4}));
  EXPECT_EQ(none.status, sqi::ExtractStatus::Garbage);
  EXPECT_EQ(none.consumed, 4u);
  // Every proper prefix of a frame asks for more and consumes nothing, so the caller must keep
  // those bytes and append to them.
  for (std::size_t n = 1; n < kSet.size(); ++n) {
    auto p = sqi::extract(std::span(kSet).first(n));
    EXPECT_EQ(p.status, sqi::ExtractStatus::NeedMore) << n;
    EXPECT_EQ(p.consumed, 0u);
  }
  // These lengths lie just outside the valid range of 1 to 512. They are rejected at once, without
  // waiting for 513 bytes that may never come.
  for (int len : {0, 513}) {
    sqi::Bytes b = kGet;
    b[7] = static_cast<std::uint8_t>(len >> 8);
    b[8] = static_cast<std::uint8_t>(len);
    auto g = sqi::extract(b);
    EXPECT_EQ(g.status, sqi::ExtractStatus::Garbage) << len;
    EXPECT_EQ(g.consumed, 1u);
  }
  // 511 payload bytes plus the command make 512, the largest length. Filling them with 0x7E shows
  // that a start byte inside a frame is ordinary data.
  sqi::Bytes payload(511, 0x7E);
  auto big = sqi::Encode(sqi::kFlagEvent, 9, 0x76, payload);
  auto d = sqi::extract(big);
  ASSERT_EQ(d.status, sqi::ExtractStatus::Ok);
  EXPECT_EQ(d.frame.Payload, payload);
}

TEST(Frame, Accessors) {
  sqi::Frame f;
  f.Payload = bytes({0xFE, 0xF1});
  EXPECT_TRUE(f.IsErr());
  EXPECT_EQ(f.ErrNum(), 0xF1);
  // Data() leaves out the first payload byte, the status, and is empty when nothing follows it.
  EXPECT_EQ(sqi::Bytes(f.Data().begin(), f.Data().end()), bytes({0xF1}));
  f.Payload = bytes({0x00});
  EXPECT_FALSE(f.IsErr());
  EXPECT_EQ(f.ErrNum(), 0);
  EXPECT_TRUE(f.Data().empty());
  f.Payload.clear();
  EXPECT_FALSE(f.IsErr());
  EXPECT_TRUE(f.Data().empty());
  EXPECT_EQ(sqi::Hex(bytes({0x7E, 0x02})), "7E 02");
  EXPECT_EQ(sqi::FlagName(2), "EVENT");
  EXPECT_EQ(sqi::FlagName(7), "0x07");
}

// Under AddressSanitizer every buffer below is allocated to its exact size,
// so a read past its end fails the run.
TEST(Frame, ExtractStaysInsideArbitraryBytes) {
  // A fixed seed makes each run use the same bytes, so a failure can be repeated. The top byte is
  // taken because the low bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (int round = 0; round < 2000; ++round) {
    sqi::Bytes buf(static_cast<std::size_t>(next()) % 64 + 1);
    // Start bytes are made frequent, about one in four, as purely random data would seldom get
    // past the search for one.
    for (auto& b : buf) b = (next() % 4 == 0) ? 0x7E : next();
    // Every other round, buffers of ten bytes or more get a length that matches their size: 20
    // bytes give 20 - 11 = 9. At 10 bytes the subtraction wraps and the cast leaves 255, a frame
    // longer than the buffer.
    if (buf.size() > 9 && round % 2 == 0) buf[7] = 0, buf[8] = static_cast<std::uint8_t>(buf.size() - 11);
    std::size_t offset = 0;
    while (offset < buf.size()) {
      auto r = sqi::extract(std::span(buf).subspan(offset));
      if (r.status == sqi::ExtractStatus::NeedMore) break;
      // Progress on each step is what ends this loop, and the upper bound keeps offset inside the
      // buffer.
      ASSERT_GT(r.consumed, 0u);
      ASSERT_LE(r.consumed, buf.size() - offset);
      offset += r.consumed;
    }
  }
}

// The frames a reader passes on do not depend on how reads cut the stream;
// noise and a frame with a bad checksum in between cost only themselves.
TEST(FrameReader, SameFramesWhateverTheReadSizes) {
  const sqi::Bytes broken = [] {
    sqi::Bytes b = kSet;
    // The last CRC byte turns from 0x7B into 0x84. The checksum is wrong but not zero, so it does
    // not pass as absent.
    b.back() ^= 0xFF;
    return b;
  }();
  sqi::Bytes stream = bytes({0x01, 0x02, 0x03});
  for (const auto* part : {&kGet, &broken, &kSet, &kGet}) stream.insert(stream.end(), part->begin(), part->end());
  const std::size_t unfinished = 5;
  // 3 + 12 + 14 + 14 + 12 = 55 bytes, less the 12 of the last frame plus 5 of them, leaves 48.
  stream.resize(stream.size() - kGet.size() + unfinished);  // the last frame has not all arrived

  // Piece sizes run from single bytes to the whole stream at once, so each possible cut inside a
  // frame occurs.
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    sqi::FrameReader reader;
    std::vector<sqi::Bytes> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      auto read = std::span(stream).subspan(at, std::min(piece, stream.size() - at));
      reader.Feed(read, [&](sqi::Frame f) { got.push_back(f.Raw); });
    }
    EXPECT_EQ(got, (std::vector<sqi::Bytes>{kGet, kSet}));
    // What remains is exactly the start of the last frame; noise and the broken frame have left
    // the buffer.
    EXPECT_EQ(reader.Pending(), unfinished);
  }
}
