// Switching and dimming one DALI unit or one group, and making a unit
// blink so that it can be found in the ceiling.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "sqi/errors.h"
#include "util/task_group.h"
#include "web/http/respond.h"
#include "web/request_bodies.h"
#include "web/server.h"

namespace web {
namespace {

constexpr int kIdentifyBlinks = 3;

}  // namespace

void Server::hUnitPower(httplib::Response& w, const Request& r) {
  auto unit = target(w, r, kUnits, true);
  powerBody body;
  if (!unit || !readBody(w, r, body)) return;
  auto sent = cli_->SetUnitEna(*unit, body.on);
  if (sent) model_.setUnitPower(*unit, body.on);
  ok(w, sent);
}

// The model records the level the lamp was sent, never one it cannot have.
void Server::hUnitLevel(httplib::Response& w, const Request& r) {
  auto unit = target(w, r, kUnits, true);
  levelBody body;
  if (!unit || !readBody(w, r, body)) return;
  int level = sqi::clampLevel(body.level);
  auto sent = cli_->SetUnitLevel(*unit, level);
  if (sent) model_.setUnitLevel(*unit, level);
  ok(w, sent);
}

void Server::hUnitIdentify(httplib::Response& w, const Request& r) {
  auto unit = target(w, r, kUnits, true);
  if (!unit) return;
  if (identifying_.add({*unit, cli_->Addr()})) {
    tasks_.Spawn("identify", [this](std::stop_token stop) { blinkQueued(stop); });
  }
  writeOk(w);
}

void Server::blinkQueued(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto next = identifying_.next();
    if (!next) return;
    identify(stop, next->unit, next->addr);
  }
}

// The blinks are best effort: a command that fails shows in the traffic
// log, and the sequence goes on so that the lamp ends at its old level.
void Server::identify(std::stop_token stop, int unit, const std::string& addr) {
  auto pin = cli_->PinTo(addr);
  auto before = cli_->UnitLevel(unit);
  if (!before && sqi::IsLinkMoved(before.error())) return;
  int level = before ? *before : 0;
  cli_->Info(fmt::format("Мигаем светильником {} для опознания", unit + 1));
  for (int i = 0; i < kIdentifyBlinks; ++i) {
    (void)cli_->SetUnitLevel(unit, sqi::kMaxLevel);
    if (!util::SleepFor(opts_.identifyBlink, stop)) return;
    (void)cli_->SetUnitLevel(unit, 0);
    if (!util::SleepFor(opts_.identifyBlink, stop)) return;
  }
  auto restored = cli_->SetUnitLevel(unit, level);
  // The model is another controller's by now.
  if (!restored && sqi::IsLinkMoved(restored.error())) return;
  model_.setUnitLevel(unit, level);
  markDirty();
}

void Server::hGroupPower(httplib::Response& w, const Request& r) {
  auto group = target(w, r, kGroups, true);
  powerBody body;
  if (!group || !readBody(w, r, body)) return;
  auto sent = cli_->SetGroupEna(*group, body.on);
  if (sent) model_.setGroupPower(*group, body.on);
  ok(w, sent);
}

void Server::hGroupLevel(httplib::Response& w, const Request& r) {
  auto group = target(w, r, kGroups, true);
  levelBody body;
  if (!group || !readBody(w, r, body)) return;
  int level = sqi::clampLevel(body.level);
  auto sent = cli_->SetGroupLevel(*group, level);
  if (sent) model_.setGroupLevel(*group, level);
  ok(w, sent);
}

}  // namespace web
