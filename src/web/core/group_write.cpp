// Verified group writes: a membership change counts only once the unit
// shows it in a read-back.
#include "sqi/errors.h"
#include "web/core/core.h"

namespace web {
namespace {

constexpr int kWriteAttempts = 3;
constexpr int kReadsPerAttempt = 2;

}  // namespace

Core::Verified Core::writeGroupVerified(const std::string& key, int unit, int group, bool member) {
  Verified v = [&]() -> Verified {
    // The controller's reports of these writes are not taken for the unit's answer.
    groupWrites::guard writing(writes_, unit, group);
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
      auto written = member ? cli_->AddToGroup(unit, group) : cli_->RemoveFromGroup(unit, group);
      if (!written) return {false, attempt, written.error()};
      for (int read = 0; read < kReadsPerAttempt; ++read) {
        auto mask = cli_->UnitGroups(unit);
        if (!mask && sqi::IsNoAnswer(mask.error())) break;  // silence is never a confirmation: write again
        if (!mask) return {false, attempt, mask.error()};
        if (((*mask >> group) & 1) == (member ? 1 : 0)) return {true, attempt, std::nullopt};
      }
    }
    return {false, kWriteAttempts, std::nullopt};
  }();
  if (v.confirmed) recordGroupBit(key, unit, group, member);
  return v;
}

}  // namespace web
