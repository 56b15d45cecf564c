/*
 * Runs a JobPlan from taking the job slot to the last save. runJob claims the slot and spawns a
 * task; there runPlan pins the link and joins process stop and cancel into one token, runSteps
 * works through the steps, and its result is held back until restore has run. Only then is the
 * slot finished, after which the follow-up, the final push and the save come in that order.
 * timeLeft turns the measured step times into the estimate shown on the way.
 */
#include "web/jobs/runner.h"

#include <fmt/format.h>

#include "sqi/protocol.h"
#include "util/task_group.h"
#include "web/jobs/job_list.h"

namespace web {

// With 800 ms spent on cost 8 of a kind, a coming step of that kind with cost 4 adds 800 * 4 / 8 =
// 400 ms, plus the pause. Before anything is measured the result is the pauses alone.
std::chrono::milliseconds timeLeft(const std::vector<JobStep>& steps, std::size_t next,
                                   const std::map<std::string, PaceSoFar>& kinds, std::chrono::milliseconds pause) {
  PaceSoFar all;
  for (const auto& [kind, so] : kinds) {
    all.onBus += so.onBus;
    all.cost += so.cost;
  }
  std::chrono::steady_clock::duration left{};
  for (std::size_t i = next; i < steps.size(); ++i) {
    auto kind = kinds.find(steps[i].pace);
    // A kind not yet run, or run only at cost 0, borrows the pace of all steps; the cost tests
    // also keep the division from a zero divisor.
    const PaceSoFar& pace = kind != kinds.end() && kind->second.cost > 0 ? kind->second : all;
    if (pace.cost > 0) left += pace.onBus * steps[i].cost / pace.cost;
    left += pause;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

namespace {

using std::chrono::milliseconds;

// How the steps ended: what the job record is to say, the line logged just
// before it does, and what runs once the slot is free.
struct StepsEnd {
  std::string message;
  std::string error;
  std::string log;
  std::function<void()> then;
};

StepsEnd runSteps(const JobTools& tools, std::stop_token stop, std::stop_token cancel, std::stop_token ends,
                  JobPlan& plan) {
  sqi::Client& cli = tools.link;
  web::jobs& slot = tools.live.jobSlot();
  const int total = static_cast<int>(plan.steps.size());
  // Another controller's model and key are not this job's to write.
  auto moved = [&] { return cli.Addr() != plan.link; };
  // The steps' own time, without the pauses: the time spent on the controller.
  std::chrono::steady_clock::duration onBus{};
  std::map<std::string, PaceSoFar> kinds;
  for (int i = 0; i < total; ++i) {
    // A cancel raised during the last step or its pause is not seen here: the loop is over, and if
    // that step returns normally the job ends as one that ran through.
    if (stop.stop_requested() || (plan.watchCancel && cancel.stop_requested())) {
      // Logged first: whoever sees the job ended finds its last line in the log.
      return {plan.cancelText ? plan.cancelText(i) : "", "", plan.cancelLog, {}};
    }
    if (moved()) return {"", kLinkLost, "", {}};
    const JobStep& step = plan.steps[static_cast<std::size_t>(i)];
    if (!plan.progressAfter) {
      slot.progress(i, step.text);
      tools.live.pushJob();
    }
    auto began = std::chrono::steady_clock::now();
    StepEnd end = step.run(ends);
    // Metered before the exits below, so a step that ends the job still has its time on the
    // record.
    if (plan.metered) {
      const auto took = std::chrono::steady_clock::now() - began;
      onBus += took;
      kinds[step.pace].onBus += took;
      kinds[step.pace].cost += step.cost;
      slot.meter(std::chrono::duration_cast<milliseconds>(onBus).count(),
                 timeLeft(plan.steps, static_cast<std::size_t>(i) + 1, kinds, plan.pause).count());
    }
    // Tallied before the link is looked at, so a failed step counts even when it ends the job.
    if (end.count != StepEnd::Count::None) slot.tally(end.count == StepEnd::Count::Ok);
    // Comes before stopError: an error caused by the link being pointed elsewhere is reported as a
    // lost link.
    if (moved()) return {"", kLinkLost, "", {}};
    if (!end.stopError.empty()) return {"", end.stopError, "", {}};
    if (end.checkLink && !cli.Status().Connected) return {"", kLinkLost, "", {}};
    if (plan.progressAfter) {
      slot.progress(i + 1, step.text);
      if (!plan.pushAfter || plan.pushAfter(i)) tools.live.pushJob();
    }
    if (!plan.dirtyAfter || plan.dirtyAfter(i)) tools.live.markDirty();
    if (plan.pause > milliseconds::zero()) util::SleepFor(plan.pause, ends);
  }
  slot.progress(total, "");
  JobEnd end = plan.end ? plan.end(slot.snapshot().value_or(JobState{})) : JobEnd{};
  return {end.message, "", end.log, end.then};
}

void runPlan(const JobTools& tools, std::stop_token stop, std::stop_token cancel, JobPlan& plan) {
  // Held until this function returns, so restore and the follow-up run under the same pin as the
  // steps.
  auto pin = tools.link.PinTo(plan.link);
  // A cancel ends a wait of the job at once, as the process stop does.
  std::stop_source endsSource;
  auto endWaits = [&endsSource] { endsSource.request_stop(); };
  std::stop_callback endsOnStop(stop, endWaits);
  // A default stop_token never fires, so an unwatched cancel cannot cut a wait short. The
  // callbacks refer to endsSource, which is declared first and so outlives them.
  std::stop_callback endsOnCancel(plan.watchCancel ? cancel : std::stop_token{}, endWaits);
  StepsEnd end = runSteps(tools, stop, cancel, endsSource.get_token(), plan);
  if (plan.restore) {
    // After a cancel or process stop this token is already raised, so a restore that waits on it
    // gets no waiting time.
    std::string left = plan.restore(endsSource.get_token());
    if (!left.empty()) end.error = end.error.empty() ? left : end.error + "; " + left;
  }
  if (!end.log.empty()) tools.link.Info(end.log);
  tools.live.jobSlot().finish(end.message, end.error);
  if (end.then) end.then();
}

}  // namespace

util::Status runJob(const JobTools& tools, JobPlan plan) {
  auto started = tools.live.jobSlot().start(plan.kind, plan.title, static_cast<int>(plan.steps.size()));
  if (!started) return std::unexpected(started.error());
  // Must be settled before the task starts, since runSteps compares the link's address with it
  // around each step.
  if (plan.link.empty()) plan.link = tools.link.Addr();
  if (!plan.startLog.empty()) tools.link.Info(plan.startLog);
  std::string name = "job " + plan.kind;
  // The task owns the plan and a copy of the tools, so neither depends on the caller's objects.
  // The save comes last and so includes what the follow-up changed.
  bool spawned = tools.tasks.Spawn(
      std::move(name), [tools, cancel = started->cancel, plan = std::move(plan)](std::stop_token stop) mutable {
        runPlan(tools, stop, cancel, plan);
        tools.live.pushJob();
        tools.live.markDirty();
        if (plan.save) tools.saves.saveSettings();
      });
  // Only while the service stops: the slot must not stay taken.
  if (!spawned) tools.live.jobSlot().finish("", "");
  return {};
}

util::Status cancelJob(const JobTools& tools) {
  if (!tools.live.jobSlot().stop()) return util::Fail("нечего отменять");
  tools.link.Info("Операция отменена пользователем");
  return {};
}

std::string busDownText() {
  return fmt::format("шина DALI не поднята — включите режим DALI на входе {}", sqi::kDaliInput + 1);
}

}  // namespace web
