#include "web/jobs/blink_walk.h"

#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/jobs/unit_numbers.h"

namespace web {

std::variant<PromptAnswer, StepEnd> blinkWalk::turn(int unit, std::stop_token ends) {
  if (darkOthers_ && !darkened_) {
    darkened_ = true;
    if (!darkenOthers(unit, ends)) return StepEnd::Stop(kLinkLost);
    if (ends.stop_requested()) return StepEnd::Uncounted();
  }
  auto was = learn(unit);
  if (!was) {
    tools_.link.Info(fmt::format("Светильник {}: не удалось узнать, как он горит, — в обходе пропущен", unit + 1));
    return StepEnd::FailedCheckLink();
  }
  std::optional<PromptAnswer> answer;
  if (!blinkUntilAnswered(unit, *was, ends, answer)) return StepEnd::Stop(kLinkLost);
  // Kept dark like the others until the end, or put back now.
  bool settled = darkOthers_ && was->lit() ? sent(tools_.commands.switchUnit(unit, false)) : putBack(unit);
  if (!settled && lost()) return StepEnd::Stop(kLinkLost);
  if (!answer) return StepEnd::Uncounted();  // a cancel: the runner ends the job
  return *answer;
}

std::string blinkWalk::restore(std::stop_token ends) {
  if (changed_.empty()) return "";
  // Subscribed first, so no connection made while the lamps are tried is missed.
  auto [connections, cancel] = tools_.link.SubscribeConnections();
  const auto deadline = std::chrono::steady_clock::now() + tools_.options.walkLinkWait;
  bool told = false;
  for (;;) {
    linkFailed_ = false;
    if (!lost()) {
      for (int unit : std::set<int>(changed_)) putBack(unit);
    }
    if (changed_.empty() || moved_ || tools_.link.Addr() != key_ || ends.stop_requested()) break;
    // The controller refused: waiting for the link would not help.
    if (!lost() && !linkFailed_) break;
    if (!told) {
      tools_.link.Info("Обход: ждём связь с контроллером, чтобы вернуть светильники как были");
      told = true;
    }
    // The next connection, also while the link looks up: a controller
    // still booting takes a connection and drops it at once.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    (void)connections->ReceiveFor(left, ends);
  }
  cancel();
  if (changed_.empty()) return "";
  std::string text =
      fmt::format("не вернули как были светильники {} — проверьте их", unitNumbers({changed_.begin(), changed_.end()}));
  tools_.link.Error("Обход: " + text);
  return text;
}

// The lamp's state: a lit lamp as the model knows it; one that is off, or
// unknown to the model, as the controller keeps it, since the level a dark
// lamp comes back on at is the controller's alone (a read-back of it gives 0).
std::optional<blinkWalk::foundState> blinkWalk::learn(int unit) {
  if (auto known = found_.find(unit); known != found_.end()) return known->second;
  auto fromModel = [&] { return tools_.live.liveModel().read([unit](const model::Data& d) { return d.units[unit]; }); };
  const UnitState before = fromModel();
  UnitState u = before;
  if (!(before.StateKnown && before.On && before.Level > 0)) {
    const bool read = tools_.reads.readCommanded(unit);
    if (!read && !before.StateKnown) return std::nullopt;
    if (read) u = fromModel();
    // The last address is never asked its on state: the model's word stands.
    if (unit == kUnits - 1 && before.StateKnown) u.On = before.On;
  }
  return found_[unit] = foundState{u.On, u.Level};
}

// Switches off every other lamp of the walk that gives light; false when the link was lost.
bool blinkWalk::darkenOthers(int shown, std::stop_token ends) {
  for (int unit : units_) {
    if (unit == shown) continue;
    if (ends.stop_requested()) return true;
    auto was = learn(unit);
    if (!was) {
      if (lost()) return false;
      // What it was is unknown, so it could not be put back: it stays as it is.
      tools_.link.Info(fmt::format("Светильник {}: не удалось узнать, как он горит, — не гасим", unit + 1));
      continue;
    }
    if (!was->lit()) continue;
    changed_.insert(unit);
    if (!sent(tools_.commands.switchUnit(unit, false)) && lost()) return false;
  }
  return true;
}

// Blinks the lamp between its light and off until an answer comes or ends
// is raised; false when the link was lost.
bool blinkWalk::blinkUntilAnswered(int unit, foundState was, std::stop_token ends, std::optional<PromptAnswer>& answer) {
  const int light = was.lit() ? was.level : sqi::kMaxLevel;
  promptDesk& desk = tools_.live.prompts();
  desk.open(kind_, unit);
  tools_.live.jobSlot().show(unit);
  tools_.live.pushJob();
  changed_.insert(unit);
  // The first switch changes what the lamp shows: a lit lamp goes off first.
  bool on = !was.lit();
  bool linkUp = true;
  while (!answer && !ends.stop_requested()) {
    if (!sent(on ? tools_.commands.dimUnit(unit, light) : tools_.commands.switchUnit(unit, false)) && lost()) {
      linkUp = false;
      break;
    }
    on = !on;
    answer = desk.wait(tools_.options.walkBlink, ends);
  }
  desk.close();
  tools_.live.jobSlot().show(std::nullopt);
  tools_.live.pushJob();
  return linkUp;
}

// Puts the lamp back as it was found; true when it is.
bool blinkWalk::putBack(int unit) {
  const foundState was = found_.at(unit);
  bool done = false;
  if (was.on && was.level > 0) {
    done = sent(tools_.commands.dimUnit(unit, was.level));
  } else if (was.on) {
    done = sent(tools_.commands.switchUnit(unit, true));
  } else {
    // A lamp that is off keeps its level for the next switch-on.
    done = sent(tools_.commands.dimUnit(unit, was.level));
    if (done && was.level > 0) done = sent(tools_.commands.switchUnit(unit, false));
  }
  if (done) changed_.erase(unit);
  return done;
}

// Whether a command went out; one refused because the link now points
// elsewhere counts as a lost link, one the controller did not refuse as a
// failure of the link.
bool blinkWalk::sent(const util::Status& result) {
  if (!result && sqi::IsLinkMoved(result.error())) moved_ = true;
  if (!result && result.error().Find<sqi::PLCError>() == nullptr) linkFailed_ = true;
  return result.has_value();
}

bool blinkWalk::lost() const { return moved_ || tools_.link.Addr() != key_ || !tools_.link.Status().Connected; }

}  // namespace web
