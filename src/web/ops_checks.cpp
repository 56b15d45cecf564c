// The checks and answers that the direct operations share.
#include "web/http/respond.h"
#include "web/server.h"

namespace web {

// The number is checked before the connection, so a bad one gets 400 even while disconnected. On
// nullopt the answer is already written and the caller just returns.
std::optional<int> Server::target(httplib::Response& w, const Request& r, int limit, bool needConn) {
  auto n = idx(r, "n", limit);
  if (!n) {
    fail(w, 400, "{}", n.error().Message());
    return std::nullopt;
  }
  if (needConn && !requireConn(w)) return std::nullopt;
  return *n;
}

void Server::saved(httplib::Response& w, const util::Status& result) {
  if (!noteSave(result)) {
    fail(w, 500, "не удалось сохранить: {}", result.error().Message());
    return;
  }
  ok(w, result);
}

}  // namespace web
