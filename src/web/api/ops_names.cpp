// Names of units, groups and inputs, one at a time or imported in bulk.
// They are kept per controller, under the address the link was last told
// to connect to, so no connection is needed.
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/names.h"
#include "web/core/saves.h"
#include "web/http/respond.h"

namespace web {
namespace {

// Names and notes past this many characters are refused: a page never
// needs more, and every stream carries every name in each state message.
constexpr std::size_t kMaxNameChars = 200;

// The text as a name is kept and shown: without the characters CleanName
// removes, then without the white space around it.
std::string trimmed(const std::string& text) { return std::string(util::TrimSpace(util::CleanName(text))); }

// Characters (code points) of a text the body reader already made valid UTF-8.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Why a text of the field is refused, or none when it fits.
std::optional<std::string> tooLong(std::string_view field, const std::string& text) {
  if (characters(trimmed(text)) <= kMaxNameChars) return std::nullopt;
  return fmt::format("поле {} длиннее {} символов", field, kMaxNameChars);
}

// The first entry of the list whose name (or note, withNote) is too long.
std::optional<std::string> firstTooLong(std::string_view list, const std::vector<ImportEntry>& entries, int limit,
                                        bool withNote) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.index < 0 || e.index >= limit) continue;
    auto why = tooLong("name", e.name);
    if (!why && withNote) why = tooLong("note", e.note);
    if (why) return fmt::format("запись {}[{}]: {}", list, i, *why);
  }
  return std::nullopt;
}

// Answers 400 when a text is too long; false then.
bool fits(httplib::Response& w, const std::optional<std::string>& why) {
  if (why) WriteError(w, 400, *why);
  return !why;
}

// The entries within 0..limit-1, in their order, with trimmed texts.
std::vector<store::NameEntry> kept(const std::vector<ImportEntry>& entries, int limit) {
  std::vector<store::NameEntry> out;
  for (const auto& e : entries) {
    if (e.index < 0 || e.index >= limit) continue;
    out.push_back(store::NameEntry{static_cast<int>(e.index), trimmed(e.name), trimmed(e.note)});
  }
  return out;
}

// Stores a lamp's name and note, trimmed, and saves the settings; on a
// refusal or a failed save the answer is written and false returned.
bool storeLampName(Services& s, httplib::Response& w, int unit, const std::string& name, const std::string& note) {
  if (!fits(w, tooLong("name", name)) || !fits(w, tooLong("note", note))) return false;
  auto stored = s.store.SetLampName(s.link.Addr(), unit, trimmed(name), trimmed(note));
  if (s.saves.noteSave(stored)) return true;
  fail(w, 500, "не удалось сохранить: {}", stored.error().Message());
  return false;
}

// The name of the group or input of the path, trimmed, kept by set and saved.
void storeName(Services& s, httplib::Response& w, const Request& r, int limit,
               util::Status (store::Store::*set)(const std::string& key, int index, const std::string& name)) {
  auto index = target(s, w, r, limit, false);
  NameBody body;
  if (!index || !ReadBody(w, r, body) || !fits(w, tooLong("name", body.name))) return;
  saved(s, w, (s.store.*set)(s.link.Addr(), *index, trimmed(body.name)));
}

struct FindAction {
  PromptAnswer::Action action;
  std::string_view asks;  // what the finder's prompt must ask for this answer
};

std::optional<FindAction> findActionOf(const std::string& action) {
  if (action == "lit") return FindAction{PromptAnswer::Action::Lit, kFindAskLit};
  if (action == "dark") return FindAction{PromptAnswer::Action::Dark, kFindAskLit};
  if (action == "unsure") return FindAction{PromptAnswer::Action::Unsure, kFindAskLit};
  if (action == "yes") return FindAction{PromptAnswer::Action::Yes, kFindAskSure};
  if (action == "no") return FindAction{PromptAnswer::Action::No, kFindAskSure};
  if (action == "name") return FindAction{PromptAnswer::Action::Name, kFindAskName};
  if (action == "skip") return FindAction{PromptAnswer::Action::Skip, kFindAskName};
  return std::nullopt;
}

}  // namespace

void hUnitName(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, false);
  LampNameBody body;
  if (!unit || !ReadBody(w, r, body)) return;
  if (storeLampName(s, w, *unit, body.name, body.note)) ok(s, w, {});
}

