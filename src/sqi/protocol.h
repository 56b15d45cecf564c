// What the controller's protocol fixes: how many units, groups and inputs it
// addresses, and which input carries the DALI bus. The link, the model and
// the settings records all count with these.
#pragma once

namespace sqi {

inline constexpr int kUnits = 64;
inline constexpr int kGroups = 16;
inline constexpr int kInputs = 35;
inline constexpr int kDaliInput = 15;  // input 16 carries the bus receive line

}  // namespace sqi
