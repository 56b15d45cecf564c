// The remap after a re-addressing: it reads which addresses answer now,
// then those units blink one after another, and the installer says which
// lamp of the snapshot each one was. Then each chosen lamp gets its name
// back and its groups written, each verified by a read-back; a wall switch
// that drove a lamp placed is bound to its new address, read back; a
// was/now table ends the job. A lamp is placed once its write went through;
// the snapshot keeps the others, and is used up once every lamp of it is
// placed.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "sqi/errors.h"
#include "web/jobs/blink_walk.h"
#include "web/jobs/job_list.h"
#include "web/jobs/place_lamp.h"
#include "web/state/unit_numbers.h"

namespace web {
namespace {

// What became of one lamp of the snapshot.
struct Remapped {
  int now = -1;
  bool tried = false;  // its write step ran
  bool placed = false;
  std::string error;  // why its groups are not as before; empty: they are
};

std::string groupsText(const store::SnapshotLamp& lamp) {
  if (!lamp.GroupsRead) return "не считаны";
  std::vector<int> groups;
  for (int g = 0; g < kGroups; ++g) {
    if (lamp.Groups >> g & 1) groups.push_back(g);
  }
  return groups.empty() ? "нет" : unitNumbers(groups);
}

std::string orDash(const std::string& text) { return text.empty() ? "—" : text; }

// The remap's record; used only on the job's task.
class RemapRun {
 public:
  RemapRun(JobTools tools, std::string key, bool darkOthers, store::BusSnapshot snapshot)
      : tools_(std::move(tools)), key_(std::move(key)), darkOthers_(darkOthers), snapshot_(std::move(snapshot)) {}

  // Turn slot of the units asked about; the first one finds them.
  StepEnd visit(std::size_t slot, std::stop_token ends) {
    if (!blinks_) {
      // Choices left by a remap the process stop cut short are not this one's.
      tools_.store.SetSnapshotChoice(key_, -1, -1);
      if (StepEnd found = find(ends); !found.stopError.empty()) return found;
    }
    if (slot >= asked_.size() || ends.stop_requested()) return StepEnd::uncounted();
    const int unit = asked_[slot];
    auto turn = blinks_->turn(unit, ends);
    if (auto* end = std::get_if<StepEnd>(&turn)) return *end;
    const PromptAnswer& answer = std::get<PromptAnswer>(turn);
    // The route filed the pick in the stored snapshot as it took the answer.
    if (answer.action == PromptAnswer::Action::Pick && snapshot_.Lamps.contains(std::to_string(answer.pick))) {
      chosen_[unit] = answer.pick;
      results_[answer.pick].now = unit;
    } else if (answer.action == PromptAnswer::Action::Hidden) {
      tools_.link.Info(fmt::format("Светильник {}: при сопоставлении не виден", unit + 1));
    }
    return StepEnd::uncounted();
  }

  // The chosen lamp's name, then its groups: read first, so only those that
  // differ are written, each verified. Placed once all of it went through.
  StepEnd write(std::size_t slot, std::stop_token ends) {
    if (slot >= asked_.size()) return StepEnd::uncounted();
    const int unit = asked_[slot];
    auto choice = chosen_.find(unit);
    if (choice == chosen_.end()) return StepEnd::uncounted();
    const int old = choice->second;
    Remapped& result = results_[old];
    result.tried = true;
    LampPlacement placement = placeLamp(tools_, key_, unit, old, snapshot_.Lamps.at(std::to_string(old)), ends);
    result.placed = placement.placed;
    result.error = placement.error;
    usedUp_ = placement.usedUp || usedUp_;
    return placement.end;
  }

  // Each wall switch that drove a lamp placed now follows it.
  StepEnd rebind(std::stop_token ends) {
    std::map<int, int> moved;
    for (const auto& [old, result] : results_) {
      if (result.placed) moved[old] = result.now;
    }
    bool failed = false;
    for (const SwitchMove& move : moveSwitches(tools_, key_, moved, ends)) {
      failed = failed || !move.done;
      switchRows_.push_back({"—", orDash(move.name), "—", std::to_string(move.now + 1), move.outcome});
    }
    if (switchRows_.empty()) return StepEnd::uncounted();
    return failed ? StepEnd::failedCheckLink() : StepEnd::ok();
  }

