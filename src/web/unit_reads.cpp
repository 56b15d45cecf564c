// A unit's commanded and real state, read from the controller into the
// model: shared by the single-unit read, the refresh and the verification.
#include "sqi/errors.h"
#include "web/server.h"

namespace web {

bool Server::readCommanded(int unit) {
  auto level = cli_->UnitLevel(unit);
  if (level) model_.setUnitLevel(unit, *level);
  // The last address is never asked its on state.
  if (unit < kUnits - 1) {
    if (auto on = cli_->UnitEna(unit)) model_.setUnitPower(unit, *on);
  }
  return level.has_value();
}

Server::RealRead Server::readBack(int unit) {
  // Both are asked, also when the first went unanswered.
  auto level = cli_->UnitRealLevel(unit);
  auto on = cli_->UnitRealOn(unit);
  if (level && on) {
    model_.setUnitReal(unit, *level, *on, false);
    return {RealRead::Answered, *level, *on};
  }
  if ((!level && sqi::IsNoAnswer(level.error())) || (!on && sqi::IsNoAnswer(on.error()))) {
    model_.setUnitReal(unit, 0, false, true);
    return {RealRead::Silent};
  }
  return {RealRead::Failed};
}

}  // namespace web
