/*
 * Asks the link for a unit's groups, commanded state and bus readings, and records the answers:
 * groups through Facts, the rest straight into the model. Group reads and read-backs treat silence
 * as a finding about the unit, apart from other errors.
 */
#include "web/core/unit_reads.h"

#include <fmt/format.h>

#include "sqi/errors.h"

namespace web {
namespace {

constexpr int kStableReads = 3;
constexpr const char* kUnstableText = "чтение групп неустойчиво — значение не подтвердилось, проверьте вручную";

}  // namespace

util::Result<bool> UnitReads::readUnitGroupsOnce(const std::string& key, int unit) {
  auto read = link_.UnitGroupsStable(unit, kStableReads);
  if (!read) {
    if (sqi::IsNoAnswer(read.error())) facts_.recordUnitSilent(key, unit);
    return std::unexpected(read.error());
  }
  std::string error;
  if (!read->stable) {
    link_.Info(fmt::format("Светильник {}: три чтения групп дали разные значения", unit + 1));
    error = kUnstableText;
  }
  // An unstable mask is recorded too, with the error text beside it; the caller learns of it from
  // the false value, not from an error.
  facts_.recordUnitGroups(key, unit, read->mask, error);
  return read->stable;
}

util::Status UnitReads::readUnitGroups(const std::string& key, int unit) {
  auto read = readUnitGroupsOnce(key, unit);
  if (read) return {};
  // Silence was already recorded by readUnitGroupsOnce; recording it again here would put an error
  // text on the unit.
  if (!sqi::IsNoAnswer(read.error())) facts_.recordGroupsUnread(unit, read.error().Message());
  return std::unexpected(read.error());
}

bool UnitReads::readCommanded(int unit) {
  auto level = link_.UnitLevel(unit);
  if (level) model_.setUnitLevel(unit, *level);
  // The last address is never asked its on state.
  if (unit < kUnits - 1) {
    if (auto on = link_.UnitEna(unit)) model_.setUnitPower(unit, *on);
  }
  // A failed on-state read does not change the result; the model just keeps its earlier power
  // state.
  return level.has_value();
}

UnitReads::RealRead UnitReads::readBack(int unit) {
  // Both are asked, also when the first went unanswered.
  auto level = link_.UnitRealLevel(unit);
  auto on = link_.UnitRealOn(unit);
  if (level && on) {
    model_.setUnitReal(unit, *level, *on, false);
    return {RealRead::Answered, *level, *on};
  }
  // One silent answer is enough: a level that did arrive is discarded when the on state went
  // unanswered.
  if ((!level && sqi::IsNoAnswer(level.error())) || (!on && sqi::IsNoAnswer(on.error()))) {
    model_.setUnitReal(unit, 0, false, true);
    return {RealRead::Silent};
  }
  return {RealRead::Failed};
}

}  // namespace web
