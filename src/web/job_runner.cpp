/*
 * Runs a prepared plan as one background job: runJob takes the job slot and moves the plan into a
 * task, where runSteps works through the steps in order. Each way out of runSteps finishes the
 * slot, and the task then pushes the job record and saves if the plan asks for it.
 */
#include "util/task_group.h"
#include "web/server.h"

namespace web {

util::Status Server::runJob(JobPlan plan) {
  auto started = jobs_.start(plan.kind, plan.title, static_cast<int>(plan.steps.size()));
  if (!started) return std::unexpected(started.error());
  // Fixed before the task starts, since runSteps pins to this address and compares against it
  // around each step.
  if (plan.link.empty()) plan.link = cli_->Addr();
  if (!plan.startLog.empty()) cli_->Info(plan.startLog);
  // Built first because the capture below moves the plan away.
  std::string name = "job " + plan.kind;
  bool spawned = tasks_.Spawn(std::move(name), [this, cancel = started->cancel, plan = std::move(plan)](
                                                   std::stop_token stop) mutable {
    runSteps(stop, cancel, plan);
    pushJob();
    markDirty();
    if (plan.save) saveSettings();
  });
  // Only while the service stops: the slot must not stay taken.
  if (!spawned) jobs_.finish("", "");
  return {};
}

void Server::runSteps(std::stop_token stop, std::stop_token cancel, JobPlan& plan) {
  auto pin = cli_->PinTo(plan.link);
  const int total = static_cast<int>(plan.steps.size());
  // Another controller's model and key are not this job's to write.
  auto endIfMoved = [&] {
    if (cli_->Addr() == plan.link) return false;
    jobs_.finish("", kLinkLost);
    return true;
  };
  for (int i = 0; i < total; ++i) {
    // A service stop always ends the job between steps; a cancel does so only when the plan
    // watches for it.
    if (stop.stop_requested() || (plan.watchCancel && cancel.stop_requested())) {
      // Logged first: whoever sees the job ended finds its last line in the log.
      if (!plan.cancelLog.empty()) cli_->Info(plan.cancelLog);
      // i equals the steps already run: a cancel seen before the third step passes 2.
      jobs_.finish(plan.cancelText ? plan.cancelText(i) : "", "");
      return;
    }
    if (endIfMoved()) return;
    const JobStep& step = plan.steps[static_cast<std::size_t>(i)];
    if (!plan.progressAfter) {
      jobs_.progress(i, step.text);
      pushJob();
    }
    StepEnd end = step.run();
    if (end.count != StepEnd::Count::None) jobs_.tally(end.count == StepEnd::Count::Ok);
    if (endIfMoved()) return;
    if (!end.stopError.empty()) {
      jobs_.finish("", end.stopError);
      return;
    }
    if (end.checkLink && !cli_->Status().Connected) {
      jobs_.finish("", kLinkLost);
      return;
    }
    if (plan.progressAfter) {
      jobs_.progress(i + 1, step.text);
      if (!plan.pushAfter || plan.pushAfter(i)) pushJob();
    }
    if (!plan.dirtyAfter || plan.dirtyAfter(i)) markDirty();
    if (plan.pause > std::chrono::milliseconds::zero()) util::SleepFor(plan.pause, stop);
  }
  jobs_.progress(total, "");
  JobEnd end = plan.end ? plan.end(jobs_.snapshot().value_or(JobState{})) : JobEnd{};
  if (!end.log.empty()) cli_->Info(end.log);
  jobs_.finish(end.message, "");
  // Runs after the slot is finished but before runJob's task saves, so settings changed here are
  // included.
  if (end.then) end.then();
}

}  // namespace web
