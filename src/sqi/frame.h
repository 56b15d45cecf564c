// The controller's binary frame: 7E, version 02, flag, 32-bit id, 16-bit
// len (cmd + payload), cmd, payload, CRC-16/CCITT-FALSE over everything
// between the start byte and the checksum. Big-endian throughout. The codec
// is pure and bounds-checks every read; the link never touches offsets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/text.h"

namespace sqi {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kStartByte = 0x7E;
inline constexpr std::uint8_t kVersion = 0x02;
inline constexpr std::uint8_t kFlagGet = 0;
inline constexpr std::uint8_t kFlagSet = 1;
inline constexpr std::uint8_t kFlagEvent = 2;
inline constexpr std::uint8_t kStatusRefused = 0xFE;
inline constexpr std::size_t kHeaderSize = 9;      // start .. len
inline constexpr std::size_t kFrameOverhead = 11;  // header + crc; frame = len + 11
inline constexpr std::size_t kMaxLen = 512;        // cmd + 511 payload bytes
inline constexpr std::size_t kMaxFrameSize = kMaxLen + kFrameOverhead;
static_assert(kMaxFrameSize == 523);

struct Frame {
  std::uint8_t Flag = 0;
  std::uint32_t ID = 0;
  std::uint8_t Cmd = 0;
  Bytes Payload;
  Bytes Raw;  // the whole frame, start byte to checksum

  // A refusal: payload starts with status 0xFE.
  bool IsErr() const { return !Payload.empty() && Payload[0] == kStatusRefused; }
  std::uint8_t ErrNum() const { return Payload.size() >= 2 ? Payload[1] : 0; }
  // The reply data after the status byte.
  std::span<const std::uint8_t> Data() const {
    if (Payload.empty()) return {};
    return std::span<const std::uint8_t>(Payload).subspan(1);
  }
};

// What event subscribers receive.
struct EventFrame {
  std::uint8_t Cmd = 0;
  Bytes Payload;
  // When the link read it: tells a subscriber whether the event came before
  // or after a reply it has seen.
  std::chrono::steady_clock::time_point Received{};
};

std::uint16_t CRC(std::span<const std::uint8_t> bytes);

// The complete frame; callers keep the payload within 511 bytes.
Bytes Encode(std::uint8_t flag, std::uint32_t id, std::uint8_t cmd, std::span<const std::uint8_t> payload);

enum class ExtractStatus {
  Ok,
  NeedMore,  // "нужно больше данных": read more and call again
  Garbage,   // "мусор в потоке": drop `consumed` bytes and call again
};

struct ExtractResult {
  ExtractStatus status;
  std::size_t consumed;
  Frame frame;  // set when status is Ok
};

// Decodes the first frame of buf or says how much garbage to drop; never
// reads past buf.
ExtractResult extract(std::span<const std::uint8_t> buf);

// "GET", "SET", "EVENT" or 0x%02X.
std::string FlagName(std::uint8_t flag);

// Upper-case hex pairs separated by single spaces.
using util::Hex;

}  // namespace sqi
