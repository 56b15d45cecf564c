// Switching and dimming units and groups, and binding wall switches. The
// model takes a lamp command as of the moment its request went out: the
// controller sends its event of the change right after the answer, and the
// pump may read it before the caller gets the answer back; stamped later,
// that event would count as an older one and be dropped, and with it the
// read-back it asks for.
#include <fmt/format.h>

#include "web/core/core.h"

namespace web {

util::Status Core::switchUnit(int unit, bool on) {
  auto sent = model::clock::now();
  auto done = cli_->SetUnitEna(unit, on);
  if (done) model_.setUnitPower(unit, on, sent);
  return done;
}

util::Status Core::dimUnit(int unit, int level) {
  auto sent = model::clock::now();
  auto done = cli_->SetUnitLevel(unit, level);
  if (done) model_.setUnitLevel(unit, level, sent);
  return done;
}

util::Status Core::switchGroup(int group, bool on) {
  auto sent = model::clock::now();
  auto done = cli_->SetGroupEna(group, on);
  if (done) model_.setGroupPower(group, on, sent);
  return done;
}

util::Status Core::dimGroup(int group, int level) {
  auto sent = model::clock::now();
  auto done = cli_->SetGroupLevel(group, level);
  if (done) model_.setGroupLevel(group, level, sent);
  return done;
}

util::Status Core::bindSwitch(int input, std::uint8_t object, std::uint8_t channel) {
  auto bound = cli_->SetSwitchBinding(input, object, channel);
  if (!bound) return bound;
  model_.setSwitch(input, sqi::kModeSwitch, true, SwitchBindingInfo{input + 1, object, channel}, true, "");
  cli_->Info(fmt::format("Вход {} привязан: {}", input + 1, describeTarget(object, channel)));
  return bound;
}

util::Status Core::releaseSwitch(int input) {
  auto discrete = cli_->SetPortDiscrete(input);
  if (!discrete) return discrete;
  model_.setSwitch(input, sqi::kModeDiscrete, true, SwitchBindingInfo{}, false, "");
  cli_->Info(fmt::format("Вход {} возвращён в дискретный режим", input + 1));
  return discrete;
}

}  // namespace web
