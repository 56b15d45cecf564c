#include "web/api/routes.h"

#include "web/api/handlers.h"

namespace web {

void AddRoutes(Router& mux, Core& core) {
  auto route = [&](std::string_view pattern, CoreHandler handler) {
    mux.Handle(pattern, [&core, handler](httplib::Response& w, const Request& r) { handler(core, w, r); });
  };
  route("GET /", &hPage);
  route("GET /api/state", &hState);
  route("GET /api/log", &hLog);
  route("GET /api/stream", &hStream);
  route("POST /api/connect", &hConnect);
  route("POST /api/disconnect", &hDisconnect);
  route("POST /api/bus/probe", &hBusProbe);
  route("POST /api/bus/enable", &hBusEnable);
  route("POST /api/unit/{n}/power", &hUnitPower);
  route("POST /api/unit/{n}/level", &hUnitLevel);
  route("POST /api/unit/{n}/identify", &hUnitIdentify);
  route("POST /api/unit/{n}/name", &hUnitName);
  route("POST /api/names", &hNames);
  route("POST /api/group/{n}/power", &hGroupPower);
  route("POST /api/group/{n}/level", &hGroupLevel);
  route("POST /api/group/{n}/name", &hGroupName);
  route("POST /api/switch/{n}/bind", &hSwitchBind);
  route("POST /api/switch/{n}/unbind", &hSwitchUnbind);
  route("POST /api/switch/{n}/name", &hSwitchName);
  route("POST /api/job/cancel", &hJobCancel);
  route("POST /api/scan", &hScan);
  route("POST /api/unit/{n}/read", &hUnitRead);
  route("POST /api/apply", &hApply);
  route("POST /api/unit/{n}/group", &hUnitGroup);
  route("POST /api/bus/reinit", &hBusReinit);
  route("POST /api/switches/scan", &hSwitchScan);
  route("POST /api/refresh", &hRefresh);
  route("POST /api/all", &hAll);
  route("POST /api/discover", &hDiscover);
}

}  // namespace web
