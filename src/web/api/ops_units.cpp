// Switching and dimming one DALI unit or one group, and making a unit
// blink so that it can be found in the ceiling.
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/commands.h"
#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {

namespace {

// Sends the unit or group of the path what the body asks: send(index, body).
template <class Body, class Send>
void command(Services& s, httplib::Response& w, const Request& r, int limit, Send send) {
  auto index = target(s, w, r, limit, true);
  Body body;
  if (!index || !ReadBody(w, r, body)) return;
  ok(s, w, send(*index, body));
}

}  // namespace

void hUnitPower(Services& s, httplib::Response& w, const Request& r) {
  command<PowerBody>(s, w, r, kUnits, [&](int unit, const PowerBody& b) { return s.commands.switchUnit(unit, b.on); });
}

// The model records the level the lamp was sent, never one it cannot have.
void hUnitLevel(Services& s, httplib::Response& w, const Request& r) {
  command<LevelBody>(s, w, r, kUnits,
                     [&](int unit, const LevelBody& b) { return s.commands.dimUnit(unit, sqi::clampLevel(b.level)); });
}

void hUnitIdentify(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, true);
  if (!unit) return;
  s.core.identifyUnit(*unit);
  WriteOk(w);
}

void hGroupPower(Services& s, httplib::Response& w, const Request& r) {
  command<PowerBody>(s, w, r, kGroups,
                     [&](int group, const PowerBody& b) { return s.commands.switchGroup(group, b.on); });
}

void hGroupLevel(Services& s, httplib::Response& w, const Request& r) {
  command<LevelBody>(s, w, r, kGroups, [&](int group, const LevelBody& b) {
    return s.commands.dimGroup(group, sqi::clampLevel(b.level));
  });
}

}  // namespace web
