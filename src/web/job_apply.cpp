// Verified group writes: a membership change counts only once the unit
// shows it in a read-back. One change through POST /api/unit/{n}/group, a
// list of them as the matrix apply job.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "sqi/errors.h"
#include "web/http/respond.h"
#include "web/request_bodies.h"
#include "web/server.h"

namespace web {
namespace {

constexpr int kWriteAttempts = 3;
// The mask is read at most twice per write, so a unit that never shows the change costs up to 3
// writes and 6 reads.
constexpr int kReadsPerAttempt = 2;
// The 3 is written out in the text and has to follow kWriteAttempts.
constexpr const char* kNotTaken = "светильник не принял изменение группы за 3 попытки";

// Keeps the last change of each unit/group pair, where it stands, and says
// how many earlier ones it dropped: a job then never holds more changes
// than there are pairs.
int collapseRepeats(std::vector<MatrixChange>& changes) {
  std::set<std::pair<int, int>> seen;
  std::vector<MatrixChange> kept;
  // Walked from the back, so the first sight of a pair is its last change; the reverse below
  // restores the order. (2,5,on), (3,1,on), (2,5,off) becomes (3,1,on), (2,5,off) with 1 dropped.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (seen.insert({it->Unit, it->Group}).second) kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  const auto dropped = static_cast<int>(changes.size() - kept.size());
  changes = std::move(kept);
  return dropped;
}

}  // namespace

// Ends in one of three ways: confirmed; an error, returned at once unless it is the unit's silence
// at a read; or neither, when the last write too brought only silence or the old mask. Callers
// have to test the error and confirmed separately for this reason.
Server::Verified Server::writeGroupVerified(int unit, int group, bool member) {
  // The controller's reports of these writes are not taken for the unit's answer.
  groupWrites::guard writing(writes_, unit, group);
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    auto written = member ? cli_->AddToGroup(unit, group) : cli_->RemoveFromGroup(unit, group);
    if (!written) return {false, attempt, written.error()};
    for (int read = 0; read < kReadsPerAttempt; ++read) {
      auto mask = cli_->UnitGroups(unit);
      if (!mask && sqi::IsNoAnswer(mask.error())) break;  // silence is never a confirmation: write again
      if (!mask) return {false, attempt, mask.error()};
      // A mask of 0x24 shifted right by 5 leaves 1: the unit is in group 5. If the bit still
      // differs at the first read, the mask is read once more before the next write.
      if (((*mask >> group) & 1) == (member ? 1 : 0)) return {true, attempt, std::nullopt};
    }
  }
  return {false, kWriteAttempts, std::nullopt};
}

void Server::hApply(httplib::Response& w, const Request& r) {
  if (!requireConn(w)) return;
  applyBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  // Everything is checked before the job starts, so one bad pair refuses the whole list and
  // nothing is written.
  for (const auto& c : body.changes) {
    if (c.Unit < 0 || c.Unit >= kUnits || c.Group < 0 || c.Group >= kGroups) {
      fail(w, 400, "неверная пара светильник/группа");
      return;
    }
  }
  answerJobStart(w, applyMatrix(std::move(body.changes)));
}

util::Status Server::applyMatrix(std::vector<MatrixChange> changes) {
  if (changes.empty()) return util::Fail("нечего применять");
  const int collapsed = collapseRepeats(changes);
  // Taken once, so each step stores its result under the address the job started with.
  const std::string key = cli_->Addr();
  // Counted after the repeats are gone, so the numbers shown match the steps.
  const int total = static_cast<int>(changes.size());
  JobPlan plan;
  plan.link = key;
  plan.kind = "apply";
  plan.title = fmt::format("Запись групп: {} изменений", total);
  plan.startLog = fmt::format("Применяем изменения групп: {} шт.", total);
  if (collapsed > 0) plan.startLog += fmt::format(" (повторов пар светильник/группа убрано: {})", collapsed);
  // Each step holds its own copy of the change, as changes is gone when this function returns.
  for (const auto& c : changes) {
    plan.steps.push_back({fmt::format("Светильник {}, группа {} — {}", c.Unit + 1, c.Group + 1,
                                      c.Member ? "добавляем" : "убираем"),
                          [this, key, c] { return applyChange(key, c); }});
  }
  plan.pause = opts_.applyPause;
  plan.cancelText = [total](int step) { return fmt::format("Отменено, применено {} из {}", step, total); };
  plan.end = [](const JobState& record) {
    return JobEnd{"", fmt::format("Изменения групп применены: успешно {}, с ошибкой {}", record.Ok, record.Failed), {}};
  };
  plan.save = true;
  return runJob(std::move(plan));
}

StepEnd Server::applyChange(const std::string& key, const MatrixChange& change) {
  Verified v = writeGroupVerified(change.Unit, change.Group, change.Member);
  if (v.confirmed) {
    if (v.attempts > 1) jobs_.markRetried();
    model_.setUnitGroupBit(change.Unit, change.Group, change.Member);
    st_->SetLampGroupBit(key, change.Unit, change.Group, change.Member);
    return StepEnd::Ok();
  }
  // Tested before the unit is marked: a moved link says nothing about this unit, so the job stops
  // and leaves its state alone.
  if (v.error && sqi::IsLinkMoved(*v.error)) return StepEnd::Stop(kLinkLost);
  const std::string text = v.error ? v.error->Message() : kNotTaken;
  model_.setUnitError(change.Unit, text);
  cli_->Info(fmt::format("Светильник {}, группа {}: {}", change.Unit + 1, change.Group + 1, text));
  return StepEnd::FailedCheckLink();
}

void Server::hUnitGroup(httplib::Response& w, const Request& r) {
  auto n = idx(r, "n", kUnits);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return;
  }
  if (!requireConn(w)) return;
  groupBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  if (body.group < 0 || body.group >= kGroups) {
    fail(w, 400, "номер группы вне диапазона 1..{}", kGroups);
    return;
  }
  const int unit = *n;
  Verified v = writeGroupVerified(unit, body.group, body.member);
  // The exchange itself failed, so what the unit now holds is unknown; model and settings stay as
  // they were.
  if (v.error) {
    fail(w, 502, "{}", v.error->Message());
    return;
  }
  if (v.confirmed) {
    model_.setUnitGroupBit(unit, body.group, body.member);
    st_->SetLampGroupBit(cli_->Addr(), unit, body.group, body.member);
    saveSettings();
  } else {
    model_.setUnitError(unit, kNotTaken);
    cli_->Info(fmt::format("Светильник {}, группа {}: изменение не принято за {} попытки", unit + 1, body.group + 1,
                           v.attempts));
  }
  markDirty();
  // ok stands for a completed exchange, verified for what the unit showed: a change not taken
  // gives attempts 3, ok true, verified false.
  writeJSON(w, util::EncodeJson(nlohmann::json{{"attempts", v.attempts}, {"ok", true}, {"verified", v.confirmed}}));
}

}  // namespace web
