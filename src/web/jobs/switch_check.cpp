// The switch checklist: the installer presses one bound wall switch after
// another. The controller reports what a switch did (the event of its
// target), not which input was pressed, so each turn watches for the event
// of the asked input's target and then reads that target back on the bus.
// The event of another target meanwhile is noted on the input (the wrong
// switch, or a binding other than the one on record) and the turn goes on.
// The lamps stay as the presses left them: the installer switched them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sqi/events.h"
#include "util/clock.h"
#include "web/jobs/input_reads.h"
#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"
#include "web/state/unit_numbers.h"

namespace web {
namespace {

// What a switch controls, as its binding and the controller's events name it.
struct switchTarget {
  int object = 0;   // sqi::kObjUnit or sqi::kObjGroup
  int channel = 0;  // the unit or the group, 0-based

  bool operator==(const switchTarget&) const = default;
};

// An event about a unit or a group, and whether it left the target lit.
struct targetEvent {
  switchTarget target;
  bool on = false;
};

std::optional<targetEvent> targetOf(const sqi::EventFrame& frame) {
  auto ev = sqi::DecodeEvent(frame);
  if (!ev) return std::nullopt;
  switch (ev->Kind) {
    case sqi::EventKind::UnitPower: return targetEvent{{sqi::kObjUnit, ev->Unit}, ev->Value != 0};
    case sqi::EventKind::UnitLevel: return targetEvent{{sqi::kObjUnit, ev->Unit}, ev->Value > 0};
    case sqi::EventKind::GroupPower: return targetEvent{{sqi::kObjGroup, ev->Group}, ev->Value != 0};
    case sqi::EventKind::GroupLevel: return targetEvent{{sqi::kObjGroup, ev->Group}, ev->Value > 0};
    default: return std::nullopt;
  }
}

struct verdict {
  SwitchCheck check = SwitchCheck::None;
  std::string text;
};

// The checklist's own record; used only on the job's task.
class checkRun {
 public:
  checkRun(JobTools tools, std::string key) : tools_(std::move(tools)), key_(std::move(key)) {
    auto [events, cancel] = tools_.link.SubscribeEvents();
    events_ = std::move(events);
    cancelEvents_ = std::move(cancel);
  }
  ~checkRun() { cancelEvents_(); }
  checkRun(const checkRun&) = delete;
  checkRun& operator=(const checkRun&) = delete;

  StepEnd check(int input, switchTarget wanted, std::stop_token ends) {
    // Whatever came before the prompt is not this switch's press.
    while (events_->TryReceive()) {
    }
    promptDesk& desk = tools_.live.prompts();
    std::stop_source wake;
    std::stop_callback onEnds(ends, [&wake] { wake.request_stop(); });
    std::stop_callback onAnswer(desk.open(kSwitchCheckJob, input), [&wake] { wake.request_stop(); });
    tools_.live.jobSlot().showInput(input);
    tools_.live.pushJob();
    press seen = watch(input, wanted, wake.get_token());
    // A skip taken while the press came in was answered as taken: it stands, not the press.
    if (desk.close()) seen.on.reset();
    web::jobs& slot = tools_.live.jobSlot();
    slot.showInput(std::nullopt);
    // The dialog no longer asks for the switch just pressed while its target is read back.
    if (seen.on) {
      slot.progress(slot.snapshot().value_or(JobState{}).Done,
                    fmt::format("Выключатель {} нажат — проверяем по шине", input + 1));
    }
    tools_.live.pushJob();
    if (!seen.on) {
      if (!ends.stop_requested()) ++(seen.other ? otherTarget_ : unpressed_);
      return StepEnd::Uncounted();
    }
    auto found = readBack(wanted, *seen.on);
    if (!found) return StepEnd::FailedCheckLink();
    record(input, *found);
    lastChecked_ = wanted;
    if (found->check == SwitchCheck::Works) {
      ++works_;
      return StepEnd::Ok();
    }
    ++noReaction_;
    tools_.link.Info(fmt::format("Выключатель {}: {}", input + 1, found->text));
    return StepEnd::Failed();
  }

  std::string summary() const {
    std::string text = fmt::format("Работают: {}, не отреагировали: {}", works_, noReaction_);
    if (otherTarget_ > 0) text += fmt::format(", сработала другая цель: {}", otherTarget_);
    if (unpressed_ > 0) text += fmt::format(", не нажаты или пропущены: {}", unpressed_);
    return text;
  }

 private:
  // What a turn saw: the on state the wanted target's event asked for, and
  // whether another target's event came.
  struct press {
    std::optional<bool> on;
    bool other = false;
  };

  // Waits for the event of wanted until the installer's time is up or wake
  // is raised (a skip, a cancel).
  press watch(int input, switchTarget wanted, std::stop_token wake) {
    const auto deadline = std::chrono::steady_clock::now() + tools_.options.switchPressWait;
    press seen;
    while (!wake.stop_requested()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      auto frame = events_->ReceiveFor(left, wake);
      if (!frame) {
        if (events_->Closed()) break;
        continue;
      }
      auto ev = targetOf(*frame);
      if (!ev) continue;
      if (ev->target == wanted) {
        seen.on = ev->on;
        break;
      }
      // The last switch's own target, still answering its press or its hold.
      if (lastChecked_ && ev->target == *lastChecked_) continue;
      seen.other = true;
      record(input, {SwitchCheck::OtherTarget,
                     fmt::format("сработала другая цель: {} — не тот выключатель или другая привязка",
                                 describeTarget(ev->target.object, ev->target.channel))});
      tools_.link.Info(fmt::format("Выключатель {}: ждали {}, сработала {}", input + 1,
                                   describeTarget(wanted.object, wanted.channel),
                                   describeTarget(ev->target.object, ev->target.channel)));
    }
    return seen;
  }

