#include "sqi/errors.h"
#include "web/core/unit_reads.h"

namespace web {
namespace {

constexpr int kWriteAttempts = 3;
constexpr int kReadsPerAttempt = 2;

}  // namespace

UnitReads::Verified UnitReads::writeGroupVerified(const std::string& key, int unit, int group, bool member) {
  Verified v = [&]() -> Verified {
    // The controller's reports of these writes are not taken for the unit's answer.
    groupWrites::guard writing(writes_, unit, group);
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

}  // namespace web
