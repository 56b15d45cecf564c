#include "web/api/answers.h"

#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {

bool requireConn(Core& core, httplib::Response& w) {
  if (core.link().Status().Connected) return true;
  fail(w, 409, "нет соединения с контроллером");
  return false;
}

void ok(Core& core, httplib::Response& w, const util::Status& result) {
  if (!result) {
    fail(w, 502, "{}", result.error().Message());
    return;
  }
  core.markDirty();
  writeOk(w);
}

std::optional<int> target(Core& core, httplib::Response& w, const Request& r, int limit, bool needConn) {
  auto n = idx(r, "n", limit);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return std::nullopt;
  }
  if (needConn && !requireConn(core, w)) return std::nullopt;
  return *n;
}

void saved(Core& core, httplib::Response& w, const util::Status& result) {
  if (!core.noteSave(result)) {
    fail(w, 500, "не удалось сохранить: {}", result.error().Message());
    return;
  }
  ok(core, w, result);
}

std::function<void(const std::string& line)> infoLog(Core& core) {
  return [&link = core.link()](const std::string& line) { link.Info(line); };
}

}  // namespace web