  // Whether the target shows on the bus what its event said; none when the
  // controller could not be asked.
  std::optional<verdict> readBack(switchTarget target, bool on) {
    std::vector<int> units;
    if (target.object == sqi::kObjUnit) {
      units.push_back(target.channel);
    } else {
      units = tools_.facts.groupMembers(key_, target.channel);
      if (units.empty()) {
        return verdict{SwitchCheck::Works, "работает по сообщению контроллера — состав группы не читался"};
      }
    }
    std::vector<int> silent, stayed;
    for (int unit : units) {
      const auto real = tools_.reads.readBack(unit);
      if (real.kind == UnitReads::RealRead::Failed) return std::nullopt;
      if (real.kind == UnitReads::RealRead::Silent) {
        silent.push_back(unit);
      } else if (real.on != on) {
        stayed.push_back(unit);
      }
    }
    tools_.live.markDirty();
    const bool one = target.object == sqi::kObjUnit;
    if (silent.empty() && stayed.empty()) {
      const char* reacted =
          one ? (on ? "светильник включился" : "светильник погас") : (on ? "группа включилась" : "группа погасла");
      return verdict{SwitchCheck::Works, fmt::format("работает: {}", reacted)};
    }
    std::vector<std::string> seen;
    if (!silent.empty()) {
      seen.push_back(one ? "светильник не отвечает по шине" : "по шине не ответили светильники " + unitNumbers(silent));
    }
    if (!stayed.empty()) {
      const char* what = on ? "не включились" : "не погасли";
      seen.push_back(one ? fmt::format("светильник {}", on ? "не включился" : "не погас")
                         : fmt::format("{} светильники {}", what, unitNumbers(stayed)));
    }
    return verdict{SwitchCheck::NoReaction, fmt::format("цель не отреагировала: {}", fmt::join(seen, "; "))};
  }

  // The state goes out at once: the job record that counts the verdict
  // comes after it, so a page never counts a result its list lacks.
  void record(int input, const verdict& v) {
    tools_.live.liveModel().setSwitchCheck(input, v.check, v.text, util::DayClock(std::chrono::system_clock::now()));
    tools_.pushState();
  }

  const JobTools tools_;
  const std::string key_;  // the controller the members of a group are known for
  std::shared_ptr<sqi::EventQueue> events_;
  sqi::CancelFunc cancelEvents_;
  std::optional<switchTarget> lastChecked_;
  int works_ = 0;
  int noReaction_ = 0;
  int otherTarget_ = 0;
  int unpressed_ = 0;
};

struct boundInput {
  int input = 0;
  switchTarget target;
  std::string describe;
};

// The inputs bound to a lamp or a group and not yet found working; once
// every one works, a new round asks for all of them again.
std::vector<boundInput> inputsToPress(const JobTools& tools) {
  auto all = tools.live.liveModel().read([](const model::Data& d) {
    std::vector<std::pair<boundInput, bool>> found;
    for (const auto& s : d.switches) {
      if (!s.Bound || s.Reserved || (s.CtrlObj != sqi::kObjUnit && s.CtrlObj != sqi::kObjGroup)) continue;
      found.push_back({{s.Port, {s.CtrlObj, s.CtrlCh}, s.Target}, s.Check == SwitchCheck::Works});
    }
    return found;
  });
  std::vector<boundInput> left, every;
  for (const auto& [in, works] : all) {
    every.push_back(in);
    if (!works) left.push_back(in);
  }
  return left.empty() ? every : left;
}

// After a reconnect the model knows no input: the ones it does not know are
// read first, unless a job holds the controller (its slot's refusal then).
util::Status readUnknownInputs(const JobTools& tools) {
  std::vector<int> unknown = tools.live.liveModel().read([](const model::Data& d) {
    std::vector<int> ports;
    for (const auto& s : d.switches) {
      if (!s.ModeKnown && !s.Reserved) ports.push_back(s.Port);
    }
    return ports;
  });
  if (unknown.empty()) return {};
  if (tools.live.jobSlot().running()) return util::Fail(kJobBusy);
  auto pin = tools.link.PinTo(tools.link.Addr());
  int configured = 0;
  for (int port : unknown) {
    if (!readInput(tools, port, configured).stopError.empty()) return util::Fail(kLinkLost);
  }
  tools.live.markDirty();
  return {};
}

}  // namespace

util::Status checkSwitches(const JobTools& tools, const std::vector<int>& only) {
  TRY(readUnknownInputs(tools));
  auto inputs = inputsToPress(tools);
  if (!only.empty()) {
    std::erase_if(inputs, [&](const boundInput& in) { return std::ranges::find(only, in.input) == only.end(); });
  }
  if (inputs.empty()) {
    return util::Fail("нет выключателей, привязанных к светильнику или группе, — сначала опросите входы");
  }
  const std::string key = tools.link.Addr();
  auto run = std::make_shared<checkRun>(tools, key);
  JobPlan plan;
  plan.link = key;
  plan.kind = kSwitchCheckJob;
  plan.metered = false;
  plan.title = fmt::format("Проверка выключателей: {}", inputs.size());
  plan.startLog = fmt::format("Проверка выключателей: {} шт.", inputs.size());
  for (const auto& in : inputs) {
    plan.steps.push_back({fmt::format("Нажмите выключатель {} ({})", in.input + 1, in.describe),
                          [run, in](std::stop_token ends) { return run->check(in.input, in.target, ends); }});
  }
  plan.cancelText = [run](int) { return "Проверка остановлена. " + run->summary(); };
  plan.end = [run](const JobState&) {
    return JobEnd{run->summary(), "Проверка выключателей завершена. " + run->summary(), {}};
  };
  return runJob(tools, std::move(plan));
}

}  // namespace web
