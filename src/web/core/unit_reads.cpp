/*
 * Asks the controller about one unit and files the answers, membership through facts_ and levels
 * and on states in model_. Group reads and read-backs treat silence apart from other errors, since
 * it is recorded as a state of the unit.
 */
#include "web/core/unit_reads.h"

#include <fmt/format.h>

#include "sqi/errors.h"

namespace web {
namespace {

constexpr int kStableReads = 3;
static_assert(kStableReads == 3, "the log line of an unstable read says «три чтения»");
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
    // Reads that disagree still count as a read: the mask is recorded with this text and the
    // caller gets false, not an error.
    error = kUnstableText;
  }
  facts_.recordUnitGroups(key, unit, read->mask, error);
  return read->stable;
}

util::Status UnitReads::readUnitGroups(const std::string& key, int unit) {
  auto read = readUnitGroupsOnce(key, unit);
  if (read) return {};
  // Silence was already recorded by readUnitGroupsOnce, so only other errors are added here.
  if (!sqi::IsNoAnswer(read.error())) facts_.recordGroupsUnread(unit, read.error().Message());
  return std::unexpected(read.error());
}

UnitReads::Commanded UnitReads::readCommanded(int unit) {
  auto level = link_.UnitLevel(unit);
  std::optional<bool> on;
  // The last address is never asked its on state.
  if (unit < kUnits - 1) {
    if (auto read = link_.UnitEna(unit)) on = *read;
  }
  // Copied before setUnitLevel, so StateKnown and On are the values from before this read.
  const UnitState before = model_.read([unit](const model::Data& d) { return d.units[unit]; });
  if (level) model_.setUnitLevel(unit, *level);
  if (on) {
    model_.setUnitPower(unit, *on);
  } else if (level && before.StateKnown) {
    // A level does not say whether the lamp is on: the last word stands.
    model_.setUnitPower(unit, before.On);
  }
  return {level.has_value(), on.has_value() || before.StateKnown};
}

UnitReads::RealRead UnitReads::readBack(int unit) {
  // Both are asked, also when the first went unanswered.
  auto level = link_.UnitRealLevel(unit);
  auto on = link_.UnitRealOn(unit);
  if (level && on) {
    model_.setUnitReal(unit, *level, *on, false);
    return {RealRead::Answered, *level, *on};
  }
  // One silent answer is enough: if the level reads 50 but the on state goes unanswered, the unit
  // is marked silent and the 50 is dropped.
  if ((!level && sqi::IsNoAnswer(level.error())) || (!on && sqi::IsNoAnswer(on.error()))) {
    model_.setUnitReal(unit, 0, false, true);
    return {RealRead::Silent};
  }
  return {RealRead::Failed};
}

}  // namespace web
