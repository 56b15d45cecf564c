/*
 * Completes a snapshot with stored data and writes it as one JSON document. mergeStored comes
 * first, as it supplies the names, bindings from before and missing membership that
 * checkStoredPlan then compares with the plan. writeDocument fixes the layout for both ways of
 * writing and leaves the three record lists to a callback. writeSnapshot encodes each record
 * afresh, while SnapshotEncoder keeps the text of each record between calls and encodes again just
 * what changed. Optional keys are left out when they have no value.
 */
#include "web/state/snapshot.h"

namespace web {

void mergeStored(Snapshot& s, const std::map<int, store::Lamp>& lamps, const std::map<int, store::Group>& groups,
                 const std::map<int, store::Switch>& switches) {
  for (const auto& [i, lamp] : lamps) {
    // The keys come from the stored records, so one outside the array is skipped rather than used
    // as an index.
    if (i < 0 || i >= kUnits) continue;
    auto& u = s.Units[i];
    u.Name = lamp.Name;
    u.Note = lamp.Note;
    u.InBaseline = lamp.InBaseline;
    u.BaselineGroups = lamp.BaselineGroups;
    // Live knowledge wins and the store fills gaps: a unit read in this run as 0x0002 keeps that
    // mask even if the store holds 0x0001. Without a live reading, the stored mask is taken and
    // counts as known.
    if (!u.GroupsKnown && lamp.GroupsRead) {
      u.Groups = lamp.Groups;
      u.GroupsKnown = true;
    }
    // Decided apart from the groups: a unit can have a live mask and a stored presence, or the
    // reverse. Present is meaningful together with Scanned, so the two are taken as a pair.
    if (!u.Scanned && lamp.Scanned) {
      u.Scanned = true;
      u.Present = lamp.Present;
    }
  }
  for (const auto& [i, group] : groups) {
    if (i >= 0 && i < kGroups) s.Groups[i].Name = group.Name;
  }
  // Must follow the lamp loop: masks taken from the store add members that the model's own counts
  // did not include.
  recount(s.Units, s.Groups);
  for (const auto& [i, sw] : switches) {
    if (i < 0 || i >= kInputs) continue;
    s.Switches[i].Name = sw.Name;
    s.Switches[i].BoundBefore = sw.BoundBefore;
  }
}

void writeStatus(util::JsonWriter& w, const sqi::Status& st) {
  w.BeginObject();
  w.Key("enabled").Bool(st.Enabled);
  w.Key("connected").Bool(st.Connected);
  w.Key("addr").String(st.Addr);
  if (!st.Since.empty()) w.Key("since").String(st.Since);
  if (!st.LastError.empty()) w.Key("last_error").String(st.LastError);
  w.EndObject();
}

void writeBus(util::JsonWriter& w, const BusState& bus) {
  w.BeginObject();
  w.Key("mode_known").Bool(bus.ModeKnown);
  w.Key("mode").Int(bus.Mode);
  w.Key("is_dali").Bool(bus.IsDali);
  w.Key("ready").Bool(bus.Ready);
  w.Key("ready_known").Bool(bus.ReadyKnown);
  w.Key("count").Int(bus.Count);
  w.Key("count_known").Bool(bus.CountKnown);
  if (!bus.Firmware.empty()) w.Key("firmware").String(bus.Firmware);
  if (!bus.Serial.empty()) w.Key("serial").String(bus.Serial);
  if (bus.Uptime != 0) w.Key("uptime").Uint(bus.Uptime);
  if (!bus.CheckedAt.empty()) w.Key("checked_at").String(bus.CheckedAt);
  // Zero means no count is running, so the key's presence alone tells the page that one is. The
  // cast is needed because the field is signed and the writer call takes an unsigned value.
  if (bus.CountingSince != 0) w.Key("counting_since").Uint(static_cast<std::uint64_t>(bus.CountingSince));
  w.EndObject();
}

void writeUnit(util::JsonWriter& w, const UnitState& u) {
  w.BeginObject();
  w.Key("index").Int(u.Index);
  w.Key("name").String(u.Name);
  w.Key("note").String(u.Note);
  w.Key("on").Bool(u.On);
  w.Key("level").Int(u.Level);
  w.Key("state_known").Bool(u.StateKnown);
  w.Key("groups").Int(u.Groups);
  w.Key("groups_known").Bool(u.GroupsKnown);
  w.Key("scanned").Bool(u.Scanned);
  w.Key("present").Bool(u.Present);
  if (!u.Error.empty()) w.Key("error").String(u.Error);
  w.Key("pending").Int(u.Pending);
  w.Key("real_known").Bool(u.RealKnown);
  w.Key("real_level").Int(u.RealLevel);
  w.Key("real_on").Bool(u.RealOn);
  w.Key("real_silent").Bool(u.RealSilent);
  // Written by membership in the baseline, not by value: a mask of 0 is a real baseline of no
  // groups and must differ from a unit outside it.
  if (u.InBaseline) w.Key("baseline_groups").Int(u.BaselineGroups);
  // Drift is worked out here from the merged fields rather than stored, so it depends on
  // mergeStored having set the baseline.
  if (auto drift = driftOf(u); drift != Drift::None)
    w.Key("drift").String(drift == Drift::Silent ? "silent" : "groups");
  w.EndObject();
}

void writeGroup(util::JsonWriter& w, const GroupState& g) {
  w.BeginObject();
  w.Key("index").Int(g.Index);
  w.Key("name").String(g.Name);
  w.Key("on").Bool(g.On);
  w.Key("level").Int(g.Level);
  w.Key("state_known").Bool(g.StateKnown);
  w.Key("members").Int(g.Members);
  w.Key("real_known").Bool(g.RealKnown);
  w.Key("real_level").Int(g.RealLevel);
  w.Key("real_on").Bool(g.RealOn);
  w.Key("real_mixed").Bool(g.RealMixed);
  w.Key("real_silent").Bool(g.RealSilent);
  w.EndObject();
}

namespace {

// There is no default case, so a compiler can warn when a new enumerator has no name here. None
// falls through to the empty string, which writeSwitch does not reach because it tests for None
// first.
const char* switchCheckName(SwitchCheck check) {
  switch (check) {
    case SwitchCheck::Works: return "works";
    case SwitchCheck::NoReaction: return "no_reaction";
    case SwitchCheck::OtherTarget: return "other_target";
    case SwitchCheck::None: break;
  }
  return "";
}

}  // namespace

void writeSwitch(util::JsonWriter& w, const SwitchState& s) {
  w.BeginObject();
  w.Key("port").Int(s.Port);
  w.Key("num").Int(s.Num);
  w.Key("name").String(s.Name);
  w.Key("mode").Int(s.Mode);
  w.Key("mode_name").String(s.ModeName);
  w.Key("mode_known").Bool(s.ModeKnown);
  w.Key("bound").Bool(s.Bound);
  w.Key("ctrl_obj").Int(s.CtrlObj);
  w.Key("ctrl_ch").Int(s.CtrlCh);
  if (!s.Target.empty()) w.Key("target").String(s.Target);
  w.Key("reserved").Bool(s.Reserved);
  if (!s.Error.empty()) w.Key("error").String(s.Error);
  if (s.Check != SwitchCheck::None) {
    w.Key("check").String(switchCheckName(s.Check));
    w.Key("check_text").String(s.CheckText);
    w.Key("check_at").String(s.CheckAt);
  }
  // The test is for -1, not zero, because address 0 is a valid old address.
  if (s.BoundBefore >= 0) w.Key("bound_before").Int(s.BoundBefore);
  w.EndObject();
}

namespace {

// The lamps in order of their old address; level, now and placed only when known.
void writeReaddress(util::JsonWriter& w, const store::BusSnapshot& snapshot) {
  // Opens its own key, so it must be called inside an open object and just when a bus snapshot
  // exists.
  w.Key("readdress").BeginObject();
  w.Key("at").String(snapshot.At);
  w.Key("count").Int(snapshot.Count);
  w.Key("lamps").BeginArray();
  for (const auto& [old, lamp] : store::LampsByAddress(snapshot)) {
    w.BeginObject();
    w.Key("old").Int(old);
    w.Key("name").String(lamp->Name);
    w.Key("note").String(lamp->Note);
    w.Key("groups").Uint(lamp->Groups);
    w.Key("groups_known").Bool(lamp->GroupsRead);
    // A negative number marks an unknown value in these three fields. Level 0 and address 0 are
    // real values and are written.
    if (lamp->Level >= 0) w.Key("level").Int(lamp->Level);
    if (lamp->Now >= 0) w.Key("now").Int(lamp->Now);
    if (lamp->Placed >= 0) w.Key("placed").Int(lamp->Placed);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The parts of a document around its three record lists; each list is
// written by the caller's writeList.
template <class WriteList>
void writeDocument(util::JsonWriter& w, const Snapshot& s, WriteList writeList) {
  w.BeginObject();
  w.Key("status");
  writeStatus(w, s.Status);
  w.Key("bus");
  writeBus(w, s.Bus);
  w.Key("units").BeginArray();
  // The callback gets the list and the function for one record, and must write the elements alone,
  // since the array is opened and closed here.
  writeList(s.Units, writeUnit);
  w.EndArray();
  w.Key("groups").BeginArray();
  writeList(s.Groups, writeGroup);
  w.EndArray();
  w.Key("switches").BeginArray();
  writeList(s.Switches, writeSwitch);
  w.EndArray();
  // An empty time means no pass has finished yet; leaving the key out keeps that apart from a pass
  // that read 0 units.
  if (!s.Verify.At.empty()) {
    w.Key("verify").BeginObject();
    w.Key("at").String(s.Verify.At);
    w.Key("read").Int(s.Verify.Read);
    w.Key("silent").Int(s.Verify.Silent);
    w.EndObject();
  }
  if (!s.Drift.At.empty()) {
    w.Key("drift").BeginObject();
    w.Key("at").String(s.Drift.At);
    w.Key("checked").Int(s.Drift.Checked);
    w.Key("drifted").Int(s.Drift.Drifted);
    w.EndObject();
  }
  if (!s.BaselineAt.empty()) w.Key("baseline_at").String(s.BaselineAt);
  if (s.Readdress) writeReaddress(w, *s.Readdress);
  // AgainstPlan is filled just for a plan that is not empty, so the same condition guards both
  // keys.
  if (!s.Plan.Empty()) {
    w.Key("plan");
    store::WritePlan(w, s.Plan, true);
    w.Key("plan_check");
    writePlanCheck(w, s.AgainstPlan);
  }
  if (s.Job) {
    w.Key("job");
    writeJobState(w, *s.Job);
  }
  w.Key("controller").BeginObject();
  w.Key("host").String(s.Controller.Host);
  w.Key("port").Int(s.Controller.Port);
  w.Key("auto_connect").Bool(s.Controller.AutoConnect);
  w.EndObject();
  w.Key("config_path").String(s.ConfigPath);
  if (!s.SaveError.empty()) w.Key("save_error").String(s.SaveError);
  // Carries no more than the fact that a password is set; a missing key means none is.
  if (s.PasswordSet) w.Key("password_set").Bool(true);
  w.Key("version").String(s.Version);
  if (!s.BuildTime.empty()) w.Key("build_time").String(s.BuildTime);
  w.EndObject();
}

}  // namespace

// Call it after mergeStored and once units and switches are final, since the comparison is made
// here and is not refreshed later. With an empty plan AgainstPlan is left as it was, and
// writeDocument skips it.
void checkStoredPlan(Snapshot& s, store::Plan plan) {
  s.Plan = std::move(plan);
  if (!s.Plan.Empty()) s.AgainstPlan = checkPlan(s.Plan, s.Units, s.Switches);
}

void writeSnapshot(util::JsonWriter& w, const Snapshot& s) {
  writeDocument(w, s, [&w](const auto& records, auto writeRecord) {
    for (const auto& r : records) writeRecord(w, r);
  });
}

void SnapshotEncoder::write(util::JsonWriter& w, const Snapshot& s) {
  // Held for the whole document, because the cached texts are both compared and replaced while
  // writing. Concurrent callers therefore write one after another.
  std::lock_guard lock(mu_);
  auto reuse = [&w](const auto& records, auto& cache, auto writeRecord) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto& c = cache[i];
      // The first use of a slot, or any field that differs, encodes the record again. If one
      // unit's level goes from 100 to 120, that unit is encoded and the rest are copied as text.
      // This holds only while a record's JSON depends on nothing outside the record and its
      // equality covers each field written.
      if (!c.record || !(*c.record == records[i])) {
        // A separate writer yields the record's text on its own, so it can be kept and put into
        // later documents unchanged.
        util::JsonWriter one(false, 384);
        writeRecord(one, records[i]);
        c.record = records[i];
        c.json = one.Take();
      }
      w.Raw(c.json);
    }
  };
  // The cache is chosen by the list passed in, and slot i belongs to record i, so each list needs
  // as many slots as it has records. Status, bus and the other parts around the lists are written
  // anew each time.
  writeDocument(w, s, [&](const auto& records, auto writeRecord) { reuse(records, cacheOf(records), writeRecord); });
}

}  // namespace web
