// What a unit, a group and a controller input hold, read from the
// controller into the model (and a unit's groups into the store): shared by
// the single-unit read, the scan, the refresh, the switch scan, the
// membership changes and the verification.
//
// Thread-safety: any thread; the link serialises the requests, the model
// and the store guard themselves.
#pragma once

#include <string>

#include "sqi/client.h"
#include "util/error.h"
#include "web/core/facts.h"
#include "web/state/model.h"

namespace web {

class UnitReads {
 public:
  UnitReads(sqi::Client& link, model& live, Facts& facts) : link_(link), model_(live), facts_(facts) {}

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

  // What the controller last commanded a group and what its units report,
  // into the model (group_reads.cpp). A failed read of the commanded state
  // leaves it as it was; a report of another controller changes nothing.
  void readGroupState(int group);

  // A controller input's mode and, in wall-switch mode, what it is bound to,
  // into the model (input_reads.cpp). A failed read keeps the mode on
  // record beside the error.
  enum class InputRead { Plain, Bound, ModeUnread, BindingUnread, LinkMoved };
  InputRead readInput(int port);

 private:
  sqi::Client& link_;
  model& model_;
  Facts& facts_;
};

}  // namespace web
