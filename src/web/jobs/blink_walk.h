// A walk over lamps that blink one after another until the installer
// answers for each at the prompt desk: the naming walk and the remap after a
// re-addressing go through it. A lamp's found state is kept in the settings
// file before the walk first changes it, and the lamp is put back as it was
// found: after its own turn, and, for those kept dark or left over by a lost
// link or a cancel, once the walk ends (after waiting a while for a lost link
// to come back, with the link trying often); what is left then goes back with
// the link's next connection.
//
// Thread-safety: used only on its job's task.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "web/jobs/runner.h"
#include "web/state/prompt_desk.h"

namespace web {

class BlinkWalk {
 public:
  // kind names the job at the prompt desk; with darkOthers every other lamp
  // of units that gives light is off from the first turn to the end.
  BlinkWalk(JobTools tools, std::string key, std::string kind, std::vector<int> units, bool darkOthers)
      : tools_(std::move(tools)),
        key_(std::move(key)),
        kind_(std::move(kind)),
        units_(std::move(units)),
        darkOthers_(darkOthers) {}

  // The unit's turn: it blinks until the installer answers. The answer, or
  // how the step ends without one (a cancel, a lost link, a lamp whose state
  // could not be learnt).
  std::variant<PromptAnswer, StepEnd> turn(int unit, std::stop_token ends);
  // Every lamp still not as found goes back; after a lost link once it is up
  // again, waiting at most the walk's link wait (a cancel or the process
  // stop end the wait). Says which could not; they stay kept in the file.
  std::string restore(std::stop_token ends);
  // What the job's result says of lamps whose found state was not fully
  // known; empty when every one was.
  std::string notes() const;

 private:
  // A lamp that gives light; one that does not blinks at full level.
  static bool lit(const store::FoundLamp& f) { return f.On && f.Level > 0; }

  std::optional<store::FoundLamp> read(int unit);
  // The found state in force for the unit, kept in the file before any change.
  std::optional<store::FoundLamp> found(int unit);
  void hold(const std::map<int, store::FoundLamp>& lamps);
  void releaseHolds();
  bool darkenOthers(int shown, std::stop_token ends);
  bool blinkUntilAnswered(int unit, store::FoundLamp was, std::stop_token ends, std::optional<PromptAnswer>& answer);
  bool putBack(int unit);
  bool sent(const util::Status& result);
  bool lost() const;

  const JobTools tools_;
  const std::string key_;
  const std::string kind_;
  const std::vector<int> units_;
  const bool darkOthers_;
  bool darkened_ = false;
  bool moved_ = false;
  bool linkFailed_ = false;                // a command failed on the link, not by the controller's refusal
  std::map<int, store::FoundLamp> read_;   // as each lamp was read before the walk changed it
  std::map<int, store::FoundLamp> found_;  // held: kept in the file, put back at the end
  std::set<int> pending_;                  // held lamps not put back yet
};

}  // namespace web
