// The remap after a re-addressing: the units that answer now blink one after
// another, and the installer says which lamp of the snapshot each one was.
// Then each chosen lamp gets its name back and its groups written, each
// verified by a read-back, and a was/now table ends the job. The snapshot
// is used up once the remap ran through with every write taken; otherwise
// it stays, its choices forgotten, for another remap.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "sqi/errors.h"
#include "web/jobs/blink_walk.h"
#include "web/jobs/change_step.h"
#include "web/jobs/job_list.h"
#include "web/state/unit_numbers.h"

namespace web {
namespace {

// What became of one lamp of the snapshot.
struct remapped {
  int now = -1;
  bool tried = false;  // its write step ran
  std::string error;   // why its groups are not as before; empty: they are
};

std::string groupsText(const store::SnapshotLamp& lamp) {
  if (!lamp.GroupsRead) return "не считаны";
  std::vector<int> groups;
  for (int g = 0; g < kGroups; ++g) {
    if (lamp.Groups >> g & 1) groups.push_back(g);
  }
  return groups.empty() ? "нет" : unitNumbers(groups);
}

// The remap's record; used only on the job's task.
class remapRun {
 public:
  remapRun(JobTools tools, std::string key, std::vector<int> units, bool darkOthers, store::BusSnapshot snapshot)
      : tools_(tools), key_(key), snapshot_(std::move(snapshot)), blinks_(tools, key, kRemapJob, std::move(units), darkOthers) {}

  StepEnd visit(int unit, std::stop_token ends) {
    if (!begun_) {
      // Choices left by a remap the process stop cut short are not this one's.
      tools_.st.SetSnapshotChoice(key_, -1, -1);
      begun_ = true;
    }
    auto turn = blinks_.turn(unit, ends);
    if (auto* end = std::get_if<StepEnd>(&turn)) return *end;
    const PromptAnswer& answer = std::get<PromptAnswer>(turn);
    // The route checks a pick against the stored snapshot, which is this one's source.
    if (answer.action == PromptAnswer::Action::Pick && snapshot_.Lamps.contains(std::to_string(answer.pick))) {
      chosen_[unit] = answer.pick;
      results_[answer.pick].now = unit;
      // Shown at once, so the list of lamps left to choose from shrinks.
      tools_.st.SetSnapshotChoice(key_, answer.pick, unit);
      tools_.live.markDirty();
    } else if (answer.action == PromptAnswer::Action::Hidden) {
      tools_.link.Info(fmt::format("Светильник {}: при сопоставлении не виден", unit + 1));
    }
    return StepEnd::Uncounted();
  }

  // The chosen lamp's name, then its groups: read first, so only those that
  // differ are written, each verified.
  StepEnd write(int unit, std::stop_token ends) {
    auto choice = chosen_.find(unit);
    if (choice == chosen_.end()) return StepEnd::Uncounted();
    const int old = choice->second;
    const store::SnapshotLamp& was = snapshot_.Lamps.at(std::to_string(old));
    remapped& result = results_[old];
    result.tried = true;
    tools_.saves.noteSave(tools_.st.SetLampName(key_, unit, was.Name, was.Note));
    if (!was.GroupsRead) return StepEnd::Ok();
    auto read = tools_.reads.readUnitGroupsOnce(key_, unit);
    if (!read) {
      if (sqi::IsLinkMoved(read.error())) return StepEnd::Stop(kLinkLost);
      result.error = sqi::IsNoAnswer(read.error()) ? "не отвечает" : read.error().Message();
      tools_.facts.recordGroupsUnread(unit, read.error().Message());
      return StepEnd::FailedCheckLink();
    }
    for (int group = 0; group < kGroups && !ends.stop_requested(); ++group) {
      StepEnd end = applyIfDiffers(tools_, key_, {unit, group, (was.Groups >> group & 1) != 0});
      if (end.count != StepEnd::Count::Failed && end.stopError.empty()) continue;
      result.error = fmt::format("группа {} не записана", group + 1);
      return end;
    }
    if (ends.stop_requested()) result.error = "запись прервана";
    return StepEnd::Ok();
  }

