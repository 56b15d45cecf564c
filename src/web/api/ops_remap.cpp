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
  // A planned lamp placed is no lamp of the snapshot: the remap moves on past it.
  if (action == "place") return PromptAnswer::Action::Skip;
  return std::nullopt;
}

}  // namespace

// A pick is filed in the stored snapshot as the answer is taken.
void hRemapAnswer(Services& s, httplib::Response& w, const Request& r) {
  remapAnswerBody body;
  if (!readBody(w, r, body)) return;
  auto action = remapAction(body.action);
  if (!action) {
    fail(w, 400, "неизвестный ответ сопоставления: {}", util::Quote(body.action));
    return;
  }
  auto fileChoice = [&] {
    if (body.action == "place") return filePlanPlacement(s, w, body.lamp, body.unit);
    return *action != PromptAnswer::Action::Pick || fileSnapshotPick(s, w, body.old, body.unit);
  };
  answerPrompt(s, w, kRemapJob, body.unit, PromptAnswer{*action, "", body.old}, fileChoice,
               fmt::format("сопоставление сейчас не ждёт ответа по светильнику {}", body.unit + 1));
}

void hRemapDiscard(Services& s, httplib::Response& w, const Request&) {
  auto job = s.live.jobSlot().snapshot();
  // A running remap still needs the snapshot for its picks, so the discard waits for its end; a
  // running job of another kind does not block it.
  if (job && job->Running && job->Kind == kRemapJob) {
    fail(w, 409, "идёт сопоставление — сначала отмените его");
    return;
  }
  // Taken once, so that the check and the drop concern the same controller even if another request
  // changes the address in between.
  const std::string key = s.link.Addr();
  if (!s.store.ReaddressSnapshot(key)) {
    fail(w, 409, "снимка шины до переадресации нет");
    return;
  }
  s.store.DropSnapshot(key);
  s.link.Info("Снимок шины до переадресации удалён");
  // The drop is followed by a save of the store, and the answer depends on the result of that
  // save.
  saved(s, w, s.store.Save());
}

}  // namespace web
