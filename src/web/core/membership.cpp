#include "web/core/membership.h"

#include <fmt/format.h>

#include "sqi/errors.h"

namespace web {
namespace {

constexpr int kReadsPerAttempt = 2;

// The refusal texts say "попытки", the form that follows 2, 3 and 4.
static_assert(kWriteAttempts >= 2 && kWriteAttempts <= 4);

// What the controller's report of a group write is worth when the unit does not show it.
std::string groupNotTaken() {
  return fmt::format("светильник не принял изменение группы за {} попытки", kWriteAttempts);
}

std::string changeNotTaken() { return fmt::format("изменение не принято за {} попытки", kWriteAttempts); }

}  // namespace

Membership::Written Membership::writeVerified(const std::string& key, int unit, int group, bool member) {
  Written v = [&]() -> Written {
    // The controller's reports of these writes are not taken for the unit's answer.
    GroupWrites::Guard writing(writes_, unit, group);
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
      auto written = member ? link_.AddToGroup(unit, group) : link_.RemoveFromGroup(unit, group);
      if (!written) return {false, attempt, written.error()};
      for (int read = 0; read < kReadsPerAttempt; ++read) {
        auto mask = link_.UnitGroups(unit);
        if (!mask && sqi::IsNoAnswer(mask.error())) break;  // silence is never a confirmation: write again
        if (!mask) return {false, attempt, mask.error()};
        if (((*mask >> group) & 1) == (member ? 1 : 0)) return {true, attempt, std::nullopt};
      }
    }
    return {false, kWriteAttempts, std::nullopt};
  }();
  if (v.confirmed) facts_.recordGroupBit(key, unit, group, member);
  return v;
}

Membership::Written Membership::writeGroup(const std::string& key, int unit, int group, bool member, Follow follow) {
  const bool now = follow == Follow::Now;
  const Written v = writeVerified(key, unit, group, member);
  if (v.confirmed) {
    if (!now) return v;
    facts_.keepInBaseline(key, {unit});
    saves_.saveSettings();
    live_.markDirty();
    return v;
  }
  // A single change's caller answers its error; another controller's unit is not this one's to mark.
  if (v.error && (now || sqi::IsLinkMoved(*v.error))) return v;
  const std::string text = v.error ? v.error->Message() : groupNotTaken();
  facts_.recordUnitError(unit, text);
  link_.Info(fmt::format("Светильник {}, группа {}: {}", unit + 1, group + 1, now ? changeNotTaken() : text));
  if (now) live_.markDirty();
  return v;
}

util::Status Membership::readUnit(int unit) {
  (void)reads_.readCommanded(unit);
  (void)reads_.readBack(unit);
  auto groups = reads_.readUnitGroups(link_.Addr(), unit);
  if (groups) saves_.saveSettings();
  live_.markDirty();
  return groups;
}

util::Result<int> Membership::takeBaseline() {
  const std::string key = link_.Addr();
  if (key.empty()) return util::Fail("контроллер не выбран");
  const int units = facts_.takeBaseline(key);
  if (units == 0) return util::Fail("группы ни одного светильника не прочитаны — запоминать нечего");
  link_.Info(fmt::format("Схема сдачи запомнена: светильников {}", units));
  saves_.saveSettings();
  live_.markDirty();
  return units;
}

}  // namespace web
