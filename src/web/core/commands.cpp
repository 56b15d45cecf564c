// Switching and dimming units and groups. The model takes a command as of
// the moment its request went out: the controller sends its event of the
// change right after the answer, and the pump may read it before the
// caller gets the answer back; stamped later, that event would count as an
// older one and be dropped, and with it the read-back it asks for.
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

}  // namespace web
