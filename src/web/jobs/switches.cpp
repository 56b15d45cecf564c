// The switch scan job: the mode of every controller input and, for inputs
// in wall-switch mode, what they are bound to, into the live model. It only
// reads; the settings are not touched.
#include <fmt/format.h>

#include <memory>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// configured counts the inputs found in wall-switch mode with a binding.
StepEnd readInput(const JobTools& tools, int port, int& configured) {
  switch (tools.reads.readInput(port)) {
    case UnitReads::InputRead::LinkMoved: return StepEnd::stop(kLinkLost);
    case UnitReads::InputRead::ModeUnread: return StepEnd::failedCheckLink();
    case UnitReads::InputRead::BindingUnread: return StepEnd::failed();
    case UnitReads::InputRead::Plain: return StepEnd::ok();
    case UnitReads::InputRead::Bound: break;
  }
  tools.live.markDirty();
  ++configured;
  return StepEnd::ok();
}

}  // namespace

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
