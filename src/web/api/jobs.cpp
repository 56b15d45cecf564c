// The routes that start a job, and the cancel of the running one.
#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {
namespace {

// The word the page asks the user to type, and the older Latin one scripts send.
constexpr const char* kConfirmWord = "ПЕРЕАДРЕСАЦИЯ";
constexpr const char* kScriptConfirmWord = "WYIUSVMDDHDLDD";

}  // namespace

void hScan(Services& s, httplib::Response& w, const Request& r) {
  ScanBody body;
  if (!requireConn(s, w) || !ReadBody(w, r, body)) return;
  if (body.from == 0 && body.to == 0) body.to = kUnits - 1;
  AnswerJobStart(w, scanGroups(s, body.from, body.to));
}

void hApply(Services& s, httplib::Response& w, const Request& r) {
  ApplyBody body;
  if (!requireConn(s, w) || !ReadBody(w, r, body)) return;
  for (const auto& c : body.changes) {
    if (c.Unit < 0 || c.Unit >= kUnits || c.Group < 0 || c.Group >= kGroups) {
      fail(w, 400, "неверная пара светильник/группа");
      return;
    }
  }
  AnswerJobStart(w, applyMatrix(s, std::move(body.changes)));
}

// Re-addressing erases the units' groups: it runs only behind the typed word.
void hBusReinit(Services& s, httplib::Response& w, const Request& r) {
  if (!requireConn(s, w)) return;
  ReinitBody body;
  // An unreadable body leaves the word empty, and an empty word is refused below.
  if (auto read = readJSON(r, body); !read) body.confirm.clear();
  const std::string word = util::UpperCase(util::TrimSpace(body.confirm));
  if (word != kConfirmWord && word != kScriptConfirmWord) {
    fail(w, 400, "операция не подтверждена");
    return;
  }
  AnswerJobStart(w, reinitBus(s));
}

void hSwitchScan(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  AnswerJobStart(w, scanSwitches(s));
}

void hRefresh(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  AnswerJobStart(w, refreshStates(s));
}

void hAll(Services& s, httplib::Response& w, const Request& r) {
  AllBody body;
  if (!requireConn(s, w) || !ReadBody(w, r, body)) return;
  AnswerJobStart(w, allUnits(s, body.on, body.level));
}

void hWalkNames(Services& s, httplib::Response& w, const Request& r) {
  WalkBody body;
  if (!requireConn(s, w) || !ReadBody(w, r, body)) return;
  AnswerJobStart(w, walkNames(s, body.darkOthers));
}

void hRemap(Services& s, httplib::Response& w, const Request& r) {
  WalkBody body;
  if (!requireConn(s, w) || !ReadBody(w, r, body)) return;
  AnswerJobStart(w, remapNames(s, body.darkOthers));
}

void hSwitchCheck(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  AnswerJobStart(w, checkSwitches(s));
}

void hUnitRestore(Services& s, httplib::Response& w, const Request& r) {
  auto unit = target(s, w, r, kUnits, true);
  if (!unit) return;
  AnswerJobStart(w, restoreBaseline(s, *unit));
}

void hJobCancel(Services& s, httplib::Response& w, const Request&) {
  if (auto cancelled = cancelJob(s); !cancelled) {
    fail(w, 409, "{}", cancelled.error().Message());
    return;
  }
  WriteOk(w);
}

}  // namespace web
