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
std::optional<std::string> firstTooLong(std::string_view list, const std::vector<importEntry>& entries, int limit,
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
  if (why) writeError(w, 400, *why);
  return !why;
}

// The entries within 0..limit-1, in their order, with trimmed texts.
std::vector<store::NameEntry> kept(const std::vector<importEntry>& entries, int limit) {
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

std::optional<PromptAnswer::Action> walkAction(const std::string& action) {
  if (action == "name") return PromptAnswer::Action::Name;
  if (action == "skip") return PromptAnswer::Action::Skip;
  if (action == "hidden") return PromptAnswer::Action::Hidden;
  if (action == "pick") return PromptAnswer::Action::Pick;
  // A planned lamp placed names the unit, as a typed name does.
  if (action == "place") return PromptAnswer::Action::Name;
  return std::nullopt;
}

}  // namespace

void hUnitName(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, false);
  lampNameBody body;
  if (!unit || !readBody(w, r, body)) return;
  if (storeLampName(s, w, *unit, body.name, body.note)) ok(s, w, {});
}

// The installer's answer for the unit the naming walk blinks: a name is
// saved as a rename is, keeping the unit's note, and a pick of a lamp of the
// snapshot before a re-addressing is filed, each only as the answer is
// taken, so an answer refused (another came first, the walk moved on or was
// cancelled) leaves the records as they were.
void hWalkAnswer(Services& s, httplib::Response& w, const Request& r) {
  walkAnswerBody body;
  if (!readBody(w, r, body)) return;
  auto action = walkAction(body.action);
  if (!action) {
    fail(w, 400, "неизвестный ответ обхода: {}", util::Quote(body.action));
    return;
  }
  auto storeName = [&] {
    if (body.action == "place") return filePlanPlacement(s, w, body.lamp, body.unit);
    if (*action == PromptAnswer::Action::Pick) return fileSnapshotPick(s, w, body.old, body.unit);
    if (*action != PromptAnswer::Action::Name) return true;
    auto lamps = s.store.Lamps(s.link.Addr());
    auto stored = lamps.find(body.unit);
    return storeLampName(s, w, body.unit, body.name, stored == lamps.end() ? "" : stored->second.Note);
  };
  answerPrompt(s, w, kWalkJob, body.unit, PromptAnswer{*action, trimmed(body.name), body.old}, storeName,
               fmt::format("обход сейчас не ждёт ответа по светильнику {}", body.unit + 1));
}

void hGroupName(Services& s, httplib::Response& w, const Request& r) {
  auto group = target(s, w, r, kGroups, false);
  nameBody body;
  if (!group || !readBody(w, r, body) || !fits(w, tooLong("name", body.name))) return;
  saved(s, w, s.store.SetGroupName(s.link.Addr(), *group, trimmed(body.name)));
}

// The names the handover report carries, kept per controller.
void hHandover(Services& s, httplib::Response& w, const Request& r) {
  handoverBody body;
  if (!readBody(w, r, body) || !fits(w, tooLong("object", body.object)) ||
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
  auto input = target(s, w, r, kInputs, false);
  nameBody body;
  if (!input || !readBody(w, r, body) || !fits(w, tooLong("name", body.name))) return;
  saved(s, w, s.store.SetSwitchName(s.link.Addr(), *input, trimmed(body.name)));
}

void hNames(Services& s, httplib::Response& w, const Request& r) {
  namesBody body;
  if (!readBody(w, r, body)) return;
  auto why = firstTooLong("lamps", body.lamps, kUnits, true);
  if (!why) why = firstTooLong("groups", body.groups, kGroups, false);
  if (!why) why = firstTooLong("switches", body.switches, kInputs, false);
  if (!fits(w, why)) return;
  auto lamps = kept(body.lamps, kUnits);
  auto groups = kept(body.groups, kGroups);
  auto switches = kept(body.switches, kInputs);
  if (auto stored = s.store.SetNames(s.link.Addr(), lamps, groups, switches); !s.saves.noteSave(stored)) {
    fail(w, 500, "не удалось сохранить имена: {}", stored.error().Message());
    return;
  }
  s.link.Info(fmt::format("Импортированы имена: светильников {}, групп {}", lamps.size(), groups.size()));
  s.live.markDirty();
  writeJSON(w, nlohmann::json{{"groups", groups.size()}, {"lamps", lamps.size()}, {"switches", switches.size()}});
}

}  // namespace web
