// Re-addressing of the whole DALI bus: one long controller request that
// erases the group membership stored in the units, behind a typed word.
// What the bus was (names, groups, levels) is saved first, so a remap can
// bring the names and groups back onto the new addresses.
#include <fmt/format.h>

#include <map>
#include <memory>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// The lamps the tool knows anything about, as they are before the re-addressing.
store::BusSnapshot snapshotOf(const JobTools& tools, const std::string& key) {
  store::BusSnapshot snapshot;
  const BusState bus = tools.live.liveModel().read([](const model::Data& d) { return d.bus; });
  int present = 0;
  for (const UnitState& u : tools.facts.knownUnits(key)) {
    present += u.Present;
    if (!u.Present && !u.GroupsKnown && u.Name.empty() && u.Note.empty()) continue;
    store::SnapshotLamp& lamp = snapshot.Lamps[std::to_string(u.Index)];
    lamp.Name = u.Name;
    lamp.Note = u.Note;
    lamp.GroupsRead = u.GroupsKnown;
    lamp.Groups = u.Groups;
    if (u.StateKnown) lamp.Level = u.On ? u.Level : 0;
  }
  // The last count, or else the units a scan found.
  snapshot.Count = bus.CountKnown ? bus.Count : present;
  return snapshot;
}

// The unit each wall switch drives, by input: as the model knows the
// binding, or else read from the controller (its own memory, no bus time).
std::map<int, int> unitBindings(const JobTools& tools) {
  const auto known = tools.live.liveModel().read([](const model::Data& d) { return d.switches; });
  std::map<int, int> bound;
  for (const SwitchState& sw : known) {
    if (sw.ModeKnown) {
      if (sw.Bound && sw.CtrlObj == sqi::kObjUnit) bound[sw.Port] = sw.CtrlCh;
      continue;
    }
    auto mode = tools.link.PortMode(sw.Port);
    if (!mode || *mode != sqi::kModeSwitch) continue;
    auto binding = tools.link.GetSwitchBinding(sw.Port);
    if (binding && binding->object == sqi::kObjUnit) bound[sw.Port] = binding->channel;
  }
  return bound;
}

// The old address, in the snapshot kept, of the lamp each switch drives now:
// its own address, or where a snapshot waits already, the lamp of it that a
// remap placed there (a switch on an address no placed lamp holds keeps its mark).
std::map<int, int> bindingsBefore(const JobTools& tools, const std::string& key, bool snapshotWaits) {
  std::map<int, int> before;
  for (const auto& [input, unit] : unitBindings(tools)) {
    if (!snapshotWaits) {
      before[input] = unit;
    } else if (auto old = tools.store.PlacedAt(key, unit)) {
      before[input] = *old;
    }
  }
  return before;
}

// Saved before the bus forgets: without it the re-addressing does not start.
// The switches' marks wait for the re-addressing to go through.
StepEnd keepSnapshot(const JobTools& tools, const std::string& key, std::map<int, int>& switchesBefore) {
  store::BusSnapshot snapshot = snapshotOf(tools, key);
  if (snapshot.Lamps.empty()) return StepEnd::uncounted();
  const auto count = snapshot.Lamps.size();
  switchesBefore = bindingsBefore(tools, key, tools.store.ReaddressSnapshot(key).has_value());
  if (!tools.store.KeepSnapshot(key, std::move(snapshot))) {
    tools.link.Info("Снимок шины до прошлой переадресации ещё не сопоставлен — он и остаётся");
    return StepEnd::uncounted();
  }
  if (!tools.saves.saveSettings()) {
    tools.store.DropSnapshot(key);
    return StepEnd::stop("не удалось сохранить снимок имён и групп — переадресация не начата");
  }
  tools.link.Info(fmt::format("Снимок шины до переадресации сохранён: светильников {}", count));
  return StepEnd::uncounted();
}

}  // namespace

util::Status reinitBus(const JobTools& tools) {
  const std::string key = tools.link.Addr();
  // Filled on the job's task by its one step, read at its end.
  auto switchesBefore = std::make_shared<std::map<int, int>>();
  JobPlan plan;
  plan.link = key;
  plan.kind = "reinit";
  plan.title = "Переадресация шины DALI";
  plan.startLog = "ЗАПУЩЕНА переадресация шины (0x74 SET): группы в светильниках будут стёрты";
  plan.steps.push_back({"Идёт адресация, до нескольких минут…", [tools, key, switchesBefore](std::stop_token) {
                          StepEnd kept = keepSnapshot(tools, key, *switchesBefore);
                          if (!kept.stopError.empty()) return kept;
                          auto done = tools.link.DaliReinit();
                          // One long request, not a step that counts.
                          if (done) return StepEnd::uncounted();
                          tools.live.toast("error", "Переадресация не удалась: " + done.error().Message());
                          return StepEnd::stop(done.error().Message());
                        }});
  // The controller cannot be stopped half-way through; only the process stop ends the wait.
  plan.watchCancel = false;
  plan.end = [tools, key, switchesBefore](const JobState&) {
    const bool snapshotWaits = tools.store.ReaddressSnapshot(key).has_value();
    const char* message =
        snapshotWaits ? "Шина переадресована. Группы в светильниках стёрты — сопоставьте светильники со снимком, "
                        "чтобы вернуть имена и группы."
                      : "Шина переадресована. Членство в группах стёрто — раздайте группы заново.";
    return JobEnd{message, "", [tools, key, switchesBefore, snapshotWaits] {
                    tools.live.toast("warn", "Шина переадресована. Группы в светильниках стёрты — раздайте заново.");
                    // The units forgot their groups and may have new addresses: what was read is void.
                    tools.facts.forgetGroups(key);
                    // The names, and the lamps the switches drove, now describe other lamps: the
                    // snapshot keeps them until a remap places each lamp again.
                    if (snapshotWaits) {
                      tools.store.ForgetLampNames(key);
                      for (const auto& [input, old] : *switchesBefore)
                        tools.store.SetSwitchBoundBefore(key, input, old);
                    }
                    tools.probeBus(true);
                  }};
  };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
