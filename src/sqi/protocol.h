// What the controller's protocol fixes: how many units, groups and inputs it
// addresses, which input carries the DALI bus, the command numbers, the
// input modes, the control objects of a switch binding and the error
// numbers the system acts on. The link, the model and the settings records
// all use these names. Constants only, so that a module can count with them
// without linking the link.
#pragma once

#include <cstdint>

namespace sqi {

inline constexpr int kUnits = 64;
inline constexpr int kGroups = 16;
inline constexpr int kInputs = 35;
inline constexpr int kDaliInput = 15;      // input 16 carries the bus receive line
inline constexpr int kMaxLevel = 254;      // the highest arc level a unit takes
inline constexpr int kDefaultPort = 1824;  // the controller's TCP port when none is given

// Command numbers.
inline constexpr std::uint8_t kCmdPortDiscrete = 0x01;
inline constexpr std::uint8_t kCmdDaliInputMode = 0x08;
inline constexpr std::uint8_t kCmdSwitchBinding = 0x09;
inline constexpr std::uint8_t kCmdConfigID = 0x14;
inline constexpr std::uint8_t kCmdBus = 0x74;
inline constexpr std::uint8_t kCmdUnitEna = 0x75;
inline constexpr std::uint8_t kCmdUnitLevel = 0x76;
inline constexpr std::uint8_t kCmdAddToGroup = 0x77;
inline constexpr std::uint8_t kCmdRemoveFromGroup = 0x78;
inline constexpr std::uint8_t kCmdUnitGroups = 0x79;
inline constexpr std::uint8_t kCmdGroupEna = 0x7A;
inline constexpr std::uint8_t kCmdGroupLevel = 0x7B;
inline constexpr std::uint8_t kCmdUnitRealLevel = 0x7C;
inline constexpr std::uint8_t kCmdUnitRealOn = 0x7D;
inline constexpr std::uint8_t kCmdGroupRealLevel = 0x7E;
inline constexpr std::uint8_t kCmdGroupRealOn = 0x7F;
inline constexpr std::uint8_t kCmdPortMode = 0xF6;
inline constexpr std::uint8_t kCmdSerial = 0xFB;
inline constexpr std::uint8_t kCmdFirmware = 0xFD;
inline constexpr std::uint8_t kCmdUptime = 0xFE;
// The DALI commands: the controller refuses them while the bus is down.
inline constexpr std::uint8_t kCmdDaliFirst = kCmdBus;
inline constexpr std::uint8_t kCmdDaliLast = kCmdGroupRealOn;

// Input modes reported by kCmdPortMode.
inline constexpr std::uint8_t kModeDiscrete = 0;
inline constexpr std::uint8_t kModeDS18B20 = 1;
inline constexpr std::uint8_t kModeIButton = 2;
inline constexpr std::uint8_t kModeDHT = 3;
inline constexpr std::uint8_t kModeAnalog = 4;
inline constexpr std::uint8_t kModeDali = 8;
inline constexpr std::uint8_t kModeSwitch = 9;

// Control objects of a switch binding; the channel counts within the object.
inline constexpr std::uint8_t kObjTriac = 0;
inline constexpr std::uint8_t kObjPwm = 1;
inline constexpr std::uint8_t kObjUnit = 2;
inline constexpr std::uint8_t kObjGroup = 3;

// Controller error numbers the system treats specially.
inline constexpr std::uint8_t kErrBusDown = 0x46;
inline constexpr std::uint8_t kErrNoAnswer = 0xF1;
inline constexpr std::uint8_t kErrMixed = 0xF2;

}  // namespace sqi
