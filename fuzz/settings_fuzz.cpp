// The settings file decoder over arbitrary text. Whatever it accepts must
// survive a save and a second open unchanged, or names would drift with
// every start of the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/config_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  store::Config cfg;
  if (!store::detail::DecodeConfig(text, cfg)) return 0;
  const std::string saved = store::detail::EncodeConfig(cfg);
  store::Config again;
  if (!store::detail::DecodeConfig(saved, again)) __builtin_trap();
  if (store::detail::EncodeConfig(again) != saved) __builtin_trap();
  return 0;
}
