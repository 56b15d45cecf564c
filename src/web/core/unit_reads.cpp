// A unit's commanded and real state, read from the controller into the
// model: shared by the single-unit read, the scan, the refresh and the
// verification.
#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/core/core.h"

namespace web {
namespace {

constexpr int kStableReads = 3;
constexpr const char* kUnstableText = "чтение групп неустойчиво — значение не подтвердилось, проверьте вручную";

}  // namespace

util::Result<bool> Core::readUnitGroupsOnce(const std::string& key, int unit) {
  auto read = cli_->UnitGroupsStable(unit, kStableReads);
  if (!read) {
    if (sqi::IsNoAnswer(read.error())) recordUnitSilent(key, unit);
    return std::unexpected(read.error());
  }
  std::string error;
  if (!read->stable) {
    cli_->Info(fmt::format("Светильник {}: три чтения групп дали разные значения", unit + 1));
    error = kUnstableText;
  }
  recordUnitGroups(key, unit, read->mask, error);
  return read->stable;
}

util::Status Core::readUnitGroups(const std::string& key, int unit) {
  auto read = readUnitGroupsOnce(key, unit);
  if (read) return {};
  if (!sqi::IsNoAnswer(read.error())) recordGroupsUnread(unit, read.error().Message());
  return std::unexpected(read.error());
}

bool Core::readCommanded(int unit) {
  auto level = cli_->UnitLevel(unit);
  if (level) model_.setUnitLevel(unit, *level);
  // The last address is never asked its on state.
  if (unit < kUnits - 1) {
    if (auto on = cli_->UnitEna(unit)) model_.setUnitPower(unit, *on);
  }
  return level.has_value();
}

Core::RealRead Core::readBack(int unit) {
  // Both are asked, also when the first went unanswered.
  auto level = cli_->UnitRealLevel(unit);
  auto on = cli_->UnitRealOn(unit);
  if (level && on) {
    model_.setUnitReal(unit, *level, *on, false);
    return {RealRead::Answered, *level, *on};
  }
  if ((!level && sqi::IsNoAnswer(level.error())) || (!on && sqi::IsNoAnswer(on.error()))) {
    model_.setUnitReal(unit, 0, false, true);
    return {RealRead::Silent};
  }
  return {RealRead::Failed};
}

}  // namespace web
