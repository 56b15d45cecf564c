// The switch scan job: the mode of every controller input and, for inputs
// in wall-switch mode, what they are bound to, into the live model. It only
// reads; the settings are not touched.
#include <fmt/format.h>

#include <memory>

#include "sqi/errors.h"
#include "web/jobs/input_reads.h"
#include "web/jobs/job_list.h"

namespace web {

StepEnd readInput(const JobTools& tools, int port, int& configured) {
  auto mode = tools.link.PortMode(port);
  if (!mode && sqi::IsLinkMoved(mode.error())) return StepEnd::Stop(kLinkLost);
  if (!mode) {
    // The previous mode stays on record beside the error.
    tools.live.liveModel().setSwitch(port, 0, false, {}, false, mode.error().Message());
    return StepEnd::FailedCheckLink();
  }
  if (*mode != sqi::kModeSwitch) {
    tools.live.liveModel().setSwitch(port, *mode, true, {}, false, "");
    return StepEnd::Ok();
  }
  auto binding = tools.link.GetSwitchBinding(port);
  if (!binding && sqi::IsLinkMoved(binding.error())) return StepEnd::Stop(kLinkLost);
  if (!binding) {
    tools.live.liveModel().setSwitch(port, sqi::kModeSwitch, true, {}, false, binding.error().Message());
    return StepEnd::Failed();
  }
  tools.live.liveModel().setSwitch(port, sqi::kModeSwitch, true, {binding->first, binding->object, binding->channel},
                                   true, "");
  tools.live.markDirty();
  ++configured;
  return StepEnd::Ok();
}

util::Status scanSwitches(const JobTools& tools) {
  // Counted on the job's task only.
  auto configured = std::make_shared<int>(0);
  JobPlan plan;
  plan.kind = "switches";
  plan.title = "Опрос входов контроллера";
  plan.startLog = "Опрашиваем входы контроллера: режимы и привязки выключателей";
  for (int port = 0; port < kInputs; ++port) {
    plan.steps.push_back({fmt::format("Вход {}", port + 1),
                          [tools, port, configured](std::stop_token) { return readInput(tools, port, *configured); }});
  }
  // Only a bound switch is news worth a state document (readInput).
  plan.dirtyAfter = [](int) { return false; };
  plan.cancelText = [](int step) { return fmt::format("Отменено на входе {}", step + 1); };
  plan.end = [configured](const JobState&) {
    return JobEnd{fmt::format("выключателей настроено: {}", *configured),
                  fmt::format("Опрос входов завершён: выключателей настроено {}", *configured),
                  {}};
  };
  return runJob(tools, std::move(plan));
}

}  // namespace web
