// Where a job that waits on the installer (the naming walk, the remap, the
// switch checklist) and the installer meet: the job opens the desk for the
// item it shows (a unit, an input) and waits there; an answer for that item
// (a name, a choice, a skip, "не видно") is handed over once and wakes the
// job. An item is named with its job's kind, so a walk's unit 3 is not a
// checklist's input 3.
//
// An answer's own effect (the name it saves, the choice it files) is made
// by the accept function given with it, while the desk is held: it happens
// exactly when the answer is taken, and a refused answer changes nothing.
//
// Thread-safety: every operation takes mu_ for its whole run; the job's
// wait releases it while it sleeps. Lock order: mu_, then whatever an accept
// function takes (the store, the saves, the link's address); nothing that
// holds one of those calls the desk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace web {

struct PromptAnswer {
  // Lit, Dark, Unsure: "is your lamp lit?"; Yes, No: "is it this one?";
  // Place: a planned lamp the unit is, placed as the answer was taken.
  enum class Action { Name, Skip, Hidden, Pick, Place, Lit, Dark, Unsure, Yes, No };
  Action action = Action::Skip;
  std::string name;  // for Name: as typed
  int pick = -1;     // for Pick: the old address of the lamp the installer chose
};

class PromptDesk {
 public:
  enum class Outcome { Taken, NotWaiting, Refused };

  // From now on answers for kind's item are taken; one left from before is
  // dropped. The token is raised when an answer comes, for a job that waits
  // on something else as well.
  std::stop_token open(std::string_view kind, int item);
  // No answer is taken any more. Returns the answer taken and not yet waited
  // for: its sender was told it was taken, so the job must honour it.
  std::optional<PromptAnswer> close();
  // Hands the answer over when a job waits for item: first accept runs
  // (under the desk's lock, see above); when it returns false the answer is
  // Refused and the job waits on. NotWaiting: accept was not called.
  Outcome answer(std::string_view kind, int item, PromptAnswer a, const std::function<bool()>& accept = {});
  // The answer, once one came, waiting at most timeout; none when the time
  // passed or ends was raised first. Once ends is raised no answer is taken
  // any more, so none can be accepted that the job would not see.
  std::optional<PromptAnswer> wait(std::chrono::milliseconds timeout, std::stop_token ends);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::string kind_;                    // guarded by mu_: the kind of the job that waits
  std::optional<int> item_;             // guarded by mu_: the item the job waits for
  std::optional<PromptAnswer> answer_;  // guarded by mu_
  std::stop_source answered_;           // guarded by mu_: raised once an answer is taken in
};

}  // namespace web