  // The was/now table: every lamp of the snapshot by its old address, the
  // units that were none of them, then the switches bound anew.
  std::vector<std::vector<std::string>> table() const {
    std::vector<std::vector<std::string>> rows{{"Было", "Имя", "Группы", "Стало", "Итог"}};
    for (const auto& [old, lamp] : store::LampsByAddress(snapshot_)) {
      const Remapped result = results_.contains(old) ? results_.at(old) : Remapped{};
      std::string now = "—";
      std::string outcome = "не размещён";
      if (result.now >= 0) {
        now = std::to_string(result.now + 1);
        outcome = !result.tried           ? "не записан"
                  : !result.error.empty() ? result.error
                  : lamp->GroupsRead      ? "имя и группы возвращены"
                                          : "имя возвращено";
      } else if (lamp->Placed >= 0) {
        now = std::to_string(lamp->Placed + 1);
        outcome = "размещён раньше";
      }
      rows.push_back({std::to_string(old + 1), orDash(lamp->Name), groupsText(*lamp), now, outcome});
    }
    for (int unit : asked_) {
      if (!chosen_.contains(unit)) rows.push_back({"—", "—", "—", std::to_string(unit + 1), "новый"});
    }
    rows.insert(rows.end(), switchRows_.begin(), switchRows_.end());
    return rows;
  }

  std::string finish() {
    tools_.live.jobSlot().table(table());
    std::string text = fmt::format("Сопоставлено светильников: {} из {}", chosen_.size(), snapshot_.Lamps.size());
    std::vector<int> placed;
    for (const auto& [old, result] : results_) {
      if (result.placed) placed.push_back(result.now);
    }
    std::sort(placed.begin(), placed.end());
    // The other units answered too, but hold nothing as built yet.
    if (!placed.empty()) tools_.facts.addToBaseline(key_, placed);
    if (auto notes = blinks_ ? blinks_->notes() : ""; !notes.empty()) text += "; " + notes;
    if (usedUp_) return text + ". Имена и группы возвращены.";
    return text + fmt::format(". Не размещены: {} — они остаются в снимке, сопоставление можно повторить.", unplaced());
  }

  std::string cancelled() {
    if (!results_.empty()) tools_.live.jobSlot().table(table());
    return "Сопоставление отменено. Снимок сохранён — его можно повторить.";
  }

  // However the remap ended, a snapshot it did not use up keeps no choices.
  std::string restore(std::stop_token ends) {
    tools_.store.SetSnapshotChoice(key_, -1, -1);
    return blinks_ ? blinks_->restore(ends) : "";
  }

 private:
  // The units that answer now, read address by address (a re-addressing may
  // leave gaps), until as many answered as the last count gives; those a
  // remap placed before are not asked about again.
  StepEnd find(std::stop_token ends) {
    const BusState bus = tools_.live.liveModel().read([](const model::Data& d) { return d.bus; });
    const int expected = bus.CountKnown && bus.Count > 0 ? std::min(bus.Count, kUnits) : kUnits;
    std::vector<int> answered;
    for (int unit = 0; unit < kUnits && static_cast<int>(answered.size()) < expected; ++unit) {
      if (ends.stop_requested()) return StepEnd::uncounted();
      auto read = tools_.reads.readUnitGroupsOnce(key_, unit);
      if (read) {
        answered.push_back(unit);
        continue;
      }
      if (sqi::IsNoAnswer(read.error())) continue;
      if (sqi::IsLinkMoved(read.error()) || !tools_.link.Status().Connected) return StepEnd::stop(kLinkLost);
      if (sqi::IsBusDown(read.error())) return StepEnd::stop(busDownText());
      tools_.facts.recordGroupsUnread(unit, read.error().Message());
    }
    for (int unit : answered) {
      if (!tools_.store.PlacedAt(key_, unit)) asked_.push_back(unit);
    }
    tools_.link.Info(answered.empty() ? std::string("Сопоставление: ни один светильник не ответил")
                                      : fmt::format("Сопоставление: ответили светильники {}", unitNumbers(answered)));
    blinks_.emplace(tools_, key_, kRemapJob, answered, darkOthers_);
    tools_.live.markDirty();
    return StepEnd::uncounted();
  }

