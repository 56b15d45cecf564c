// What a unit holds, read from the controller into the model (and its
// groups into the store): shared by the single-unit read, the scan, the
// refresh, the matrix apply and the verification. A group membership change
// counts only once the unit shows it in a read-back.
//
// Thread-safety: any thread; the link serialises the requests, the model,
// the store and the group writes guard themselves.
#pragma once

#include <optional>
#include <string>

#include "sqi/client.h"
#include "util/error.h"
#include "web/core/facts.h"
#include "web/state/group_writes.h"
#include "web/state/model.h"

namespace web {

// What the controller's report of a group write is worth when the unit does not show it.
inline constexpr const char* kGroupNotTaken = "светильник не принял изменение группы за 3 попытки";

class UnitReads {
 public:
  UnitReads(sqi::Client& link, model& live, Facts& facts, groupWrites& writes)
      : link_(link), model_(live), facts_(facts), writes_(writes) {}

  // The unit's membership, confirmed by repeated reads, into the model and
  // the store under key; the read's error otherwise (recorded on the unit).
  util::Status readUnitGroups(const std::string& key, int unit);
  // As readUnitGroups, but an error other than silence is left to the
  // caller to record; the value says whether the reads agreed.
  util::Result<bool> readUnitGroupsOnce(const std::string& key, int unit);

  // What a unit reports on the bus, recorded as its read-back: a unit that
  // does not answer is marked silent; other failures change nothing.
  struct RealRead {
    enum Kind { Answered, Silent, Failed } kind = Failed;
    int level = 0;
    bool on = false;
  };
  RealRead readBack(int unit);
  // The controller's commanded level and on state of a unit, into the
  // model. The last address is never asked its on state: the model's last
  // word on it stands.
  struct Commanded {
    bool level = false;    // the level was read
    bool onKnown = false;  // the on state was read, or was known before
  };
  Commanded readCommanded(int unit);

  // A group membership change that counts only once the unit shows it in a
  // read-back (group_write.cpp); a confirmed one is recorded under key.
  struct Verified {
    bool confirmed = false;
    int attempts = 0;
    std::optional<util::Error> error;
  };
  Verified writeGroupVerified(const std::string& key, int unit, int group, bool member);

 private:
  sqi::Client& link_;
  model& model_;
  Facts& facts_;
  groupWrites& writes_;
};

}  // namespace web
