// The routes that start a job, and the cancel of the running one.
#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/core.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {
namespace {

constexpr const char* kConfirmWord = "WYIUSVMDDHDLDD";  // the word the page asks the user to type

}  // namespace

void hScan(Core& core, httplib::Response& w, const Request& r) {
  if (!requireConn(core, w)) return;
  scanBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  if (body.from == 0 && body.to == 0) body.to = kUnits - 1;
  answerJobStart(w, scanGroups(core, body.from, body.to));
}

void hApply(Core& core, httplib::Response& w, const Request& r) {
  if (!requireConn(core, w)) return;
  applyBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  for (const auto& c : body.changes) {
    if (c.Unit < 0 || c.Unit >= kUnits || c.Group < 0 || c.Group >= kGroups) {
      fail(w, 400, "неверная пара светильник/группа");
      return;
    }
  }
  answerJobStart(w, applyMatrix(core, std::move(body.changes)));
}

// Re-addressing erases the units' groups: it runs only behind the typed word.
void hBusReinit(Core& core, httplib::Response& w, const Request& r) {
  if (!requireConn(core, w)) return;
  reinitBody body;
  // An unreadable body leaves the word empty, and an empty word is refused below.
  if (auto read = readJSON(r, body); !read) body.confirm.clear();
  if (util::UpperCase(util::TrimSpace(body.confirm)) != kConfirmWord) {
    fail(w, 400, "операция не подтверждена");
    return;
  }
  answerJobStart(w, reinitBus(core));
}

void hSwitchScan(Core& core, httplib::Response& w, const Request&) {
  if (!requireConn(core, w)) return;
  answerJobStart(w, scanSwitches(core));
}

void hRefresh(Core& core, httplib::Response& w, const Request&) {
  if (!requireConn(core, w)) return;
  answerJobStart(w, refreshStates(core));
}

void hAll(Core& core, httplib::Response& w, const Request& r) {
  if (!requireConn(core, w)) return;
  allBody body;
  if (auto read = readJSON(r, body); !read) {
    fail(w, 400, "{}", read.error().Message());
    return;
  }
  answerJobStart(w, allUnits(core, body.on, body.level));
}

void hJobCancel(Core& core, httplib::Response& w, const Request&) {
  if (!core.jobSlot().stop()) {
    fail(w, 409, "нечего отменять");
    return;
  }
  core.link().Info("Операция отменена пользователем");
  writeOk(w);
}

}  // namespace web
