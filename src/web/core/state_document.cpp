/*
 * Gathers the store, link, job and model data into one Snapshot and encodes it as a bare document
 * or as a stream event. Both forms use the same encoder, so the event's data has the document's
 * layout.
 */
#include "web/core/state_document.h"

#include "util/json.h"

namespace web {

Snapshot StateDocument::snapshot() const {
  // The stored tables are read before the model lock is taken.
  std::string addr = link_.Addr();
  // One copy of the address serves all keyed lookups, so the stored tables belong to one
  // controller even if the link is pointed elsewhere meanwhile.
  auto lamps = st_.Lamps(addr);
  auto groups = st_.Groups(addr);
  auto switches = st_.Switches(addr);
  auto plan = st_.Plan(addr);
  Snapshot s;
  s.BaselineAt = st_.BaselineAt(addr);
  s.Readdress = st_.ReaddressSnapshot(addr);
  s.SaveError = saves_.saveError();
  s.Status = link_.Status();
  s.Job = live_.jobSlot().snapshot();
  s.ConfigPath = st_.Path();
  s.Controller = st_.Controller();
  s.PasswordSet = !st_.PasswordHash().empty();
  s.Version = ver_;
  s.BuildTime = built_;
  live_.liveModel().read([&](const model::Data& d) {
    s.Bus = d.bus;
    s.Units = d.units;
    s.Groups = d.groups;
    s.Switches = d.switches;
    s.Verify = d.verify;
    s.Drift = d.drift;
    return 0;
  });
  mergeStored(s, lamps, groups, switches);
  checkStoredPlan(s, std::move(plan));
  return s;
}

std::string StateDocument::encodeSnapshot(const Snapshot& s) const {
  util::JsonWriter w(false, kSnapshotReserve);
  encoder_.write(w, s);
  return w.Take();
}

std::string StateDocument::encodeStateEvent(const Snapshot& s) const {
  util::JsonWriter w(false, kSnapshotReserve);
  w.BeginObject().Key("type").String("state").Key("data");
  encoder_.write(w, s);
  w.EndObject();
  return sseEvent(w.View());
}

void StateDocument::pushState() const {
  // The snapshot is taken inside the callback, so it shows the state when sendInOrder runs it.
  live_.streams().sendInOrder([this] { return std::make_shared<const std::string>(encodeStateEvent(snapshot())); },
                              false);
}

}  // namespace web
