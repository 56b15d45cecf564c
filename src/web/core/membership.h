// A unit's group membership as the page and the jobs change it: a change
// counts only once the unit shows it in a read-back, and everything that
// follows it (the bit recorded, the baseline, the save, a refusal recorded
// and logged, the state marked dirty) is done here, so a single change and
// a job's change never part. Also the unit read now and the baseline taken.
//
// Thread-safety: any thread; the parts it uses guard themselves.
#pragma once

#include <optional>
#include <string>

#include "sqi/client.h"
#include "util/error.h"
#include "web/core/facts.h"
#include "web/core/saves.h"
#include "web/core/unit_reads.h"
#include "web/state/group_writes.h"
#include "web/state/live.h"

namespace web {

// How many times a change is written before the unit counts as refusing it.
inline constexpr int kWriteAttempts = 3;

class Membership {
 public:
  Membership(sqi::Client& link, UnitReads& reads, GroupWrites& writes, Facts& facts, Saves& saves, LiveState& live)
      : link_(link), reads_(reads), writes_(writes), facts_(facts), saves_(saves), live_(live) {}

  // Who finishes a change: Now, a single change whose caller answers an
  // error itself (a confirmed change joins the baseline and is saved, the
  // state is marked dirty); ByJob, a job's step (the job keeps the baseline
  // and saves at its end, the runner marks the state, and an error other
  // than a link pointed elsewhere is recorded on the unit and logged).
  enum class Follow { Now, ByJob };
  struct Written {
    bool confirmed = false;
    int attempts = 0;
    std::optional<util::Error> error;
  };
  // Adds the unit to group or removes it on the controller of key, verified
  // by a read-back; a confirmed change is recorded under key. A change the
  // unit did not take is recorded on the unit and logged.
  Written writeGroup(const std::string& key, int unit, int group, bool member, Follow follow);

  // The unit on the controller the link points at, read now: what it was
  // commanded, what it reports and its membership, saved once the groups
  // were read; the state is marked dirty either way. The groups' read error.
  util::Status readUnit(int unit);

  // The known membership of every present unit becomes the baseline of the
  // controller the link points at, logged and saved; the number of units it
  // holds, or why there is nothing to take.
  util::Result<int> takeBaseline();

 private:
  Written writeVerified(const std::string& key, int unit, int group, bool member);

  sqi::Client& link_;
  UnitReads& reads_;
  GroupWrites& writes_;
  Facts& facts_;
  Saves& saves_;
  LiveState& live_;
};

}  // namespace web
