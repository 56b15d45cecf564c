/*
 * Binds each method and path pattern to its handler. AddRoutes gathers the parts of the core into
 * one Services object and wraps every handler in a closure that shares it. A request then goes
 * from the router through its closure to the handler, which reaches the link, the store and the
 * jobs through that Services.
 */
#include "web/api/routes.h"

#include "web/api/handlers.h"
#include "web/core/core.h"

namespace web {
namespace {

// Builds the bundle the handlers work on. The two callbacks for jobs hold core by reference, so
// they may run only while it lives.
Services servicesOf(Core& core) {
  JobTools jobs{core.link(),
                core.live(),
                core.facts(),
                core.store(),
                core.reads(),
                core.commands(),
                core.saves(),
                core.putBacks(),
                core.options(),
                core.tasks(),
                [&core](bool withCount) { core.probeBus(withCount); },
                [&core] { core.document().pushState(); }};
  // shared_from_this needs core to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr. The aliasing pointer points at the document but shares ownership of the
  // whole Core, so a stream that locks weakPublisher keeps the core alive while it encodes, and
  // gets null once the core is gone.
  return Services{core,
                  core.link(),
                  core.store(),
                  core.live(),
                  core.facts(),
                  core.reads(),
                  core.commands(),
                  core.saves(),
                  core.document(),
                  std::shared_ptr<const StateDocument>(core.shared_from_this(), &core.document()),
                  core.options(),
                  std::move(jobs),
                  std::make_shared<util::SingleFlight<util::Result<std::string>>>()};
}

}  // namespace

void AddRoutes(Router& mux, Core& core) {
  // One Services for the whole table: requests get the same object, not a copy, so what belongs to
  // a single request must not be kept in it.
  auto services = std::make_shared<Services>(servicesOf(core));
  auto route = [&](std::string_view pattern, ServiceHandler handler) {
    // Captures by value, since these closures outlive this call while route and the local services
    // pointer do not. Their copies of the pointer keep Services alive.
    mux.Handle(pattern, [services, handler](httplib::Response& w, const Request& r) { handler(*services, w, r); });
  };
  // hPage picks the file by the request path, so this pattern has to lead to it for /js/app.js as
  // well as for / itself.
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
  route("GET /api/report/handover", &hHandoverGet);
  route("POST /api/report/handover", &hHandover);
  route("POST /api/job/cancel", &hJobCancel);
  route("POST /api/scan", &hScan);
  route("POST /api/unit/{n}/read", &hUnitRead);
  route("POST /api/apply", &hApply);
  route("POST /api/unit/{n}/group", &hUnitGroup);
  route("POST /api/baseline", &hBaseline);
  route("POST /api/unit/{n}/restore", &hUnitRestore);
  route("POST /api/bus/reinit", &hBusReinit);
  route("POST /api/switches/scan", &hSwitchScan);
  route("POST /api/switches/check", &hSwitchCheck);
  route("POST /api/switch/{n}/skip", &hSwitchSkip);
  route("POST /api/refresh", &hRefresh);
  route("POST /api/all", &hAll);
  route("POST /api/walk/names", &hWalkNames);
  route("POST /api/walk/answer", &hWalkAnswer);
  route("POST /api/remap", &hRemap);
  route("POST /api/remap/answer", &hRemapAnswer);
  route("POST /api/remap/discard", &hRemapDiscard);
  route("POST /api/discover", &hDiscover);
  // Set, export and unplace use the plan stored under the link's address without a connection
  // check of their own, while apply and check begin with requireConn.
  route("POST /api/plan", &hPlanSet);
  route("POST /api/plan/import", &hPlanImport);
  route("GET /api/plan/export", &hPlanExport);
  route("POST /api/plan/place", &hPlanPlace);
  route("POST /api/plan/unplace", &hPlanUnplace);
  route("POST /api/plan/apply", &hPlanApply);
  route("POST /api/plan/check", &hPlanSwitchCheck);
}

}  // namespace web
