// One unit's group membership: read it now, or change one group with a
// verified write; and the whole known membership taken as the baseline.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "sqi/errors.h"
#include "util/json.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/facts.h"
#include "web/core/saves.h"
#include "web/core/unit_reads.h"
#include "web/http/respond.h"

namespace web {

void hUnitRead(Services& s, httplib::Response& w, const Request& r) {
  auto n = idx(r, "n", kUnits);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return;
  }
  if (!requireConn(s, w)) return;
  // Counts from 0, as the model does; the texts for the user add 1, so unit 0 is reported as 1.
  const int unit = *n;
  (void)s.reads.readCommanded(unit);
  (void)s.reads.readBack(unit);
  // Only this read decides the answer. The results of the two reads before it are dropped, so a
  // unit that fails them still gets a success when its groups arrive.
  auto groups = s.reads.readUnitGroups(s.link.Addr(), unit);
  if (groups) {
    s.saves.saveSettings();
    ok(s, w, {});
    return;
  }
  s.live.markDirty();
  // A silent unit gets a text of its own that names it; other failures, such as those of the link,
  // pass on their own message.
  if (sqi::IsNoAnswer(groups.error())) {
    fail(w, 502, "светильник {} не ответил на запрос групп", unit + 1);
    return;
  }
  fail(w, 502, "{}", groups.error().Message());
}

void hUnitGroup(Services& s, httplib::Response& w, const Request& r) {
  auto n = idx(r, "n", kUnits);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return;
  }
  if (!requireConn(s, w)) return;
  groupBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  if (body.group < 0 || body.group >= kGroups) {
    fail(w, 400, "номер группы вне диапазона 1..{}", kGroups);
    return;
  }
  const int unit = *n;
  // There are three outcomes: an error, where the write could not be carried through and 502 is
  // sent; a confirmed change; and a change the unit did not take within the attempts made.
  UnitReads::Verified v = s.reads.writeGroupVerified(s.link.Addr(), unit, body.group, body.member);
  if (v.error) {
    fail(w, 502, "{}", v.error->Message());
    return;
  }
  if (v.confirmed) {
    // Only a confirmed change enters the baseline, so a write the unit did not take never alters
    // the as-built state.
    s.facts.keepInBaseline(s.link.Addr(), {unit});
    s.saves.saveSettings();
  } else {
    s.facts.recordUnitError(unit, kGroupNotTaken);
    s.link.Info(fmt::format("Светильник {}, группа {}: изменение не принято за {} попытки", unit + 1, body.group + 1,
                            v.attempts));
  }
  s.live.markDirty();
  // The ok field is true even for a change that was not taken; the client has to look at verified
  // to tell the two apart.
  writeJSON(w, util::EncodeJson(nlohmann::json{{"attempts", v.attempts}, {"ok", true}, {"verified", v.confirmed}}));
}

void hBaseline(Services& s, httplib::Response& w, const Request&) {
  // Only the address is needed, not a live connection: the baseline is built from membership
  // already known. The key is read once, so the check and the baseline use the same controller.
  const std::string key = s.link.Addr();
  if (key.empty()) {
    fail(w, 409, "контроллер не выбран");
    return;
  }
  const int units = s.facts.takeBaseline(key);
  // Stops before the log line and the save, so an empty result is never announced as a remembered
  // scheme.
  if (units == 0) {
    fail(w, 409, "группы ни одного светильника не прочитаны — запоминать нечего");
    return;
  }
  s.link.Info(fmt::format("Схема сдачи запомнена: светильников {}", units));
  s.saves.saveSettings();
  s.live.markDirty();
  writeJSON(w, util::EncodeJson(nlohmann::json{{"ok", true}, {"units", units}}));
}

}  // namespace web
