// The group scan job and the single-unit read: each unit's membership mask,
// confirmed by repeated reads, into the model and the stored records.
#include <fmt/format.h>

#include <algorithm>

#include "sqi/errors.h"
#include "web/http/respond.h"
#include "web/request_bodies.h"
#include "web/server.h"

namespace web {
namespace {

// unstableLog spells this number out in words, so the two change together.
constexpr int kStableReads = 3;
constexpr const char* kUnstableText = "чтение групп неустойчиво — значение не подтвердилось, проверьте вручную";
constexpr const char* kBusDownText = "шина DALI не поднята — включите режим DALI на входе 16";

std::string unstableLog(int unit) {
  return fmt::format("Светильник {}: три чтения групп дали разные значения", unit + 1);
}

}  // namespace

void Server::hScan(httplib::Response& w, const Request& r) {
  if (!requireConn(w)) return;
  scanBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  // Both bounds at 0 stand for the whole range: 0..0 becomes 0..kUnits - 1, while 0..5 stays as
  // sent.
  if (body.from == 0 && body.to == 0) body.to = kUnits - 1;
  answerJobStart(w, scanGroups(body.from, body.to));
}

// Bounds are zero-based and inclusive. They are clamped first, so -3..5 scans 0..5, and a range
// left empty, such as 7..3, is refused before the job slot is taken.
util::Status Server::scanGroups(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, kUnits - 1);
  if (last < first) return util::Fail("пустой диапазон светильников");
  // Read once and shared by the plan's link and each step, so results are stored under the
  // controller the job is pinned to.
  const std::string key = cli_->Addr();
  JobPlan plan;
  plan.link = key;
  plan.kind = "scan";
  plan.title = fmt::format("Чтение групп: светильники {}…{}", first + 1, last + 1);
  plan.startLog = fmt::format("Чтение конфигурации групп: светильники {}…{} (каждый до подтверждения значения)",
                              first + 1, last + 1);
  for (int unit = first; unit <= last; ++unit) {
    plan.steps.push_back({fmt::format("Опрашиваем светильник {}", unit + 1),
                          [this, key, unit] { return scanUnit(key, unit); }});
  }
  // The step index counts from first, not from unit 0: with first = 4, a cancel before step 2
  // names lamp 4 + 2 + 1 = 7.
  plan.cancelText = [first](int step) { return fmt::format("Отменено на светильнике {}", first + step + 1); };
  plan.cancelLog = "Чтение групп отменено";
  plan.end = [](const JobState& record) {
    return JobEnd{"",
                  fmt::format("Чтение групп завершено: ответили {} из {} светильников, неустойчивых {}", record.Ok,
                              record.Total, record.Unstable),
                  {}};
  };
  plan.save = true;
  return runJob(std::move(plan));
}

// Turns one read into a step result: a reply or a silent unit lets the scan go on, a bus that is
// down or a moved link stops it, and other errors make the runner check the connection.
StepEnd Server::scanUnit(const std::string& key, int unit) {
  auto read = cli_->UnitGroupsStable(unit, kStableReads);
  if (read) {
    std::string error;
    if (!read->stable) {
      jobs_.markUnstable();
      cli_->Info(unstableLog(unit));
      error = kUnstableText;
    }
    // An unstable mask is still kept as known and the step counts as Ok; the doubt is carried by
    // the error text in the model and the job's unstable count.
    model_.setUnitGroups(unit, read->mask, true, error);
    st_->SetLampGroups(key, unit, read->mask, true);
    return StepEnd::Ok();
  }
  if (sqi::IsNoAnswer(read.error())) {
    model_.setUnitGroups(unit, 0, false, "");
    st_->SetLampGroupsAbsent(key, unit);
    return StepEnd::Failed();
  }
  if (sqi::IsBusDown(read.error())) return StepEnd::Stop(kBusDownText);
  // Nothing is written to the model here, because the failure says nothing about this controller's
  // unit.
  if (sqi::IsLinkMoved(read.error())) return StepEnd::Stop(kLinkLost);
  // The stored record is left alone: this error does not show that the unit is absent.
  model_.setUnitGroups(unit, 0, false, read.error().Message());
  return StepEnd::FailedCheckLink();
}

void Server::hUnitRead(httplib::Response& w, const Request& r) {
  auto n = idx(r, "n", kUnits);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return;
  }
  if (!requireConn(w)) return;
  const int unit = *n;
  (void)readCommanded(unit);
  (void)readBack(unit);
  // Only this read decides the reply; the results of the two state reads before it are dropped.
  auto groups = readUnitGroups(cli_->Addr(), unit);
  if (groups) {
    saveSettings();
    ok(w, {});
    return;
  }
  markDirty();
  if (sqi::IsNoAnswer(groups.error())) {
    fail(w, 502, "светильник {} не ответил на запрос групп", unit + 1);
    return;
  }
  fail(w, 502, "{}", groups.error().Message());
}

// Records a reply or a silence as scanUnit does, but outside a job: it touches no job counters and
// hands the error back for the handler to word.
util::Status Server::readUnitGroups(const std::string& key, int unit) {
  auto groups = cli_->UnitGroupsStable(unit, kStableReads);
  if (groups) {
    std::string error;
    if (!groups->stable) {
      cli_->Info(unstableLog(unit));
      error = kUnstableText;
    }
    model_.setUnitGroups(unit, groups->mask, true, error);
    st_->SetLampGroups(key, unit, groups->mask, true);
    return {};
  }
  if (sqi::IsNoAnswer(groups.error())) {
    model_.setUnitGroups(unit, 0, false, "");
    st_->SetLampGroupsAbsent(key, unit);
  } else {
    model_.setUnitGroups(unit, 0, false, groups.error().Message());
  }
  return std::unexpected(groups.error());
}

}  // namespace web
