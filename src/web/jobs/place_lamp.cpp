/*
 * Carries a snapshot lamp's name, note and groups over to its present unit, and rebinds wall
 * switches to follow. placeLamp handles one lamp and marks it placed only once its groups are
 * written or if they were never read. moveSwitches takes a map from old unit to new, goes through
 * the stored switches and returns a record of each attempt, failed ones included.
 */
#include "web/jobs/place_lamp.h"

#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/jobs/change_step.h"
#include "web/jobs/switch_bind.h"

namespace web {

lampPlacement placeLamp(const JobTools& tools, const std::string& key, int unit, int old,
                        const store::SnapshotLamp& was, std::stop_token ends) {
  lampPlacement result;
  // Saved before the groups, so the name stays even when the group write fails or is cancelled.
  tools.saves.noteSave(tools.st.SetLampName(key, unit, was.Name, was.Note));
  if (was.GroupsRead) {
    GroupsWrite written = writeGroups(tools, key, unit, was.Groups, ends);
    if (!written.done) {
      result.error = written.error;
      result.end = written.end;
      return result;
    }
  }
  result.placed = true;
  result.usedUp = tools.st.PlaceSnapshotLamp(key, old, unit);
  tools.live.markDirty();
  return result;
}

std::vector<switchMove> moveSwitches(const JobTools& tools, const std::string& key, const std::map<int, int>& moved,
                                     std::stop_token ends) {
  std::vector<switchMove> moves;
  for (const auto& [input, sw] : tools.st.Switches(key)) {
    if (ends.stop_requested()) break;
    auto lamp = moved.find(sw.BoundBefore);
    // A negative BoundBefore means no move is pending. With moved holding 4 to 7, a switch last at
    // 4 is bound to 7, and the message says 5 → 8 because texts count from 1.
    if (sw.BoundBefore < 0 || lamp == moved.end()) continue;
    switchMove move{input, sw.Name, lamp->second, "", false};
    auto bound = bindReadBack(tools, input, sqi::kObjUnit, static_cast<std::uint8_t>(move.now));
    if (bound.outcome == BindReadBack::Outcome::NotBound) {
      move.outcome =
          fmt::format("выключатель {}: не привязан к светильнику {} — {}", input + 1, move.now + 1, bound.error);
    } else if (bound.outcome == BindReadBack::Outcome::NotRead) {
      move.outcome = fmt::format("выключатель {}: привязка к светильнику {} не прочитана — {}", input + 1, move.now + 1,
                                 bound.error);
    } else if (bound.outcome == BindReadBack::Outcome::NotTaken) {
      move.outcome =
          fmt::format("выключатель {}: контроллер не принял привязку к светильнику {}", input + 1, move.now + 1);
    } else {
      move.done = true;
      move.outcome = fmt::format("выключатель {}: светильник {} → {}", input + 1, sw.BoundBefore + 1, move.now + 1);
      // Cleared only on success, so a later call can pick up a switch that failed.
      tools.st.SetSwitchBoundBefore(key, input, -1);
    }
    if (!move.done) tools.link.Error(move.outcome);
    moves.push_back(std::move(move));
  }
  if (!moves.empty()) tools.live.markDirty();
  return moves;
}

}  // namespace web
