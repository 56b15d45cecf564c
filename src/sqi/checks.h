// Argument checks of the typed controller operations. They run before
// anything is sent; the texts show numbers plus one, as people count.
// Internal to the link; pure.
#pragma once

#include <fmt/format.h>

#include "sqi/protocol.h"
#include "util/error.h"

namespace sqi::detail {

using sqi::kGroups;
using sqi::kInputs;
using sqi::kUnits;

inline util::Status checkUnit(int unit) {
  if (unit < 0 || unit >= kUnits)
    return util::Fail(fmt::format("номер светильника {} вне диапазона 1..{}", unit + 1, kUnits));
  return {};
}

inline util::Status checkGroup(int group) {
  if (group < 0 || group >= kGroups)
    return util::Fail(fmt::format("номер группы {} вне диапазона 1..{}", group + 1, kGroups));
  return {};
}

inline util::Status checkPort(int input) {
  if (input < 0 || input >= kInputs) return util::Fail(fmt::format("вход {} вне диапазона 1..{}", input + 1, kInputs));
  return {};
}

}  // namespace sqi::detail
