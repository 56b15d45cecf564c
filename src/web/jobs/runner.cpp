#include "web/jobs/runner.h"

#include "util/task_group.h"
#include "web/core/core.h"

namespace web {
namespace {

void runSteps(Core& core, std::stop_token stop, std::stop_token cancel, JobPlan& plan) {
  sqi::Client& cli = core.link();
  web::jobs& slot = core.jobSlot();
  auto pin = cli.PinTo(plan.link);
  const int total = static_cast<int>(plan.steps.size());
  // Another controller's model and key are not this job's to write.
  auto endIfMoved = [&] {
    if (cli.Addr() == plan.link) return false;
    slot.finish("", kLinkLost);
    return true;
  };
  for (int i = 0; i < total; ++i) {
    if (stop.stop_requested() || (plan.watchCancel && cancel.stop_requested())) {
      // Logged first: whoever sees the job ended finds its last line in the log.
      if (!plan.cancelLog.empty()) cli.Info(plan.cancelLog);
      slot.finish(plan.cancelText ? plan.cancelText(i) : "", "");
      return;
    }
    if (endIfMoved()) return;
    const JobStep& step = plan.steps[static_cast<std::size_t>(i)];
    if (!plan.progressAfter) {
      slot.progress(i, step.text);
      core.pushJob();
    }
    StepEnd end = step.run();
    if (end.count != StepEnd::Count::None) slot.tally(end.count == StepEnd::Count::Ok);
    if (endIfMoved()) return;
    if (!end.stopError.empty()) {
      slot.finish("", end.stopError);
      return;
    }
    if (end.checkLink && !cli.Status().Connected) {
      slot.finish("", kLinkLost);
      return;
    }
    if (plan.progressAfter) {
      slot.progress(i + 1, step.text);
      if (!plan.pushAfter || plan.pushAfter(i)) core.pushJob();
    }
    if (!plan.dirtyAfter || plan.dirtyAfter(i)) core.markDirty();
    if (plan.pause > std::chrono::milliseconds::zero()) util::SleepFor(plan.pause, stop);
  }
  slot.progress(total, "");
  JobEnd end = plan.end ? plan.end(slot.snapshot().value_or(JobState{})) : JobEnd{};
  if (!end.log.empty()) cli.Info(end.log);
  slot.finish(end.message, "");
  if (end.then) end.then();
}

}  // namespace

util::Status runJob(Core& core, JobPlan plan) {
  auto started = core.jobSlot().start(plan.kind, plan.title, static_cast<int>(plan.steps.size()));
  if (!started) return std::unexpected(started.error());
  if (plan.link.empty()) plan.link = core.link().Addr();
  if (!plan.startLog.empty()) core.link().Info(plan.startLog);
  std::string name = "job " + plan.kind;
  bool spawned = core.spawn(std::move(name), [&core, cancel = started->cancel, plan = std::move(plan)](
                                                 std::stop_token stop) mutable {
    runSteps(core, stop, cancel, plan);
    core.pushJob();
    core.markDirty();
    if (plan.save) core.saveSettings();
  });
  // Only while the service stops: the slot must not stay taken.
  if (!spawned) core.jobSlot().finish("", "");
  return {};
}

}  // namespace web
