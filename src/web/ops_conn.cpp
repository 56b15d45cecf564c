// Choosing the controller, connecting and disconnecting, and the bus
// probe and bus enabling that the page's header offers.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "sqi/protocol.h"
#include "util/net_addr.h"
#include "util/text.h"
#include "web/http/respond.h"
#include "web/request_bodies.h"
#include "web/server.h"

namespace web {
namespace {

// The controller a connect request names: the host without the spaces
// around it, a port outside 1..65535 replaced by the default.
store::Controller requested(const connectBody& b) {
  bool portOk = b.port >= 1 && b.port <= 65535;
  return store::Controller{std::string(util::TrimSpace(b.host)), portOk ? static_cast<int>(b.port) : sqi::kDefaultPort,
                           b.save};
}

}  // namespace

void Server::hConnect(httplib::Response& w, const Request& r) {
  connectBody body;
  if (!readBody(w, r, body)) return;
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
  std::string addr = ctrl.Addr();
  // The connection goes ahead even when the settings cannot be written.
  noteSave(st_->SetController(ctrl.Host, ctrl.Port, ctrl.AutoConnect));
  connectTo(addr);
  writeJSON(w, nlohmann::json{{"addr", addr}, {"ok", true}});
}

void Server::hDisconnect(httplib::Response& w, const Request&) {
  cli_->Disconnect();
  cli_->Info("Отключено по команде пользователя");
  markDirty();
  writeOk(w);
}

void Server::hBusProbe(httplib::Response& w, const Request&) {
  if (!requireConn(w)) return;
  // A count can take the controller a minute and more; the answer does not
  // wait. One asked for while a count runs joins it: that count's record and
  // toast serve both, and the bus is not walked again.
  if (!counting_.exchange(true)) {
    bool spawned = tasks_.Spawn("busProbe", [this](std::stop_token) {
      probeBus(true);
      counting_.store(false);
      toast("info", "Опрос шины выполнен");
    });
    if (!spawned) counting_.store(false);
  }
  writeOk(w);
}

void Server::hBusEnable(httplib::Response& w, const Request&) {
  if (!requireConn(w)) return;
  if (auto enabled = cli_->EnableDaliBus(true); !enabled) {
    fail(w, 502, "не удалось поднять шину: {}", enabled.error().Message());
    return;
  }
  cli_->Info("Вход 16 переведён в режим DALI, ШИМ-канал 1 ушёл под линию TX");
  tasks_.Spawn("busProbe", [this](std::stop_token) { probeBus(false); });
  writeOk(w);
}

}  // namespace web
