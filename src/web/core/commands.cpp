// The model takes a lamp command as of the moment its request went out: the
// controller sends its event of the change right after the answer, and the
// pump may read it before the caller gets the answer back; stamped later,
// that event would count as an older one and be dropped, and with it the
// read-back it asks for.
#include "web/core/commands.h"

#include <fmt/format.h>

namespace web {

namespace {

// Sends the command and, once the controller took it, records it as of the moment it went out.
template <class Send, class Record>
util::Status sendAndRecord(Send send, Record record) {
  const auto sent = model::Clock::now();
  auto done = send();
  if (done) record(sent);
  return done;
}

}  // namespace

util::Status Commands::switchUnit(int unit, bool on) {
  return sendAndRecord([&] { return link_.SetUnitEna(unit, on); },
                       [&](model::Clock::time_point sent) { model_.setUnitPower(unit, on, sent); });
}

util::Status Commands::dimUnit(int unit, int level) {
  return sendAndRecord([&] { return link_.SetUnitLevel(unit, level); },
                       [&](model::Clock::time_point sent) { model_.setUnitLevel(unit, level, sent); });
}

util::Status Commands::switchGroup(int group, bool on) {
  return sendAndRecord([&] { return link_.SetGroupEna(group, on); },
                       [&](model::Clock::time_point sent) { model_.setGroupPower(group, on, sent); });
}

util::Status Commands::dimGroup(int group, int level) {
  return sendAndRecord([&] { return link_.SetGroupLevel(group, level); },
                       [&](model::Clock::time_point sent) { model_.setGroupLevel(group, level, sent); });
}

util::Status Commands::bindSwitch(int input, std::uint8_t object, std::uint8_t channel) {
  auto bound = link_.SetSwitchBinding(input, object, channel);
  if (!bound) return bound;
  model_.setSwitch(input, sqi::kModeSwitch, true, SwitchBindingInfo{input + 1, object, channel}, true, "");
  link_.Info(fmt::format("Вход {} привязан: {}", input + 1, describeTarget(object, channel)));
  return bound;
}

util::Status Commands::releaseSwitch(int input) {
  auto discrete = link_.SetPortDiscrete(input);
  if (!discrete) return discrete;
  model_.setSwitch(input, sqi::kModeDiscrete, true, SwitchBindingInfo{}, false, "");
  link_.Info(fmt::format("Вход {} возвращён в дискретный режим", input + 1));
  return discrete;
}

util::Status Commands::bindSwitchByHand(int input, std::uint8_t object, std::uint8_t channel) {
  return settled(input, bindSwitch(input, object, channel));
}

util::Status Commands::releaseSwitchByHand(int input) { return settled(input, releaseSwitch(input)); }

util::Status Commands::settled(int input, util::Status result) {
  const std::string key = link_.Addr();
  if (result && st_.Switches(key)[input].BoundBefore >= 0) {
    st_.SetSwitchBoundBefore(key, input, -1);
    saves_.noteSave(st_.Save());
  }
  return result;
}

}  // namespace web
