// The remap after a re-addressing: the installer's answer for the unit that
// blinks (which lamp of the snapshot it was), and the discard of a snapshot
// no remap is wanted for.
#include <fmt/format.h>

#include <string>

#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {
// A pick is filed in the stored snapshot as the answer is taken.
void hRemapAnswer(Services& s, httplib::Response& w, const Request& r) {
  RemapAnswerBody body;
  if (!ReadBody(w, r, body)) return;
  using Action = PromptAnswer::Action;
  // A planned lamp placed is no lamp of the snapshot: the remap moves on past it.
  auto action = promptAction(body.action, {Action::Pick, Action::Skip, Action::Hidden, Action::Place});
  if (!action) {
    fail(w, 400, "неизвестный ответ сопоставления: {}", util::Quote(body.action));
    return;
  }
  auto fileChoice = [&] {
    if (*action == PromptAnswer::Action::Place) return filePlanPlacement(s, w, body.lamp, body.unit);
    return *action != PromptAnswer::Action::Pick || fileSnapshotPick(s, w, body.old, body.unit);
  };
  answerPrompt(s, w, kRemapJob, body.unit, PromptAnswer{*action, "", body.old}, fileChoice,
               fmt::format("сопоставление сейчас не ждёт ответа по светильнику {}", body.unit + 1));
}

void hRemapDiscard(Services& s, httplib::Response& w, const Request&) {
  auto discarded = discardSnapshot(s);
  if (!discarded) {
    fail(w, 409, "{}", discarded.error().Message());
    return;
  }
  saved(s, w, *discarded);
}

}  // namespace web
