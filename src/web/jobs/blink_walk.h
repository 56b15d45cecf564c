// A walk over lamps that blink one after another until the installer
// answers for each at the prompt desk: the naming walk and the remap after a
// re-addressing go through it, and the lamp finder, which also lights and
// darkens lamps for its questions. A lamp's found state is kept in the settings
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
  // Reads the found state of each unit not kept yet and keeps them in the
  // file all at once, before any is changed. The units it could tell, with
  // their found states; none when the link was lost.
  std::optional<std::map<int, store::FoundLamp>> keepFound(const std::vector<int>& units, std::stop_token ends);
  // A kept lamp lit at full level, or dark: whether it took the command,
  // or the link was lost.
  enum class Shown { Taken, Refused, LinkLost };
  Shown show(int unit, bool lit);
  // The kept lamp blinks until the installer answers item at the prompt
  // desk, and ends dark; as turn, without putting it back.
  std::variant<PromptAnswer, StepEnd> blink(int unit, int item, std::stop_token ends);
  // Puts the lamp back as it was found, its commanded record too; true when it is.
  bool putBack(int unit);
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
  // Whether the link stayed up; lit tells what the lamp shows at the end.
  bool blinkUntilAnswered(int unit, int item, store::FoundLamp was, std::stop_token ends,
                          std::optional<PromptAnswer>& answer, bool& lit);
  bool sent(const util::Status& result);
  bool lost() const;
  // What the job's lines in the log begin with.
  std::string logName() const;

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
