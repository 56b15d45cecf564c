// Operations on the controller's inputs: input mode, wall-switch bindings
// and the return to discrete-input mode.
#include <array>

#include "sqi/checks.h"
#include "sqi/client.h"

namespace sqi {
namespace {

constexpr std::uint8_t kCmdPortDiscrete = 0x01;
constexpr std::uint8_t kCmdSwitchBinding = 0x09;
constexpr std::uint8_t kCmdPortMode = 0xF6;
constexpr auto kTimeout = 3s;

constexpr int kDaliRxInput = 15;  // input 16: receive line of the DALI bus
constexpr int kChannels = 5;      // TRIAC and PWM channels
constexpr std::uint8_t kObjTriac = 0;
constexpr std::uint8_t kObjPwm = 1;
constexpr std::uint8_t kObjUnit = 2;
constexpr std::uint8_t kObjGroup = 3;
constexpr std::uint8_t kDaliTxChannel = 0;  // PWM channel 1: transmit line of the bus

util::Status checkBinding(int input, std::uint8_t object, std::uint8_t channel) {
  TRY(detail::checkPort(input));
  if (input == kDaliRxInput) return util::Fail("вход 16 занят линией RX шины DALI — кнопку на него повесить нельзя");
  switch (object) {
    case kObjTriac:
    case kObjPwm:
      if (channel >= kChannels) return util::Fail(fmt::format("канал {} вне диапазона 1..{}", channel + 1, kChannels));
      if (object == kObjPwm && channel == kDaliTxChannel) return util::Fail("ШИМ-канал 1 занят линией TX шины DALI");
      return {};
    case kObjUnit:
      if (channel >= detail::kUnits) {
        return util::Fail(fmt::format("светильник {} вне диапазона 1..{}", channel + 1, detail::kUnits));
      }
      return {};
    case kObjGroup:
      if (channel >= detail::kGroups) {
        return util::Fail(fmt::format("группа {} вне диапазона 1..{}", channel + 1, detail::kGroups));
      }
      return {};
    default:
      return util::Fail(fmt::format("неизвестный объект управления {}", object));
  }
}

}  // namespace

util::Result<std::uint8_t> Client::PortMode(int input) {
  TRY(detail::checkPort(input));
  const std::array<std::uint8_t, 1> payload = {static_cast<std::uint8_t>(input)};
  TRY_ASSIGN(Frame f, get(kCmdPortMode, payload, kTimeout, 2));
  return f.Data()[1];
}

util::Result<Client::SwitchBinding> Client::GetSwitchBinding(int input) {
  TRY(detail::checkPort(input));
  const std::array<std::uint8_t, 1> payload = {static_cast<std::uint8_t>(input)};
  TRY_ASSIGN(Frame f, get(kCmdSwitchBinding, payload, kTimeout, 3));
  auto d = f.Data();
  return SwitchBinding{d[0], d[1], d[2]};
}

util::Status Client::SetSwitchBinding(int input, std::uint8_t object, std::uint8_t channel) {
  TRY(checkBinding(input, object, channel));
  const std::array<std::uint8_t, 3> payload = {static_cast<std::uint8_t>(input), object, channel};
  return set(kCmdSwitchBinding, payload, kTimeout);
}

util::Status Client::SetPortDiscrete(int input) {
  TRY(detail::checkPort(input));
  const std::array<std::uint8_t, 7> payload = {static_cast<std::uint8_t>(input), 0x00, 0x03, 0x00, 0x32, 0x00, 0x00};
  return set(kCmdPortDiscrete, payload, kTimeout);
}

}  // namespace sqi
