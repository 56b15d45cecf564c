// What the controller's protocol fixes: how many units, groups and inputs it
// addresses, and which input carries the DALI bus. The link, the model and
// the settings records all count with these.
#pragma once

#include <cstdint>

namespace sqi {

inline constexpr int kUnits = 64;
inline constexpr int kGroups = 16;
inline constexpr int kInputs = 35;
inline constexpr int kDaliInput = 15;  // input 16 carries the bus receive line

// Input modes as the controller reports them.
inline constexpr std::uint8_t kModeDiscrete = 0;
inline constexpr std::uint8_t kModeSwitch = 9;

}  // namespace sqi
