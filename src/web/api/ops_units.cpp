// Switching and dimming one DALI unit or one group, and making a unit
// blink so that it can be found in the ceiling.
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {

void hUnitPower(Core& core, httplib::Response& w, const Request& r) {
  auto unit = target(core, w, r, kUnits, true);
  powerBody body;
  if (!unit || !readBody(w, r, body)) return;
  ok(core, w, core.switchUnit(*unit, body.on));
}

// The model records the level the lamp was sent, never one it cannot have.
void hUnitLevel(Core& core, httplib::Response& w, const Request& r) {
  auto unit = target(core, w, r, kUnits, true);
  levelBody body;
  if (!unit || !readBody(w, r, body)) return;
  ok(core, w, core.dimUnit(*unit, sqi::clampLevel(body.level)));
}

void hUnitIdentify(Core& core, httplib::Response& w, const Request& r) {
  auto unit = target(core, w, r, kUnits, true);
  if (!unit) return;
  core.identifyUnit(*unit);
  writeOk(w);
}

void hGroupPower(Core& core, httplib::Response& w, const Request& r) {
  auto group = target(core, w, r, kGroups, true);
  powerBody body;
  if (!group || !readBody(w, r, body)) return;
  ok(core, w, core.switchGroup(*group, body.on));
}

void hGroupLevel(Core& core, httplib::Response& w, const Request& r) {
  auto group = target(core, w, r, kGroups, true);
  levelBody body;
  if (!group || !readBody(w, r, body)) return;
  ok(core, w, core.dimGroup(*group, sqi::clampLevel(body.level)));
}

}  // namespace web