  int unplaced() const {
    int n = 0;
    for (const auto& [old, lamp] : store::LampsByAddress(snapshot_)) {
      const auto result = results_.find(old);
      n += lamp->Placed < 0 && (result == results_.end() || !result->second.placed);
    }
    return n;
  }

  const JobTools tools_;
  const std::string key_;
  const bool darkOthers_;
  const store::BusSnapshot snapshot_;
  std::optional<BlinkWalk> blinks_;  // once the units are found
  std::vector<int> asked_;           // the units that blink, in address order
  std::map<int, int> chosen_;        // new address → old address
  std::map<int, Remapped> results_;  // by old address
  std::vector<std::vector<std::string>> switchRows_;
  bool usedUp_ = false;
};

}  // namespace

util::Status remapNames(const JobTools& tools, bool darkOthers) {
  const std::string key = tools.link.Addr();
  auto snapshot = tools.store.ReaddressSnapshot(key);
  if (!snapshot) return util::Fail("снимка шины до переадресации нет — сопоставлять не с чем");
  const BusState bus = tools.live.liveModel().read([](const model::Data& d) { return d.bus; });
  if (bus.CountKnown && bus.Count == 0)
    return util::Fail("на шине не ответил ни один светильник — сначала опросите шину");
  // A turn for each unit the last count gives (all addresses when none is known), then a write for each.
  const std::size_t slots = bus.CountKnown ? static_cast<std::size_t>(std::min(bus.Count, kUnits)) : kUnits;
  auto run = std::make_shared<RemapRun>(tools, key, darkOthers, std::move(*snapshot));
  JobPlan plan;
  plan.link = key;
  plan.kind = kRemapJob;
  plan.metered = false;
  plan.title = bus.CountKnown ? fmt::format("Сопоставление после переадресации, светильников: {}", slots)
                              : std::string("Сопоставление после переадресации");
  plan.startLog = fmt::format("Сопоставление светильников со снимком до переадресации{}",
                              darkOthers ? ", остальные погашены на время обхода" : "");
  for (std::size_t slot = 0; slot < slots; ++slot) {
    plan.steps.push_back(
        {slot == 0 ? "Ищем светильники, ответившие после переадресации" : "Следующий светильник мигает",
         [run, slot](std::stop_token ends) { return run->visit(slot, ends); }});
  }
  for (std::size_t slot = 0; slot < slots; ++slot) {
    plan.steps.push_back(
        {"Записываем имена и группы", [run, slot](std::stop_token ends) { return run->write(slot, ends); }});
  }
  plan.steps.push_back({"Перепривязываем выключатели", [run](std::stop_token ends) { return run->rebind(ends); }});
  plan.cancelText = [run](int) { return run->cancelled(); };
  plan.end = [run](const JobState&) {
    std::string text = run->finish();
    return JobEnd{text, text, {}};
  };
  plan.restore = [run](std::stop_token ends) { return run->restore(ends); };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

util::Result<util::Status> discardSnapshot(const JobTools& tools) {
  auto job = tools.live.jobSlot().snapshot();
  if (job && job->Running && job->Kind == kRemapJob) return util::Fail("идёт сопоставление — сначала отмените его");
  const std::string key = tools.link.Addr();
  if (!tools.store.ReaddressSnapshot(key)) return util::Fail("снимка шины до переадресации нет");
  tools.store.DropSnapshot(key);
  tools.link.Info("Снимок шины до переадресации удалён");
  return tools.store.Save();
}

}  // namespace web
