// Switching and dimming one DALI unit or one group, and making a unit
// blink so that it can be found in the ceiling.
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/commands.h"
#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {

void hUnitPower(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, true);
  powerBody body;
  if (!unit || !readBody(w, r, body)) return;
  ok(s, w, s.commands.switchUnit(*unit, body.on));
}

// The model records the level the lamp was sent, never one it cannot have.
void hUnitLevel(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, true);
  levelBody body;
  if (!unit || !readBody(w, r, body)) return;
  ok(s, w, s.commands.dimUnit(*unit, sqi::clampLevel(body.level)));
}

void hUnitIdentify(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, true);
  if (!unit) return;
  s.core.identifyUnit(*unit);
  writeOk(w);
}

void hGroupPower(Services& s, httplib::Response& w, const Request& r) {
  auto group = target(s, w, r, kGroups, true);
  powerBody body;
  if (!group || !readBody(w, r, body)) return;
  ok(s, w, s.commands.switchGroup(*group, body.on));
}

void hGroupLevel(Services& s, httplib::Response& w, const Request& r) {
  auto group = target(s, w, r, kGroups, true);
  levelBody body;
  if (!group || !readBody(w, r, body)) return;
  ok(s, w, s.commands.dimGroup(*group, sqi::clampLevel(body.level)));
}

}  // namespace web
