#include "web/jobs/runner.h"

#include "util/task_group.h"

namespace web {
namespace {

using std::chrono::milliseconds;

// The remaining steps at the pace of those done: their mean time plus the pause after each.
milliseconds leftAtPace(std::chrono::steady_clock::duration onBus, int done, int total, milliseconds pause) {
  return std::chrono::duration_cast<milliseconds>((onBus / done + pause) * (total - done));
}

void runSteps(const JobTools& tools, std::stop_token stop, std::stop_token cancel, JobPlan& plan) {
  sqi::Client& cli = tools.link;
  web::jobs& slot = tools.live.jobSlot();
  auto pin = cli.PinTo(plan.link);
  const int total = static_cast<int>(plan.steps.size());
  // A cancel ends the pause between two steps at once, as the process stop does.
  std::stop_source pauseEnds;
  auto endPause = [&pauseEnds] { pauseEnds.request_stop(); };
  std::stop_callback pauseEndsOnStop(stop, endPause);
  std::stop_callback pauseEndsOnCancel(plan.watchCancel ? cancel : std::stop_token{}, endPause);
  // Another controller's model and key are not this job's to write.
  auto endIfMoved = [&] {
    if (cli.Addr() == plan.link) return false;
    slot.finish("", kLinkLost);
    return true;
  };
  // The steps' own time, without the pauses: the time spent on the controller.
  std::chrono::steady_clock::duration onBus{};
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
      tools.live.pushJob();
    }
    auto began = std::chrono::steady_clock::now();
    StepEnd end = step.run();
    onBus += std::chrono::steady_clock::now() - began;
    slot.meter(std::chrono::duration_cast<milliseconds>(onBus).count(),
               leftAtPace(onBus, i + 1, total, plan.pause).count());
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
      if (!plan.pushAfter || plan.pushAfter(i)) tools.live.pushJob();
    }
    if (!plan.dirtyAfter || plan.dirtyAfter(i)) tools.live.markDirty();
    if (plan.pause > milliseconds::zero()) util::SleepFor(plan.pause, pauseEnds.get_token());
  }
  slot.progress(total, "");
  JobEnd end = plan.end ? plan.end(slot.snapshot().value_or(JobState{})) : JobEnd{};
  if (!end.log.empty()) cli.Info(end.log);
  slot.finish(end.message, "");
  if (end.then) end.then();
}

}  // namespace

util::Status runJob(const JobTools& tools, JobPlan plan) {
  auto started = tools.live.jobSlot().start(plan.kind, plan.title, static_cast<int>(plan.steps.size()));
  if (!started) return std::unexpected(started.error());
  if (plan.link.empty()) plan.link = tools.link.Addr();
  if (!plan.startLog.empty()) tools.link.Info(plan.startLog);
  std::string name = "job " + plan.kind;
  bool spawned = tools.tasks.Spawn(
      std::move(name), [tools, cancel = started->cancel, plan = std::move(plan)](std::stop_token stop) mutable {
        runSteps(tools, stop, cancel, plan);
        tools.live.pushJob();
        tools.live.markDirty();
        if (plan.save) tools.saves.saveSettings();
      });
  // Only while the service stops: the slot must not stay taken.
  if (!spawned) tools.live.jobSlot().finish("", "");
  return {};
}

}  // namespace web
