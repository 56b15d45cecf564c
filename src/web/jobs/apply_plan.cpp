// The plan applied to the bus: the planned groups of every placed lamp,
// written only where the unit reports otherwise and each write verified,
// then every planned switch bound to its target and read back.
#include <fmt/format.h>

#include <memory>

#include "sqi/errors.h"
#include "util/text.h"
#include "web/jobs/change_step.h"
#include "web/jobs/job_list.h"
#include "web/jobs/switch_bind.h"
#include "web/state/plan_check.h"

namespace web {
namespace {

// Hands the planned groups to writeGroups and turns its result into the step's end. The stop token
// goes along so that a cancel can cut the write short between the step's start and its end.
StepEnd applyLampGroups(const JobTools& tools, const std::string& key, const store::PlanLamp& lamp, int unit,
                        std::stop_token ends) {
  GroupsWrite written = writeGroups(tools, key, unit, lamp.Groups, ends);
  if (written.done) return StepEnd::Ok();
  tools.link.Error(fmt::format("Светильник {} {}: {}", unit + 1, util::Quote(lamp.Name), written.error));
  // A write the cancel cut short is neither done nor failed.
  return written.end.count == StepEnd::Count::Ok ? StepEnd::Uncounted() : written.end;
}

// The binding as the controller holds it, read first: a switch bound as
// planned already is not written.
StepEnd applySwitch(const JobTools& tools, const std::optional<PlannedBinding>& wanted, const store::PlanSwitch& sw,
                    const std::string& target) {
  // Inputs count from zero in the plan and from one in the log: Input 0 is logged as 1.
  const std::string what = fmt::format("Выключатель входа {} → {}", sw.Input + 1, target);
  // With no binding to aim for, the step fails before anything is asked of the controller.
  if (!wanted) {
    tools.link.Error(fmt::format("{}: светильник не размещён", what));
    return StepEnd::Failed();
  }
  // Only a moved link stops the job here. After any other read error the code goes on to bind, so
  // an unknown binding is treated like a wrong one.
  auto read = tools.link.GetSwitchBinding(sw.Input);
  if (!read && sqi::IsLinkMoved(read.error())) return StepEnd::Stop(kLinkLost);
  // Object and channel decide the match; first is not compared, and the model takes it as the
  // controller reported it.
  if (read && read->object == wanted->object && read->channel == wanted->channel) {
    tools.live.liveModel().setSwitch(sw.Input, sqi::kModeSwitch, true, {read->first, read->object, read->channel}, true,
                                     "");
    return StepEnd::Ok();
  }
  // The three outcomes other than Done differ only in what is logged; they all leave the switch
  // for the shared FailedCheckLink below.
  BindReadBack bound = bindReadBack(tools, sw.Input, wanted->object, wanted->channel);
  switch (bound.outcome) {
    case BindReadBack::Outcome::Done: return StepEnd::Ok();
    case BindReadBack::Outcome::NotBound:
      tools.link.Error(fmt::format("{}: не привязан — {}", what, bound.error));
      break;
    case BindReadBack::Outcome::NotRead:
      tools.link.Error(fmt::format("{}: привязка не прочитана — {}", what, bound.error));
      break;
    case BindReadBack::Outcome::NotTaken:
      tools.link.Error(fmt::format("{}: контроллер не принял привязку", what));
      break;
  }
  return StepEnd::FailedCheckLink();
}

// A group takes precedence over a lamp: Group 0 gives "группа 1" whatever Lamp holds. A lamp id
// the plan does not know is shown as it is.
std::string targetOf(const store::Plan& plan, const store::PlanSwitch& sw) {
  if (sw.Group >= 0) return fmt::format("группа {}", sw.Group + 1);
  const store::PlanLamp* lamp = plan.FindLamp(sw.Lamp);
  return lamp != nullptr ? util::Quote(lamp->Name) : sw.Lamp;
}

}  // namespace

util::Status applyPlan(const JobTools& tools) {
  const std::string key = tools.link.Addr();
  // One constant copy serves the whole job. The steps keep references to lamps and switches inside
  // it, so each must also capture the shared pointer, even where its body never uses plan.
  auto plan = std::make_shared<const store::Plan>(tools.st.Plan(key));
  if (plan->Empty()) return util::Fail("плана нет");
  JobPlan job;
  job.link = key;
  job.kind = "plan_apply";
  std::vector<int> units;
  for (const auto& lamp : plan->Lamps) {
    auto placed = plan->Placements.find(lamp.Id);
    if (placed == plan->Placements.end() || placed->second.Before) continue;
    const int unit = placed->second.Unit;
    units.push_back(unit);
    job.steps.push_back({fmt::format("{} (адрес {}): группы", lamp.Name, unit + 1),
                         [tools, key, plan, &lamp, unit](std::stop_token ends) {
                           return applyLampGroups(tools, key, lamp, unit, ends);
                         },
                         kGroups + 1});
  }
  // Switches are not filtered by placement as lamps are: one without a usable target still gets a
  // step, which fails and is counted.
  for (const auto& sw : plan->Switches) {
    std::string target = targetOf(*plan, sw);
    job.steps.push_back({fmt::format("Выключатель входа {} → {}", sw.Input + 1, target),
                         [tools, plan, &sw, target](std::stop_token) {
                           return applySwitch(tools, plannedBinding(*plan, sw), sw, target);
                         },
                         2, "switch"});
  }
  // One switch is enough to pass this check, even with no lamp placed.
  if (job.steps.empty()) return util::Fail("нечего применять: ни один светильник плана не размещён");
  // Counts the lamps that got a step, not all in the plan: with 5 lamps, 3 of them placed, and 2
  // switches, the title says 3 and 2, and the total below is 5.
  const int lamps = static_cast<int>(units.size());
  const int switches = static_cast<int>(plan->Switches.size());
  job.title = fmt::format("Применение плана: светильников {}, выключателей {}", lamps, switches);
  job.startLog = fmt::format("Применяем план: группы {} светильников, привязки {} выключателей", lamps, switches);
  job.pause = tools.options.applyPause;
  job.cancelText = [total = job.steps.size()](int step) {
    return fmt::format("Отменено, применено {} из {}", step, total);
  };
  job.end = [tools, key, units](const JobState& record) {
    // Failed covers switch steps too, so a single unbound switch keeps the lamps' groups out of
    // the baseline.
    if (record.Failed == 0) tools.facts.keepInBaseline(key, units);
    std::string text = fmt::format("План применён: успешно {}, с ошибкой {}", record.Ok, record.Failed);
    return JobEnd{text, text, {}};
  };
  job.save = true;
  return runJob(tools, std::move(job));
}

}  // namespace web
