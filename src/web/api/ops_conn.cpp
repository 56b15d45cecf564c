// Choosing the controller, connecting and disconnecting, and the bus
// probe and bus enabling that the page's header offers.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "sqi/protocol.h"
#include "util/net_addr.h"
#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {
namespace {

// The controller a connect request names: the host without the spaces
// around it, a port outside 1..65535 replaced by the default.
store::Controller requested(const ConnectBody& b) {
  bool portOk = b.port >= 1 && b.port <= 65535;
  return store::Controller{std::string(util::TrimSpace(b.host)), portOk ? static_cast<int>(b.port) : sqi::kDefaultPort,
                           b.save};
}

}  // namespace

void hConnect(Services& s, httplib::Response& w, const Request& r) {
  ConnectBody body;
  if (!ReadBody(w, r, body)) return;
  store::Controller ctrl = requested(body);
  if (ctrl.Host.empty()) {
    fail(w, 400, "не указан адрес контроллера");
    return;
  }
  // Refused before any lookup: the system's resolver never sees such a text.
  if (!util::ValidHost(ctrl.Host)) {
    fail(w, 400, "неверный адрес контроллера: {}", util::Quote(ctrl.Host));
    return;
  }
  s.core.chooseController(ctrl);
  writeJSON(w, nlohmann::json{{"addr", ctrl.Addr()}, {"ok", true}});
}

void hDisconnect(Services& s, httplib::Response& w, const Request&) {
  s.core.disconnect();
  WriteOk(w);
}

void hBusProbe(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  s.core.countBus();
  WriteOk(w);
}

void hBusEnable(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  if (auto enabled = s.core.enableBus(); !enabled) {
    fail(w, 502, "не удалось поднять шину: {}", enabled.error().Message());
    return;
  }
  WriteOk(w);
}

}  // namespace web
