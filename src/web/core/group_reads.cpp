#include "sqi/errors.h"
#include "web/core/unit_reads.h"

namespace web {

void UnitReads::readGroupState(int group) {
  // The controller's own record; a failed read leaves the model as it was.
  if (auto level = link_.GroupLevel(group)) model_.setGroupLevel(group, *level);
  if (auto on = link_.GroupEna(group)) model_.setGroupPower(group, *on);
  auto level = link_.GroupRealLevel(group);
  auto on = link_.GroupRealOn(group);
  // Another controller's group is not this one's to mark.
  if ((level.error && sqi::IsLinkMoved(*level.error)) || (on.error && sqi::IsLinkMoved(*on.error))) return;
  if (!level.error && !on.error) {
    model_.setGroupReal(group, level.value, on.value, false, false);
  } else if (level.mixed || on.mixed) {
    model_.setGroupReal(group, 0, false, true, false);
  } else {
    model_.setGroupReal(group, 0, false, false, true);
  }
}

}  // namespace web
