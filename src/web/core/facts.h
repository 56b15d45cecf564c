// The facts about a unit's groups: the live model shows them, the store
// keeps them per controller. Each is written here and nowhere else, so the
// two never part. Facts that live in both are filed under the controller
// key the caller read them on.
//
// Thread-safety: any thread; the model and the store guard themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"
#include "web/state/model.h"

namespace web {

class Facts {
 public:
  Facts(model& live, store::Store& st) : model_(live), st_(st) {}

  // The membership mask confirmed by reads; error is shown beside it.
  void recordUnitGroups(const std::string& key, int unit, std::uint16_t mask, const std::string& error);
  // A unit that did not answer its membership read.
  void recordUnitSilent(const std::string& key, int unit);
  // A membership read that failed otherwise: the groups are unknown, the error shown (model only).
  void recordGroupsUnread(int unit, const std::string& error);
  // A group write the unit did not take (model only).
  void recordUnitError(int unit, const std::string& error);
  // A group bit the unit showed in a read-back after a write.
  void recordGroupBit(const std::string& key, int unit, int group, bool member);
  // A group bit the controller reported writing.
  void recordReportedGroupBit(const std::string& key, int unit, int group, bool member);
  // After re-addressing: the units forgot their groups and may have new addresses.
  void forgetGroups(const std::string& key);
  // The units that answered, in address order: as the model saw them, or as
  // stored under key where the model asked none (the state document's rule).
  std::vector<int> presentUnits(const std::string& key) const;
  // The units known to be in group, in address order, by the same rule.
  std::vector<int> groupMembers(const std::string& key, int group) const;
  // The model's units with what is stored under key where the model knows
  // nothing, and the stored baseline.
  std::array<UnitState, kUnits> knownUnits(const std::string& key) const;

  // The known membership of every present unit becomes the baseline under
  // key; the number of units it holds.
  int takeBaseline(const std::string& key);
  // The known membership of these units joins the baseline under key; while
  // there is none yet, every present unit's does.
  void keepInBaseline(const std::string& key, const std::vector<int>& units);
  // The known membership of these units, and only theirs, joins the baseline under key.
  void addToBaseline(const std::string& key, const std::vector<int>& units);

 private:
  model& model_;
  store::Store& st_;
};

}  // namespace web
