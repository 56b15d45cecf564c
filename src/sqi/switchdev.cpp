// Operations on the controller's inputs: input mode, wall-switch bindings
// and the return to discrete-input mode.
#include <array>

#include "sqi/checks.h"
#include "sqi/client.h"
#include "sqi/protocol.h"

namespace sqi {
namespace {

constexpr auto kTimeout = 3s;
constexpr int kChannels = 5;                // TRIAC and PWM channels
constexpr std::uint8_t kDaliTxChannel = 0;  // PWM channel 1: transmit line of the bus

// Channels count from 0 here but from 1 in the messages: group channel 16 is refused as group 17
// of 1..16. The channel is unsigned, so only the upper bound needs a test.
util::Status checkBinding(int input, std::uint8_t object, std::uint8_t channel) {
  TRY(detail::checkPort(input));
  if (input == kDaliInput) return util::Fail("вход 16 занят линией RX шины DALI — кнопку на него повесить нельзя");
  switch (object) {
    case kObjTriac:
    case kObjPwm:
      if (channel >= kChannels) return util::Fail(fmt::format("канал {} вне диапазона 1..{}", channel + 1, kChannels));
      // Applies to PWM alone; TRIAC channel 0 passes.
      if (object == kObjPwm && channel == kDaliTxChannel) return util::Fail("ШИМ-канал 1 занят линией TX шины DALI");
      return {};
    case kObjUnit:
      if (channel >= kUnits) {
        return util::Fail(fmt::format("светильник {} вне диапазона 1..{}", channel + 1, kUnits));
      }
      return {};
    case kObjGroup:
      if (channel >= kGroups) {
        return util::Fail(fmt::format("группа {} вне диапазона 1..{}", channel + 1, kGroups));
      }
      return {};
    default: return util::Fail(fmt::format("неизвестный объект управления {}", object));
  }
}

}  // namespace

util::Result<std::uint8_t> Client::PortMode(int input) {
  TRY(detail::checkPort(input));
  const std::array<std::uint8_t, 1> payload = {static_cast<std::uint8_t>(input)};
  // The 2 goes with the index 1 read below: the reply must hold two bytes for that access, so
  // change them together.
  TRY_ASSIGN(Frame f, get(kCmdPortMode, payload, kTimeout, 2));
  return f.Data()[1];
}

util::Result<Client::SwitchBinding> Client::GetSwitchBinding(int input) {
  TRY(detail::checkPort(input));
  const std::array<std::uint8_t, 1> payload = {static_cast<std::uint8_t>(input)};
  // Three bytes are asked for because d[0] to d[2] are read below without a further length check.
  TRY_ASSIGN(Frame f, get(kCmdSwitchBinding, payload, kTimeout, 3));
  auto d = f.Data();
  return SwitchBinding{d[0], d[1], d[2]};
}

util::Status Client::SetSwitchBinding(int input, std::uint8_t object, std::uint8_t channel) {
  // Must come before the cast to one byte, which would turn input 256 into 0 and so address a
  // different input.
  TRY(checkBinding(input, object, channel));
  const std::array<std::uint8_t, 3> payload = {static_cast<std::uint8_t>(input), object, channel};
  return set(kCmdSwitchBinding, payload, kTimeout);
}

util::Status Client::SetPortDiscrete(int input) {
  TRY(detail::checkPort(input));
  // In discrete mode the input no longer receives the bus: the bus goes down.
  if (input == kDaliInput) return util::Fail("вход 16 занят линией RX шины DALI — в дискретный режим его не перевести");
  // Only the first byte depends on the input; the other six are the same for every input.
  const std::array<std::uint8_t, 7> payload = {static_cast<std::uint8_t>(input), 0x00, 0x03, 0x00, 0x32, 0x00, 0x00};
  return set(kCmdPortDiscrete, payload, kTimeout);
}

}  // namespace sqi
