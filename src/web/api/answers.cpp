#include "web/api/answers.h"

#include "web/api/handlers.h"
#include "web/core/saves.h"
#include "web/http/respond.h"

namespace web {

bool requireConn(Services& s, httplib::Response& w) {
  if (s.link.Status().Connected) return true;
  fail(w, 409, "нет соединения с контроллером");
  return false;
}

void ok(Services& s, httplib::Response& w, const util::Status& result) {
  if (!result) {
    fail(w, 502, "{}", result.error().Message());
    return;
  }
  s.live.markDirty();
  writeOk(w);
}

std::optional<int> target(Services& s, httplib::Response& w, const Request& r, int limit, bool needConn) {
  auto n = idx(r, "n", limit);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return std::nullopt;
  }
  if (needConn && !requireConn(s, w)) return std::nullopt;
  return *n;
}

void saved(Services& s, httplib::Response& w, const util::Status& result) {
  if (!s.saves.noteSave(result)) {
    fail(w, 500, "не удалось сохранить: {}", result.error().Message());
    return;
  }
  ok(s, w, result);
}

void answerPrompt(Services& s, httplib::Response& w, std::string_view kind, int item, PromptAnswer a,
                  const std::function<bool()>& accept, const std::string& notWaiting) {
  switch (s.live.prompts().answer(kind, item, std::move(a), accept)) {
    case promptDesk::Outcome::Taken:
      ok(s, w, {});
      return;
    case promptDesk::Outcome::NotWaiting:
      fail(w, 409, "{}", notWaiting);
      return;
    case promptDesk::Outcome::Refused:
      return;
  }
}

std::function<void(const std::string& line)> infoLog(Services& s) {
  return [&link = s.link](const std::string& line) { link.Info(line); };
}

}  // namespace web
