// Binding a wall switch on a controller input to a target, returning the
// input to a plain discrete input, and the switch checklist's skip.
#include <cstdint>
#include <utility>

#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/commands.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {

// Object and channel travel as one byte each; a wider value is refused
// rather than cut to its low byte and bound to some other target.
void hSwitchBind(Services& s, httplib::Response& w, const Request& r) {
  auto input = target(s, w, r, kInputs, true);
  BindBody body;
  if (!input || !ReadBody(w, r, body)) return;
  if (!std::in_range<std::uint8_t>(body.ctrlObj) || !std::in_range<std::uint8_t>(body.ctrlCh)) {
    fail(w, 400, "неверный объект или канал привязки");
    return;
  }
  ok(s, w,
     s.commands.bindSwitchByHand(*input, static_cast<std::uint8_t>(body.ctrlObj),
                                 static_cast<std::uint8_t>(body.ctrlCh)));
}

void hSwitchUnbind(Services& s, httplib::Response& w, const Request& r) {
  auto input = target(s, w, r, kInputs, true);
  if (!input) return;
  ok(s, w, s.commands.releaseSwitchByHand(*input));
}

// The checklist stops waiting for this input's switch; it can come back in a later round.
void hSwitchSkip(Services& s, httplib::Response& w, const Request& r) {
  auto input = target(s, w, r, kInputs, false);
  if (!input) return;
  if (s.live.prompts().answer(kSwitchCheckJob, *input, PromptAnswer{PromptAnswer::Action::Skip, "", -1}) !=
      PromptDesk::Outcome::Taken) {
    fail(w, 409, "проверка сейчас не ждёт нажатия выключателя {}", *input + 1);
    return;
  }
  WriteOk(w);
}

}  // namespace web
