/*
 * Turns the outcome of controller, store and prompt operations into HTTP answers. The bool and
 * optional helpers write an answer only when they fail, so a handler returns at once on failure
 * and otherwise still owes one. Successful operations end in ok, which marks the live state dirty
 * before answering; saved and answerPrompt both go through it. The two file functions serve as the
 * accept step of answerPrompt, working on store data keyed by the link's address.
 */
#include "web/api/answers.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "web/api/handlers.h"
#include "web/core/saves.h"
#include "web/http/respond.h"

namespace web {
namespace {

// Why the lamp with the old address cannot be chosen for unit; none when it can.
std::optional<std::string> pickRefusal(const store::BusSnapshot& snapshot, int old, int unit) {
  // Lamps are keyed by the decimal text of the old address, counted from zero; messages add one,
  // so key "4" is shown as 5.
  auto lamp = snapshot.Lamps.find(std::to_string(old));
  if (lamp == snapshot.Lamps.end()) return fmt::format("в снимке нет светильника {}", old + 1);
  const std::string name = lamp->second.Name.empty() ? "" : " «" + lamp->second.Name + "»";
  // A negative Placed or Now means no unit. A placed lamp is refused even for the unit it is
  // placed on.
  if (lamp->second.Placed >= 0) {
    return fmt::format("светильник{} (был {}) уже размещён на светильнике {}", name, old + 1, lamp->second.Placed + 1);
  }
  const int now = lamp->second.Now;
  // Choosing the same unit again is allowed, so a repeated answer does not fail.
  if (now < 0 || now == unit) return std::nullopt;
  return fmt::format("светильник{} (был {}) уже выбран для светильника {}", name, old + 1, now + 1);
}

}  // namespace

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
  // The index is checked before the connection, so a bad one gets 400 even while the link is down.
  auto n = idx(r, "n", limit);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return std::nullopt;
  }
  if (needConn && !requireConn(s, w)) return std::nullopt;
  return *n;
}

void saved(Services& s, httplib::Response& w, const util::Status& result) {
  // noteSave is given failed results as well as good ones, and its return value picks between the
  // 500 and ok.
  if (!s.saves.noteSave(result)) {
    fail(w, 500, "не удалось сохранить: {}", result.error().Message());
    return;
  }
  ok(s, w, result);
}

void answerPrompt(Services& s, httplib::Response& w, std::string_view kind, int item, PromptAnswer a,
                  const std::function<bool()>& accept, const std::string& notWaiting) {
  switch (s.live.prompts().answer(kind, item, std::move(a), accept)) {
    case promptDesk::Outcome::Taken: ok(s, w, {}); return;
    case promptDesk::Outcome::NotWaiting: fail(w, 409, "{}", notWaiting); return;
    // Nothing is written here because the refusing accept has already filled in w.
    case promptDesk::Outcome::Refused: return;
  }
}

bool fileSnapshotPick(Services& s, httplib::Response& w, int old, int unit) {
  const std::string key = s.link.Addr();
  auto snapshot = s.store.ReaddressSnapshot(key);
  // Without a snapshot the literal itself becomes the refusal; otherwise pickRefusal decides.
  auto refusal = snapshot ? pickRefusal(*snapshot, old, unit) : "снимка шины до переадресации нет";
  if (refusal) {
    fail(w, 409, "{}", *refusal);
    return false;
  }
  s.store.SetSnapshotChoice(key, old, unit);
  return true;
}

std::function<void(const std::string& line)> infoLog(Services& s) {
  // The returned function holds a reference to the link, so it must not outlive it.
  return [&link = s.link](const std::string& line) { link.Info(line); };
}

bool filePlanPlacement(Services& s, httplib::Response& w, const std::string& lamp, int unit, bool move) {
  const std::string key = s.link.Addr();
  // Checked ahead of the write so that a placement conflict answers 409 and only a failed save
  // answers 500.
  if (auto refused = store::CheckPlacement(s.store.Plan(key), lamp, unit, move); !refused) {
    fail(w, 409, "{}", refused.error().Message());
    return false;
  }
  auto placed = s.store.PlacePlanLamp(key, lamp, unit, move);
  if (!s.saves.noteSave(placed)) {
    fail(w, 500, "не удалось сохранить: {}", placed.error().Message());
    return false;
  }
  s.live.markDirty();
  return true;
}

}  // namespace web
