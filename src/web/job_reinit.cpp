// Re-addressing of the whole DALI bus: one long controller request that
// erases the group membership stored in the units, behind a typed word.
#include <fmt/format.h>

#include "util/json.h"
#include "util/text.h"
#include "web/http/respond.h"
#include "web/request_bodies.h"
#include "web/server.h"

namespace web {
namespace {

constexpr const char* kConfirmWord = "WYIUSVMDDHDLDD";  // the word the page asks the user to type

}  // namespace

void Server::hBusReinit(httplib::Response& w, const Request& r) {
  if (!requireConn(w)) return;
  reinitBody body;
  // An unreadable body leaves the word empty, and an empty word is refused below.
  if (auto read = readJSON(r, body); !read) body.confirm.clear();
  if (util::UpperCase(util::TrimSpace(body.confirm)) != kConfirmWord) {
    fail(w, 400, "операция не подтверждена");
    return;
  }
  answerJobStart(w, reinitBus());
}

util::Status Server::reinitBus() {
  const std::string key = cli_->Addr();
  JobPlan plan;
  plan.kind = "reinit";
  plan.title = "Переадресация шины DALI";
  plan.startLog = "ЗАПУЩЕНА переадресация шины (0x74 SET): группы в светильниках будут стёрты";
  plan.steps.push_back({"Идёт адресация, до нескольких минут…", [this] {
                          auto done = cli_->DaliReinit();
                          // One long request, not a step that counts.
                          if (done) return StepEnd::Uncounted();
                          toast("error", "Переадресация не удалась: " + done.error().Message());
                          return StepEnd::Stop(done.error().Message());
                        }});
  // The controller cannot be stopped half-way through; only the process stop ends the wait.
  plan.watchCancel = false;
  plan.end = [this, key](const JobState&) {
    return JobEnd{"Шина переадресована. Членство в группах стёрто — раздайте группы заново.", "", [this, key] {
                    toast("warn", "Шина переадресована. Группы в светильниках стёрты — раздайте заново.");
                    model_.reset();
                    // The units forgot their groups and may have new addresses: what was read is void.
                    st_->ForgetLampGroups(key);
                    probeBus(true);
                  }};
  };
  plan.save = true;
  return runJob(std::move(plan));
}

}  // namespace web
