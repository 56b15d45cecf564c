#include "web/jobs/change_step.h"

#include "sqi/errors.h"

namespace web {

StepEnd applyChange(const JobTools& tools, const std::string& key, const MatrixChange& change) {
  auto v = tools.membership.writeGroup(key, change.Unit, change.Group, change.Member, Membership::Follow::ByJob);
  if (v.confirmed) {
    if (v.attempts > 1) tools.live.jobSlot().markRetried();
    return StepEnd::ok();
  }
  if (v.error && sqi::IsLinkMoved(*v.error)) return StepEnd::stop(kLinkLost);
  return StepEnd::failedCheckLink();
}

StepEnd applyIfDiffers(const JobTools& tools, const std::string& key, const MatrixChange& change) {
  const UnitState now = tools.facts.knownUnits(key)[change.Unit];
  if (now.GroupsKnown && (now.Groups >> change.Group & 1) == (change.Member ? 1 : 0)) return StepEnd::uncounted();
  return applyChange(tools, key, change);
}

}  // namespace web
