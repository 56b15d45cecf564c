// The facts about a unit's groups: the live model shows them, the store
// keeps them per controller. Each is written here and nowhere else, so the
// two never part.
#include "web/core/core.h"

namespace web {

void Core::recordUnitGroups(const std::string& key, int unit, std::uint16_t mask, const std::string& error) {
  model_.setUnitGroups(unit, mask, true, error);
  st_->SetLampGroups(key, unit, mask, true);
}

void Core::recordUnitSilent(const std::string& key, int unit) {
  model_.setUnitGroups(unit, 0, false, "");
  st_->SetLampGroupsAbsent(key, unit);
}

void Core::recordGroupsUnread(int unit, const std::string& error) { model_.setUnitGroups(unit, 0, false, error); }

void Core::recordUnitError(int unit, const std::string& error) { model_.setUnitError(unit, error); }

void Core::recordGroupBit(const std::string& key, int unit, int group, bool member) {
  model_.setUnitGroupBit(unit, group, member);
  st_->SetLampGroupBit(key, unit, group, member);
}

void Core::recordReportedGroupBit(const std::string& key, int unit, int group, bool member) {
  model_.setReportedGroupBit(unit, group, member);
  st_->SetLampGroupBit(key, unit, group, member);
}

void Core::forgetGroups(const std::string& key) {
  model_.reset();
  st_->ForgetLampGroups(key);
}

}  // namespace web
