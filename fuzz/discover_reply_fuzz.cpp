// Reply recognition over any datagram: no crash, no leak, and whatever
// parseInfo accepts is written out again and reads back to the same values,
// so the simulator's self-description and the scan agree on every member.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discover/device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto payloads = discover::DefaultPayloads();
  std::string_view datagram(reinterpret_cast<const char*>(data), size);
  discover::Device d = discover::ReadReply(datagram, payloads);
  if (d.Name().empty() || d.MACOrDash().empty() || d.Serial().empty() || d.Firmware().empty()) __builtin_trap();
  if (!d.Info) return 0;
  auto again = discover::parseInfo(discover::EncodeInfo(*d.Info, "x"));
  if (!again || !(*again == *d.Info)) __builtin_trap();
  return 0;
}
