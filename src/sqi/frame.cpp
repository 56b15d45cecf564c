/*
 * Builds the bytes of an outgoing frame and cuts incoming frames out of a byte stream. The decoder
 * judges only the front of the caller's buffer and keeps nothing between calls: the caller drops
 * the consumed bytes and calls again until it is told to read more.
 */
#include "sqi/frame.h"

#include <fmt/format.h>

#include <algorithm>

namespace sqi {
namespace {

// Neither this nor be32 checks bounds; extract compares the buffer size first.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

}  // namespace

Bytes Encode(std::uint8_t flag, std::uint32_t id, std::uint8_t cmd, std::span<const std::uint8_t> payload) {
  // The length field counts the command byte too: a 2-byte payload gives len 3 and a 14-byte
  // frame.
  const std::size_t len = payload.size() + 1;
  Bytes out;
  out.reserve(len + kFrameOverhead);
  out.push_back(kStartByte);
  out.push_back(kVersion);
  out.push_back(flag);
  out.push_back(static_cast<std::uint8_t>(id >> 24));
  out.push_back(static_cast<std::uint8_t>(id >> 16));
  out.push_back(static_cast<std::uint8_t>(id >> 8));
  out.push_back(static_cast<std::uint8_t>(id));
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len));
  out.push_back(cmd);
  out.insert(out.end(), payload.begin(), payload.end());
  // Must run before the checksum is appended, and skips the start byte.
  std::uint16_t crc = CRC(std::span<const std::uint8_t>(out).subspan(1));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc));
  return out;
}

ExtractResult extract(std::span<const std::uint8_t> buf) {
  if (buf.empty()) return {ExtractStatus::NeedMore, 0, {}};
  auto start = std::find(buf.begin(), buf.end(), kStartByte);
  if (start == buf.end()) return {ExtractStatus::Garbage, buf.size(), {}};
  if (start != buf.begin()) return {ExtractStatus::Garbage, static_cast<std::size_t>(start - buf.begin()), {}};
  if (buf.size() < kHeaderSize) return {ExtractStatus::NeedMore, 0, {}};
  const std::size_t len = be16(buf, 7);
  // Only the false start byte is dropped, because a real frame may begin within the bytes after
  // it.
  if (len == 0 || len > kMaxLen) return {ExtractStatus::Garbage, 1, {}};
  const std::size_t total = len + kFrameOverhead;
  if (buf.size() < total) return {ExtractStatus::NeedMore, 0, {}};
  // The checksum covers total - 3 bytes, leaving out the start byte and itself: 11 bytes of a
  // 14-byte frame.
  const std::uint16_t sent = be16(buf, total - 2);
  // A zero checksum marks a frame sent without one.
  if (sent != 0 && sent != CRC(buf.subspan(1, total - 3))) return {ExtractStatus::Garbage, 1, {}};
  Frame f;
  f.Flag = buf[2];
  f.ID = be32(buf, 3);
  f.Cmd = buf[9];
  // With len 1 both ends coincide and the payload is empty.
  f.Payload.assign(buf.begin() + 10, buf.begin() + static_cast<std::ptrdiff_t>(total - 2));
  f.Raw.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(total));
  return {ExtractStatus::Ok, total, std::move(f)};
}

std::string FlagName(std::uint8_t flag) {
  switch (flag) {
    case kFlagGet: return "GET";
    case kFlagSet: return "SET";
    case kFlagEvent: return "EVENT";
    default: return fmt::format("0x{:02X}", flag);
  }
}

}  // namespace sqi
