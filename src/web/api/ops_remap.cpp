// The remap after a re-addressing: the installer's answer for the unit that
// blinks (which lamp of the snapshot it was), and the discard of a snapshot
// no remap is wanted for.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {
namespace {

std::optional<PromptAnswer::Action> remapAction(const std::string& action) {
  if (action == "pick") return PromptAnswer::Action::Pick;
  if (action == "skip") return PromptAnswer::Action::Skip;
  if (action == "hidden") return PromptAnswer::Action::Hidden;
  return std::nullopt;
}

// Why the lamp with the old address cannot be chosen for unit; none when it can.
std::optional<std::string> pickRefusal(const store::BusSnapshot& snapshot, int old, int unit) {
  auto lamp = snapshot.Lamps.find(std::to_string(old));
  if (lamp == snapshot.Lamps.end()) return fmt::format("в снимке нет светильника {}", old + 1);
  const std::string name = lamp->second.Name.empty() ? "" : " «" + lamp->second.Name + "»";
  if (lamp->second.Placed >= 0) {
    return fmt::format("светильник{} (был {}) уже размещён на светильнике {}", name, old + 1, lamp->second.Placed + 1);
  }
  const int now = lamp->second.Now;
  if (now < 0 || now == unit) return std::nullopt;
  return fmt::format("светильник{} (был {}) уже выбран для светильника {}", name, old + 1, now + 1);
}

}  // namespace

// A pick is checked against the stored snapshot and filed there as the
// answer is taken, so the list of lamps left to choose from shrinks at once
// and a refused answer files nothing.
void hRemapAnswer(Services& s, httplib::Response& w, const Request& r) {
  remapAnswerBody body;
  if (!readBody(w, r, body)) return;
  auto action = remapAction(body.action);
  if (!action) {
    fail(w, 400, "неизвестный ответ сопоставления: {}", util::Quote(body.action));
    return;
  }
  auto fileChoice = [&] {
    if (*action != PromptAnswer::Action::Pick) return true;
    const std::string key = s.link.Addr();
    auto snapshot = s.store.ReaddressSnapshot(key);
    auto refusal = snapshot ? pickRefusal(*snapshot, body.old, body.unit) : "снимка шины до переадресации нет";
    if (refusal) {
      fail(w, 409, "{}", *refusal);
      return false;
    }
    s.store.SetSnapshotChoice(key, body.old, body.unit);
    return true;
  };
  answerPrompt(s, w, kRemapJob, body.unit, PromptAnswer{*action, "", body.old}, fileChoice,
               fmt::format("сопоставление сейчас не ждёт ответа по светильнику {}", body.unit + 1));
}

void hRemapDiscard(Services& s, httplib::Response& w, const Request&) {
  auto job = s.live.jobSlot().snapshot();
  if (job && job->Running && job->Kind == kRemapJob) {
    fail(w, 409, "идёт сопоставление — сначала отмените его");
    return;
  }
  const std::string key = s.link.Addr();
  if (!s.store.ReaddressSnapshot(key)) {
    fail(w, 409, "снимка шины до переадресации нет");
    return;
  }
  s.store.DropSnapshot(key);
  s.link.Info("Снимок шины до переадресации удалён");
  saved(s, w, s.store.Save());
}

}  // namespace web
