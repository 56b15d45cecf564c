/*
 * Computes a bitwise CRC-16, high bit first, with polynomial 0x1021 and no final XOR; empty input
 * gives 0xFFFF.
 */
#include "sqi/frame.h"

namespace sqi {

std::uint16_t CRC(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

}  // namespace sqi
