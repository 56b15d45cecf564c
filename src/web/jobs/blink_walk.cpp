#include "web/jobs/blink_walk.h"

#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/state/unit_numbers.h"

namespace web {

std::variant<PromptAnswer, StepEnd> BlinkWalk::turn(int unit, std::stop_token ends) {
  if (darkOthers_ && !darkened_) {
    darkened_ = true;
    if (!darkenOthers(unit, ends)) return StepEnd::stop(kLinkLost);
    if (ends.stop_requested()) return StepEnd::uncounted();
  }
  auto was = found(unit);
  if (!was) {
    tools_.link.Info(fmt::format("Светильник {}: не удалось узнать, как он горит, — в обходе пропущен", unit + 1));
    return StepEnd::failedCheckLink();
  }
  std::optional<PromptAnswer> answer;
  if (!blinkUntilAnswered(unit, *was, ends, answer)) return StepEnd::stop(kLinkLost);
  // Kept dark like the others until the end, or put back now.
  bool settled = darkOthers_ && lit(*was) ? sent(tools_.commands.switchUnit(unit, false)) : putBack(unit);
  if (!settled && lost()) return StepEnd::stop(kLinkLost);
  if (!answer) return StepEnd::uncounted();  // a cancel: the runner ends the job
  return *answer;
}

std::string BlinkWalk::restore(std::stop_token ends) {
  if (pending_.empty()) {
    releaseHolds();
    return "";
  }
  // Subscribed first, so no connection made while the lamps are tried is missed.
  auto [connections, cancel] = tools_.link.SubscribeConnections();
  // The link's back-off must not outlast the wait.
  auto hurry = tools_.link.HurryRetries();
  const auto deadline = std::chrono::steady_clock::now() + tools_.options.walkLinkWait;
  bool told = false;
  for (;;) {
    linkFailed_ = false;
    if (!lost()) {
      for (int unit : std::set<int>(pending_)) putBack(unit);
    }
    if (pending_.empty() || moved_ || tools_.link.Addr() != key_ || ends.stop_requested()) break;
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
  // What is left goes back with the link's next connection to this controller.
  releaseHolds();
  if (pending_.empty()) return "";
  std::string text =
      fmt::format("не вернули как были светильники {} — проверьте их", unitNumbers({pending_.begin(), pending_.end()}));
  tools_.link.Error("Обход: " + text);
  return text;
}

void BlinkWalk::releaseHolds() {
  std::set<int> held;
  for (const auto& [unit, f] : found_) held.insert(unit);
  tools_.putBacks.release(key_, held);
}

std::string BlinkWalk::notes() const {
  std::vector<int> guessed;
  for (const auto& [unit, f] : found_) {
    if (!f.OnKnown) guessed.push_back(unit);
  }
  if (guessed.empty()) return "";
  return fmt::format("не узнали, горели ли светильники {}, — возвращены погашенными", unitNumbers(guessed));
}

std::optional<store::FoundLamp> BlinkWalk::read(int unit) {
  if (auto known = read_.find(unit); known != read_.end()) return known->second;
  auto was = tools_.putBacks.readFound(unit);
  if (was) read_[unit] = *was;
  return was;
}

std::optional<store::FoundLamp> BlinkWalk::found(int unit) {
  if (auto held = found_.find(unit); held != found_.end()) return held->second;
  auto was = read(unit);
  if (!was) return std::nullopt;
  hold({{unit, *was}});
  return found_.at(unit);
}

void BlinkWalk::hold(const std::map<int, store::FoundLamp>& lamps) {
  for (const auto& [unit, f] : tools_.putBacks.keep(key_, lamps)) {
    found_[unit] = f;
    pending_.insert(unit);
  }
}

// Switches off every other lamp of the walk that gives light; false when the link was lost.
bool BlinkWalk::darkenOthers(int shown, std::stop_token ends) {
  std::map<int, store::FoundLamp> lights;
  for (int unit : units_) {
    if (unit == shown) continue;
    if (ends.stop_requested()) return true;
    auto was = read(unit);
    if (!was) {
      if (lost()) return false;
      // What it was is unknown, so it could not be put back: it stays as it is.
      tools_.link.Info(fmt::format("Светильник {}: не удалось узнать, как он горит, — не гасим", unit + 1));
      continue;
    }
    if (lit(*was)) lights[unit] = *was;
  }
  // Kept in the file, all at once, before the first goes dark.
  hold(lights);
  for (const auto& [unit, was] : lights) {
    if (ends.stop_requested()) return true;
    if (!sent(tools_.commands.switchUnit(unit, false)) && lost()) return false;
  }
  return true;
}

// Blinks the lamp between its light and off until an answer comes or ends
// is raised; false when the link was lost.
bool BlinkWalk::blinkUntilAnswered(int unit, store::FoundLamp was, std::stop_token ends,
                                   std::optional<PromptAnswer>& answer) {
  const int light = lit(was) ? was.Level : sqi::kMaxLevel;
  PromptDesk& desk = tools_.live.prompts();
  desk.open(kind_, unit);
  tools_.live.jobSlot().show(unit);
  tools_.live.pushJob();
  // The first switch changes what the lamp shows: a lit lamp goes off first.
  bool on = !lit(was);
  bool linkUp = true;
  while (!answer && !ends.stop_requested()) {
    if (!sent(on ? tools_.commands.dimUnit(unit, light) : tools_.commands.switchUnit(unit, false)) && lost()) {
      linkUp = false;
      break;
    }
    on = !on;
    answer = desk.wait(tools_.options.walkBlink, ends);
  }
  // An answer taken while the link dropped still counts: its sender was told so.
  if (auto late = desk.close(); !answer) answer = std::move(late);
  tools_.live.jobSlot().show(std::nullopt);
  tools_.live.pushJob();
  return linkUp;
}

// Puts the lamp back as it was found, its commanded record too; true when it is.
bool BlinkWalk::putBack(int unit) {
  if (!sent(tools_.putBacks.putBack(key_, unit))) return false;
  pending_.erase(unit);
  return true;
}

// Whether a command went out; one refused because the link now points
// elsewhere counts as a lost link, one the controller did not refuse as a
// failure of the link.
bool BlinkWalk::sent(const util::Status& result) {
  if (!result && sqi::IsLinkMoved(result.error())) moved_ = true;
  if (!result && result.error().Find<sqi::PLCError>() == nullptr) linkFailed_ = true;
  return result.has_value();
}

bool BlinkWalk::lost() const { return moved_ || tools_.link.Addr() != key_ || !tools_.link.Status().Connected; }

}  // namespace web
