// Lamps changed for a job's own time (a walk's blink, lamps kept dark, an
// identify blink) and how they go back. A job keeps the found states in the
// settings file before its first change and holds them while it runs; a
// lamp put back leaves the record and gets its commanded record back as it
// was before the job. What no job holds any more (a job that gave up on a
// lost link, a crash or a kill before this start) goes back as soon as the
// link to its controller carries it.
//
// Thread-safety: any thread; mu_ guards the holds alone and nothing is
// called while it is held.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "util/error.h"
#include "web/core/commands.h"
#include "web/core/saves.h"
#include "web/core/unit_reads.h"
#include "web/state/live.h"

namespace web {

class PutBacks {
 public:
  PutBacks(sqi::Client& link, store::Store& st, UnitReads& reads, Commands& commands, LiveState& live, Saves& saves)
      : link_(link), st_(st), reads_(reads), commands_(commands), live_(live), saves_(saves) {}

  // How the unit is now, before a job changes it, with the model's record
  // of what it was commanded; none when nothing could tell. A lit lamp as
  // the model knows it; one that is off, or unknown to the model, as the
  // controller keeps it, since the level a dark lamp comes back on at is the
  // controller's alone (a read-back of it gives 0). Where nothing tells
  // whether it is on, it counts as off and OnKnown says so.
  std::optional<store::FoundLamp> readFound(int unit);

  // The lamps kept from before this process started are the ones a crash
  // or a kill left changed. Called once, before the link connects.
  void noteLeftFromBefore();
  // Keeps the found states under key in the settings file (saved before
  // this returns) and holds them for the caller. A lamp kept already, and
  // not put back since, keeps its older found state: the one returned.
  std::map<int, store::FoundLamp> keep(const std::string& key, const std::map<int, store::FoundLamp>& lamps);
  // Sends the lamp of key back to its found state and its commanded record
  // back; on success the record is forgotten (saved with the next save).
  util::Status putBack(const std::string& key, int unit);
  // The caller's hold on these units of key ends and the record is saved:
  // lamps still kept go back with the next connection.
  void release(const std::string& key, const std::set<int>& units);
  // A connection to addr: every kept lamp of addr that no job holds goes
  // back; logged and shown once.
  void onConnection(const std::string& addr);

 private:
  sqi::Client& link_;
  store::Store& st_;
  UnitReads& reads_;
  Commands& commands_;
  LiveState& live_;
  Saves& saves_;

  std::mutex mu_;
  // Guarded by mu_: by key, how many holders each unit has, and the units kept before this start.
  std::map<std::string, std::map<int, int>> held_;
  std::map<std::string, std::set<int>> fromBefore_;
};

}  // namespace web