  // The was/now table: every lamp of the snapshot by its old address.
  std::vector<std::vector<std::string>> table() const {
    std::vector<std::vector<std::string>> rows{{"Было", "Имя", "Группы", "Стало", "Итог"}};
    for (const auto& [old, lamp] : store::LampsByAddress(snapshot_)) {
      const remapped result = results_.contains(old) ? results_.at(old) : remapped{};
      std::string outcome = "не найден";
      if (result.now >= 0) {
        outcome = !result.tried            ? "не записан"
                  : !result.error.empty()  ? result.error
                  : lamp->GroupsRead       ? "имя и группы возвращены"
                                           : "имя возвращено";
      }
      rows.push_back({std::to_string(old + 1), lamp->Name.empty() ? "—" : lamp->Name, groupsText(*lamp),
                      result.now >= 0 ? std::to_string(result.now + 1) : "—", outcome});
    }
    return rows;
  }

  // The snapshot is used up when every chosen lamp took its groups.
  std::string finish(const JobState& record) {
    tools_.live.jobSlot().table(table());
    std::string text = fmt::format("Сопоставлено светильников: {} из {}", chosen_.size(), snapshot_.Lamps.size());
    if (record.Failed == 0 && !chosen_.empty()) {
      tools_.st.DropSnapshot(key_);
      std::vector<int> units;
      for (const auto& [unit, old] : chosen_) units.push_back(unit);
      tools_.facts.keepInBaseline(key_, units);
      return text + ". Имена и группы возвращены.";
    }
    return text + ". Снимок сохранён — сопоставление можно повторить.";
  }

  std::string cancelled() {
    if (!results_.empty()) tools_.live.jobSlot().table(table());
    return "Сопоставление отменено. Снимок сохранён — его можно повторить.";
  }

  // However the remap ended, a snapshot it did not use up keeps no choices.
  std::string restore(std::stop_token ends) {
    tools_.st.SetSnapshotChoice(key_, -1, -1);
    return blinks_.restore(ends);
  }

 private:
  const JobTools tools_;
  const std::string key_;
  const store::BusSnapshot snapshot_;
  blinkWalk blinks_;
  bool begun_ = false;
  std::map<int, int> chosen_;        // new address → old address
  std::map<int, remapped> results_;  // by old address
};

// The units that answered a scan since the re-addressing, or else the
// addresses the last count gives out (a re-addressing numbers from 0).
std::vector<int> unitsToRemap(const JobTools& tools, const std::string& key) {
  std::vector<int> units = tools.facts.presentUnits(key);
  if (!units.empty()) return units;
  const BusState bus = tools.live.liveModel().read([](const model::Data& d) { return d.bus; });
  for (int u = 0; bus.CountKnown && u < std::min(bus.Count, kUnits); ++u) units.push_back(u);
  return units;
}

}  // namespace

util::Status remapNames(const JobTools& tools, bool darkOthers) {
  const std::string key = tools.link.Addr();
  auto snapshot = tools.st.ReaddressSnapshot(key);
  if (!snapshot) return util::Fail("снимка шины до переадресации нет — сопоставлять не с чем");
  std::vector<int> units = unitsToRemap(tools, key);
  if (units.empty()) return util::Fail("светильники на шине не сосчитаны — сначала опросите шину");
  auto run = std::make_shared<remapRun>(tools, key, units, darkOthers, std::move(*snapshot));
  JobPlan plan;
  plan.link = key;
  plan.kind = kRemapJob;
  plan.metered = false;
  plan.title = fmt::format("Сопоставление после переадресации, светильников: {}", units.size());
  plan.startLog = fmt::format("Сопоставление светильников со снимком до переадресации: {} шт.{}", units.size(),
                              darkOthers ? ", остальные погашены на время обхода" : "");
  for (int unit : units) {
    plan.steps.push_back({fmt::format("Светильник {} мигает", unit + 1),
                          [run, unit](std::stop_token ends) { return run->visit(unit, ends); }});
  }
  for (int unit : units) {
    plan.steps.push_back({fmt::format("Светильник {}: имя и группы", unit + 1),
                          [run, unit](std::stop_token ends) { return run->write(unit, ends); }});
  }
  plan.cancelText = [run](int) { return run->cancelled(); };
  plan.end = [run](const JobState& record) {
    std::string text = run->finish(record);
    return JobEnd{text, text, {}};
  };
  plan.restore = [run](std::stop_token ends) { return run->restore(ends); };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