// The installer's answer for the unit the naming walk blinks: a name is
// saved as a rename is, keeping the unit's note, and a pick of a lamp of the
// snapshot before a re-addressing is filed, each only as the answer is
// taken, so an answer refused (another came first, the walk moved on or was
// cancelled) leaves the records as they were.
void hWalkAnswer(Services& s, httplib::Response& w, const Request& r) {
  WalkAnswerBody body;
  if (!ReadBody(w, r, body)) return;
  using Action = PromptAnswer::Action;
  auto action = promptAction(body.action, {Action::Name, Action::Skip, Action::Hidden, Action::Pick, Action::Place});
  if (!action) {
    fail(w, 400, "неизвестный ответ обхода: {}", util::Quote(body.action));
    return;
  }
  auto storeName = [&] {
    if (*action == PromptAnswer::Action::Place) return filePlanPlacement(s, w, body.lamp, body.unit);
    if (*action == PromptAnswer::Action::Pick) return fileSnapshotPick(s, w, body.old, body.unit);
    if (*action != PromptAnswer::Action::Name) return true;
    auto lamps = s.store.Lamps(s.link.Addr());
    auto stored = lamps.find(body.unit);
    return storeLampName(s, w, body.unit, body.name, stored == lamps.end() ? "" : stored->second.Note);
  };
  answerPrompt(s, w, kWalkJob, body.unit, PromptAnswer{*action, trimmed(body.name), body.old}, storeName,
               fmt::format("обход сейчас не ждёт ответа по светильнику {}", body.unit + 1));
}

// The installer's answer to the finder's prompt with the item number: it
// must suit what the prompt asks ("Это он?" takes "yes" or "no", the name
// prompt a name, a skip or "no"); a name is saved for the lamp found as a
// rename is, only as the answer is taken.
void hFindAnswer(Services& s, httplib::Response& w, const Request& r) {
  FindAnswerBody body;
  if (!ReadBody(w, r, body)) return;
  auto action = findActionOf(body.action);
  if (!action) {
    fail(w, 400, "неизвестный ответ поиска: {}", util::Quote(body.action));
    return;
  }
  const std::string name = trimmed(body.name);
  if (action->action == PromptAnswer::Action::Name && name.empty()) action->action = PromptAnswer::Action::Skip;
  auto suits = [&] {
    const auto job = s.live.jobSlot().snapshot();
    const bool asked = job && job->Item == body.item &&
                       (job->Ask == action->asks || (body.action == "no" && job->Ask == kFindAskName));
    if (!asked || (action->action == PromptAnswer::Action::Name && !job->Unit)) {
      fail(w, 409, "поиск сейчас не ждёт такого ответа");
      return false;
    }
    if (action->action != PromptAnswer::Action::Name) return true;
    auto lamps = s.store.Lamps(s.link.Addr());
    auto stored = lamps.find(*job->Unit);
    return storeLampName(s, w, *job->Unit, name, stored == lamps.end() ? "" : stored->second.Note);
  };
  answerPrompt(s, w, kFindJob, body.item, PromptAnswer{action->action, name, -1}, suits,
               "поиск сейчас не ждёт этого ответа");
}

void hGroupName(Services& s, httplib::Response& w, const Request& r) {
  storeName(s, w, r, kGroups, &store::Store::SetGroupName);
}

// The names the handover report carries, kept per controller.
void hHandover(Services& s, httplib::Response& w, const Request& r) {
  HandoverBody body;
  if (!ReadBody(w, r, body) || !fits(w, tooLong("object", body.object)) ||
      !fits(w, tooLong("customer", body.customer)) || !fits(w, tooLong("installer", body.installer))) {
    return;
  }
  saved(s, w,
        s.store.SetHandover(s.link.Addr(), {trimmed(body.object), trimmed(body.customer), trimmed(body.installer)}));
}

void hHandoverGet(Services& s, httplib::Response& w, const Request&) {
  const auto names = s.store.Handover(s.link.Addr());
  writeJSON(w, nlohmann::json{{"object", names.Object}, {"customer", names.Customer}, {"installer", names.Installer}});
}

void hSwitchName(Services& s, httplib::Response& w, const Request& r) {
  storeName(s, w, r, kInputs, &store::Store::SetSwitchName);
}

void hNames(Services& s, httplib::Response& w, const Request& r) {
  NamesBody body;
  if (!ReadBody(w, r, body)) return;
  auto why = firstTooLong("lamps", body.lamps, kUnits, true);
  if (!why) why = firstTooLong("groups", body.groups, kGroups, false);
  if (!why) why = firstTooLong("switches", body.switches, kInputs, false);
  if (!fits(w, why)) return;
  auto lamps = kept(body.lamps, kUnits);
  auto groups = kept(body.groups, kGroups);
  auto switches = kept(body.switches, kInputs);
  if (auto imported = s.names.importNames(lamps, groups, switches); !imported) {
    fail(w, 500, "не удалось сохранить имена: {}", imported.error().Message());
    return;
  }
  writeJSON(w, nlohmann::json{{"groups", groups.size()}, {"lamps", lamps.size()}, {"switches", switches.size()}});
}

}  // namespace web
