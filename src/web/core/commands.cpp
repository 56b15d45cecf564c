// The model takes a lamp command as of the moment its request went out: the
// controller sends its event of the change right after the answer, and the
// pump may read it before the caller gets the answer back; stamped later,
// that event would count as an older one and be dropped, and with it the
// read-back it asks for.
#include "web/core/commands.h"

#include <fmt/format.h>

namespace web {

util::Status Commands::switchUnit(int unit, bool on) {
  auto sent = model::clock::now();
  auto done = link_.SetUnitEna(unit, on);
  if (done) model_.setUnitPower(unit, on, sent);
  return done;
}

util::Status Commands::dimUnit(int unit, int level) {
  auto sent = model::clock::now();
  auto done = link_.SetUnitLevel(unit, level);
  if (done) model_.setUnitLevel(unit, level, sent);
  return done;
}

util::Status Commands::switchGroup(int group, bool on) {
  auto sent = model::clock::now();
  auto done = link_.SetGroupEna(group, on);
  if (done) model_.setGroupPower(group, on, sent);
  return done;
}

util::Status Commands::dimGroup(int group, int level) {
  auto sent = model::clock::now();
  auto done = link_.SetGroupLevel(group, level);
  if (done) model_.setGroupLevel(group, level, sent);
  return done;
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

}  // namespace web
