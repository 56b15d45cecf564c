// The lamp finder: the installer stands under a lamp and answers "is your
// lamp lit?" while about half of the candidates are lit, until one is left;
// it blinks for "Это он?", and once found the installer names it. Then the
// next lamp, among the candidates not found yet (or all of them, when
// asked). Only the lamps whose light changes are switched between two
// questions. Every lamp the finder touched is kept in the settings file as
// found before its first change and goes back as found however the job ends.
#include <fmt/format.h>

#include <memory>
#include <variant>
#include <vector>

#include "web/jobs/blink_walk.h"
#include "web/jobs/job_list.h"
#include "web/jobs/lamp_search.h"

namespace web {
namespace {

// A lamp found on at a lower level than this may look dark in a lit room:
// its answers do not count until a question switches it.
constexpr int kVisibleLevel = 170;

// The finder's run over the lamps; used only on the job's task.
class FindRun {
 public:
  FindRun(JobTools tools, std::string key, std::vector<int> pool, bool all, int margin)
      : tools_(tools),
        pool_(pool),
        all_(all),
        margin_(margin),
        blinks_(std::move(tools), std::move(key), kFindJob, std::move(pool), false) {}

  // One lamp found and named, skipped or told to be another.
  StepEnd findOne(const std::string& hint, std::stop_token ends) {
    if (!ready_) {
      if (auto end = prepare(ends)) return *end;
    }
    // Every lamp found: the steps left have nothing to ask.
    if (pool_.empty()) return StepEnd::uncounted();
    LampSearch search(pool_, margin_);
    int asked = 0;
    for (;;) {
      if (ends.stop_requested() || pool_.empty()) return StepEnd::uncounted();
      const LampSearch::Step step = search.next(light_);
      if (step.kind == LampSearch::Step::Kind::Ask) {
        for (const auto& [unit, lit] : step.show) {
          const auto shown = blinks_.show(unit, lit);
          if (shown == BlinkWalk::Shown::LinkLost) return StepEnd::stop(kLinkLost);
          if (shown == BlinkWalk::Shown::Refused) {
            // What it shows now nobody knows: it can be no question's answer.
            tools_.link.Info(fmt::format("Светильник {}: не принял команду — в поиске больше не участвует", unit + 1));
            search.drop(unit);
            std::erase(pool_, unit);
            light_[unit] = Light::Unsure;
            continue;
          }
          light_[unit] = lit ? Light::Lit : Light::Dark;
        }
        tools_.live.jobSlot().progress(found_, asked == 0 ? hint : fmt::format("Вопрос {}", asked + 1));
        auto asking = ask(ends);
        if (auto* end = std::get_if<StepEnd>(&asking)) return *end;
        const PromptAnswer& answer = std::get<PromptAnswer>(asking);
        ++asked;
        ++answers_;
        if (answer.action == PromptAnswer::Action::Unsure) {
          search.startOver();
        } else {
          search.answerLit(answer.action == PromptAnswer::Action::Lit, light_);
        }
        continue;
      }
      const bool naming = step.kind == LampSearch::Step::Kind::Found;
      auto turn = blinkFor(naming ? kFindAskName : kFindAskSure, step.unit, ends);
      if (auto* end = std::get_if<StepEnd>(&turn)) return *end;
      const PromptAnswer& answer = std::get<PromptAnswer>(turn);
      light_[step.unit] = Light::Dark;
      if (!naming) {
        ++asked;
        ++answers_;
        if (answer.action == PromptAnswer::Action::Unsure) {
          search.startOver();
        } else {
          search.answerSure(step.unit, answer.action == PromptAnswer::Action::Yes);
        }
        continue;
      }
      if (answer.action == PromptAnswer::Action::No) {
        search.answerSure(step.unit, false);
        continue;
      }
      return found(step.unit, answer, asked);
    }
  }

  std::string restore(std::stop_token ends) { return blinks_.restore(ends); }

  std::string summary() const {
    std::string text = fmt::format("Найдено: {}, названо: {}, ответов: {}", found_, named_, answers_);
    if (auto notes = blinks_.notes(); !notes.empty()) text += "; " + notes;
    return text;
  }

