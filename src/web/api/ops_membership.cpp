// One unit's group membership: read it now, or change one group with a
// verified write.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "sqi/errors.h"
#include "util/json.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {

void hUnitRead(Core& core, httplib::Response& w, const Request& r) {
  auto n = idx(r, "n", kUnits);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return;
  }
  if (!requireConn(core, w)) return;
  const int unit = *n;
  (void)core.readCommanded(unit);
  (void)core.readBack(unit);
  auto groups = core.readUnitGroups(core.link().Addr(), unit);
  if (groups) {
    core.saveSettings();
    ok(core, w, {});
    return;
  }
  core.markDirty();
  if (sqi::IsNoAnswer(groups.error())) {
    fail(w, 502, "светильник {} не ответил на запрос групп", unit + 1);
    return;
  }
  fail(w, 502, "{}", groups.error().Message());
}

void hUnitGroup(Core& core, httplib::Response& w, const Request& r) {
  auto n = idx(r, "n", kUnits);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return;
  }
  if (!requireConn(core, w)) return;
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
  Core::Verified v = core.writeGroupVerified(core.link().Addr(), unit, body.group, body.member);
  if (v.error) {
    fail(w, 502, "{}", v.error->Message());
    return;
  }
  if (v.confirmed) {
    core.saveSettings();
  } else {
    core.recordUnitError(unit, kGroupNotTaken);
    core.link().Info(fmt::format("Светильник {}, группа {}: изменение не принято за {} попытки", unit + 1,
                                 body.group + 1, v.attempts));
  }
  core.markDirty();
  writeJSON(w, util::EncodeJson(nlohmann::json{{"attempts", v.attempts}, {"ok", true}, {"verified", v.confirmed}}));
}

}  // namespace web
