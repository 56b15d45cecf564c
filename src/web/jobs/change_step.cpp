/*
 * Writes group membership to a unit one bit at a time and turns each outcome into a StepEnd for
 * the job. writeGroups reads the unit, then passes the groups in turn to applyIfDiffers, which
 * skips what the model already shows and leaves the rest to applyChange. A moved link stops the
 * whole job, while a refusal fails the step.
 */
#include "web/jobs/change_step.h"

#include <fmt/format.h>

#include "sqi/errors.h"

namespace web {

StepEnd applyChange(const JobTools& tools, const std::string& key, const MatrixChange& change) {
  UnitReads::Verified v = tools.reads.writeGroupVerified(key, change.Unit, change.Group, change.Member);
  if (v.confirmed) {
    if (v.attempts > 1) tools.live.jobSlot().markRetried();
    return StepEnd::Ok();
  }
  // Tested before anything is recorded, so a link pointed elsewhere is not put down as the unit's
  // own error.
  if (v.error && sqi::IsLinkMoved(*v.error)) return StepEnd::Stop(kLinkLost);
  const std::string text = v.error ? v.error->Message() : kGroupNotTaken;
  tools.facts.recordUnitError(change.Unit, text);
  tools.link.Info(fmt::format("Светильник {}, группа {}: {}", change.Unit + 1, change.Group + 1, text));
  return StepEnd::FailedCheckLink();
}

StepEnd applyIfDiffers(const JobTools& tools, const std::string& key, const MatrixChange& change) {
  const UnitState now = tools.facts.knownUnits(key)[change.Unit];
  // The shift binds before the mask: Groups 5 with Group 2 gives 1, so a wanted member is skipped.
  // Unknown groups are always written.
  if (now.GroupsKnown && (now.Groups >> change.Group & 1) == (change.Member ? 1 : 0)) return StepEnd::Uncounted();
  return applyChange(tools, key, change);
}

GroupsWrite writeGroups(const JobTools& tools, const std::string& key, int unit, std::uint16_t mask,
                        std::stop_token ends) {
  GroupsWrite result;
  auto read = tools.reads.readUnitGroupsOnce(key, unit);
  if (!read) {
    if (sqi::IsLinkMoved(read.error())) {
      result.end = StepEnd::Stop(kLinkLost);
      return result;
    }
    result.error = sqi::IsNoAnswer(read.error()) ? "не отвечает" : read.error().Message();
    tools.facts.recordGroupsUnread(unit, read.error().Message());
    result.end = StepEnd::FailedCheckLink();
    return result;
  }
  for (int group = 0; group < kGroups && !ends.stop_requested(); ++group) {
    StepEnd end = applyIfDiffers(tools, key, {unit, group, (mask >> group & 1) != 0});
    // Ok and Uncounted both go on; the first failure or stop leaves the later groups unwritten.
    if (end.count != StepEnd::Count::Failed && end.stopError.empty()) continue;
    result.error = fmt::format("группа {} не записана", group + 1);
    result.end = end;
    return result;
  }
  if (ends.stop_requested()) {
    result.error = "запись прервана";
    return result;
  }
  result.done = true;
  return result;
}

}  // namespace web
