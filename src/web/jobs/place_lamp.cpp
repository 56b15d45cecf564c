#include "web/jobs/place_lamp.h"

#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/jobs/change_step.h"

namespace web {

LampPlacement placeLamp(const JobTools& tools, const std::string& key, int unit, int old,
                        const store::SnapshotLamp& was, std::stop_token ends) {
  LampPlacement result;
  tools.saves.noteSave(tools.store.SetLampName(key, unit, was.Name, was.Note));
  if (was.GroupsRead) {
    auto read = tools.reads.readUnitGroupsOnce(key, unit);
    if (!read) {
      if (sqi::IsLinkMoved(read.error())) {
        result.end = StepEnd::stop(kLinkLost);
        return result;
      }
      result.error = sqi::IsNoAnswer(read.error()) ? "не отвечает" : read.error().Message();
      tools.facts.recordGroupsUnread(unit, read.error().Message());
      result.end = StepEnd::failedCheckLink();
      return result;
    }
    for (int group = 0; group < kGroups && !ends.stop_requested(); ++group) {
      StepEnd end = applyIfDiffers(tools, key, {unit, group, (was.Groups >> group & 1) != 0});
      if (end.count != StepEnd::Count::Failed && end.stopError.empty()) continue;
      result.error = fmt::format("группа {} не записана", group + 1);
      result.end = end;
      return result;
    }
    if (ends.stop_requested()) {
      result.error = "запись прервана";
      return result;
    }
  }
  result.placed = true;
  result.usedUp = tools.store.PlaceSnapshotLamp(key, old, unit);
  tools.live.markDirty();
  return result;
}

std::vector<SwitchMove> moveSwitches(const JobTools& tools, const std::string& key, const std::map<int, int>& moved,
                                     std::stop_token ends) {
  std::vector<SwitchMove> moves;
  for (const auto& [input, sw] : tools.store.Switches(key)) {
    if (ends.stop_requested()) break;
    auto lamp = moved.find(sw.BoundBefore);
    if (sw.BoundBefore < 0 || lamp == moved.end()) continue;
    SwitchMove move{input, sw.Name, lamp->second, "", false};
    auto bound = tools.commands.bindSwitch(input, sqi::kObjUnit, static_cast<std::uint8_t>(move.now));
    auto read = tools.link.GetSwitchBinding(input);
    if (!bound) {
      move.outcome = fmt::format("выключатель {}: не привязан к светильнику {} — {}", input + 1, move.now + 1,
                                 bound.error().Message());
    } else if (!read) {
      move.outcome = fmt::format("выключатель {}: привязка к светильнику {} не прочитана — {}", input + 1, move.now + 1,
                                 read.error().Message());
    } else if (read->object != sqi::kObjUnit || read->channel != move.now) {
      move.outcome =
          fmt::format("выключатель {}: контроллер не принял привязку к светильнику {}", input + 1, move.now + 1);
    } else {
      move.done = true;
      move.outcome = fmt::format("выключатель {}: светильник {} → {}", input + 1, sw.BoundBefore + 1, move.now + 1);
      tools.store.SetSwitchBoundBefore(key, input, -1);
    }
    if (!move.done) tools.link.Error(move.outcome);
    moves.push_back(std::move(move));
  }
  if (!moves.empty()) tools.live.markDirty();
  return moves;
}

}  // namespace web