 private:
  // The found state of every candidate kept before the first is switched.
  std::optional<StepEnd> prepare(std::stop_token ends) {
    tools_.live.jobSlot().progress(0, "Готовим поиск…");
    tools_.live.pushJob();
    auto kept = blinks_.keepFound(pool_, ends);
    if (!kept) return StepEnd::stop(kLinkLost);
    if (ends.stop_requested()) return StepEnd::uncounted();
    std::vector<int> told;
    for (int unit : pool_) {
      auto f = kept->find(unit);
      if (f == kept->end()) {
        tools_.link.Info(
            fmt::format("Светильник {}: не удалось узнать, как он горит, — в поиске не участвует", unit + 1));
        continue;
      }
      told.push_back(unit);
      const store::FoundLamp& was = f->second;
      light_[unit] = !was.OnKnown                 ? Light::Unsure
                     : !was.On || was.Level == 0  ? Light::Dark
                     : was.Level >= kVisibleLevel ? Light::Lit
                                                  : Light::Unsure;
    }
    if (told.empty()) return StepEnd::stop("не удалось узнать, как горит хоть один светильник, — искать не среди чего");
    pool_ = std::move(told);
    ready_ = true;
    return std::nullopt;
  }

  // "Ваш светильник горит?" until the installer answers, a cancel or a lost link.
  std::variant<PromptAnswer, StepEnd> ask(std::stop_token ends) {
    const int item = ++item_;
    web::jobs& slot = tools_.live.jobSlot();
    slot.ask(kFindAskLit, item);
    slot.show(std::nullopt);
    tools_.live.pushJob();
    PromptDesk& desk = tools_.live.prompts();
    desk.open(kFindJob, item);
    std::optional<PromptAnswer> answer;
    bool linkUp = true;
    while (!answer && !ends.stop_requested() && (linkUp = tools_.link.Status().Connected)) {
      answer = desk.wait(tools_.options.walkBlink, ends);
    }
    // An answer taken as the link dropped still counts: its sender was told so.
    if (auto late = desk.close(); !answer) answer = std::move(late);
    slot.ask("", item);
    if (answer) return *answer;
    return linkUp ? StepEnd::uncounted() : StepEnd::stop(kLinkLost);
  }

  // The lamp blinks while the installer answers what.
  std::variant<PromptAnswer, StepEnd> blinkFor(const char* what, int unit, std::stop_token ends) {
    const int item = ++item_;
    web::jobs& slot = tools_.live.jobSlot();
    slot.ask(what, item);
    slot.show(unit);
    auto turn = blinks_.blink(unit, item, ends);
    slot.ask("", item);
    return turn;
  }

  // The route saved the name as it took the answer.
  StepEnd found(int unit, const PromptAnswer& answer, int asked) {
    ++found_;
    const bool named = answer.action == PromptAnswer::Action::Name;
    if (named) ++named_;
    tools_.link.Info(
        named ? fmt::format("Поиск: светильник {} найден за {} ответов и назван «{}»", unit + 1, asked, answer.name)
              : fmt::format("Поиск: светильник {} найден за {} ответов", unit + 1, asked));
    if (!all_) {
      std::erase(pool_, unit);
      if (!blinks_.putBack(unit) && !tools_.link.Status().Connected) return StepEnd::stop(kLinkLost);
    }
    return StepEnd::ok();
  }

  const JobTools tools_;
  std::vector<int> pool_;  // the candidates of the next search
  const bool all_;
  const int margin_;
  BlinkWalk blinks_;
  bool ready_ = false;
  std::map<int, Light> light_;  // what each candidate shows now
  int item_ = 0;                // the last prompt's number at the desk
  int found_ = 0;
  int named_ = 0;
  int answers_ = 0;
};

}  // namespace

util::Status findLamps(const JobTools& tools, bool all, int checks) {
  const std::string key = tools.link.Addr();
  std::vector<int> units = tools.facts.presentUnits(key);
  if (units.empty())
    return util::Fail("на шине не нашлось ни одного светильника — пересчитайте светильники в шапке страницы");
  auto run = std::make_shared<FindRun>(tools, key, units, all, 2 + checks);
  JobPlan plan;
  plan.link = key;
  plan.kind = kFindJob;
  plan.metered = false;
  plan.title = fmt::format("Поиск светильника, кандидатов: {}", units.size());
  plan.startLog = fmt::format("Поиск светильников: кандидатов {}, контрольных вопросов {}", units.size(), checks);
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::string hint = i == 0 ? "Встаньте под светильник" : "Встаньте под следующий светильник";
    plan.steps.push_back({hint, [run, hint](std::stop_token ends) { return run->findOne(hint, ends); }});
  }
  plan.progressAfter = true;
  plan.cancelText = [run](int) { return "Поиск завершён. " + run->summary(); };
  plan.end = [run](const JobState&) { return JobEnd{run->summary(), "Поиск завершён. " + run->summary(), {}}; };
  plan.restore = [run](std::stop_token ends) { return run->restore(ends); };
  return runJob(tools, std::move(plan));
}

}  // namespace web
