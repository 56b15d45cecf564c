// The plan's spreadsheet reader over arbitrary bytes. Whatever plan it reads
// must be one the settings file keeps as it is, and must come back the same
// from its own export, or a plan would drift with every round through Excel.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  store::PlanImport read = store::DecodePlanCsv(bytes, {});
  auto kept = store::DecodePlan(store::EncodePlan(read.Plan, false));
  if (!kept || !(*kept == read.Plan)) __builtin_trap();
  store::PlanImport again = store::DecodePlanCsv(store::EncodePlanCsv(read.Plan), read.Plan);
  for (const auto& line : again.Lines) {
    if (!line.Ok) __builtin_trap();
  }
  if (!(again.Plan == read.Plan)) __builtin_trap();
  return 0;
}
