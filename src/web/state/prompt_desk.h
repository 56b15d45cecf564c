// Where the naming walk and the installer meet: the walk opens the desk for
// the unit it blinks and waits there; an answer for that unit (a name, a
// skip, "не видно") is handed over once and wakes the walk.
//
// Thread-safety: every operation takes mu_ for its whole run; the walk's
// wait releases it while it sleeps. Nothing else is called while it is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace web {

struct WalkAnswer {
  enum class Action { Name, Skip, Hidden };
  Action action = Action::Skip;
  std::string name;  // for Name: as typed
};

class walkDesk {
 public:
  // From now on answers for unit are taken; one left from before is dropped.
  void open(int unit);
  // No answer is taken any more.
  void close();
  // Whether an answer for unit would be taken now.
  bool waitsFor(int unit) const;
  // Hands the answer over; false when no walk waits for unit (then nothing changes).
  bool answer(int unit, WalkAnswer a);
  // The answer, once one came, waiting at most timeout; none when the time
  // passed or ends was raised first.
  std::optional<WalkAnswer> wait(std::chrono::milliseconds timeout, std::stop_token ends);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<int> unit_;             // guarded by mu_: the unit the walk waits for
  std::optional<WalkAnswer> answer_;    // guarded by mu_
};

}  // namespace web
