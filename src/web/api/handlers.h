// The handlers of the routes, by topic. Each parses and checks the
// request, makes one call on a part of the service or starts one job, and
// maps the result to a status and a text.
//
// Thread-safety: called concurrently from the HTTP service's threads; the
// parts guard what they share. None keeps a reference to a part past the
// call, except the stream, which holds the state document weakly.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "util/error.h"
#include "util/single_flight.h"
#include "web/http/router.h"
#include "web/jobs/tools.h"

namespace web {

class Core;
class StateDocument;

// What the handlers work with, filled once from the core; the references
// live as long as the core.
struct Services {
  Core& core;  // connecting, probing the bus, blinking a unit
  sqi::Client& link;
  store::Store& store;
  liveState& live;
  Facts& facts;
  UnitReads& reads;
  Commands& commands;
  Saves& saves;
  StateDocument& document;
  std::weak_ptr<const StateDocument> weakDocument;  // for a stream, which may outlive the core
  const Options& options;
  JobTools jobs;
  // One search of the networks at a time: its rows as JSON, or why it failed.
  std::shared_ptr<util::SingleFlight<util::Result<std::string>>> discovery;
};

using ServiceHandler = void (*)(Services& s, httplib::Response& w, const Request& r);

// The page, the state, the log and the stream (page.cpp, state.cpp, stream.cpp).
void hPage(Services& s, httplib::Response& w, const Request& r);
void hState(Services& s, httplib::Response& w, const Request& r);
void hLog(Services& s, httplib::Response& w, const Request& r);
void hStream(Services& s, httplib::Response& w, const Request& r);

// The controller and its bus (ops_conn.cpp).
void hConnect(Services& s, httplib::Response& w, const Request& r);
void hDisconnect(Services& s, httplib::Response& w, const Request& r);
void hHandover(Services& s, httplib::Response& w, const Request& r);
void hHandoverGet(Services& s, httplib::Response& w, const Request& r);
void hBusProbe(Services& s, httplib::Response& w, const Request& r);
void hBusEnable(Services& s, httplib::Response& w, const Request& r);

// Units and groups switched, dimmed and found (ops_units.cpp).
void hUnitPower(Services& s, httplib::Response& w, const Request& r);
void hUnitLevel(Services& s, httplib::Response& w, const Request& r);
void hUnitIdentify(Services& s, httplib::Response& w, const Request& r);
void hGroupPower(Services& s, httplib::Response& w, const Request& r);
void hGroupLevel(Services& s, httplib::Response& w, const Request& r);

// Group membership of one unit (ops_membership.cpp).
void hUnitRead(Services& s, httplib::Response& w, const Request& r);
void hUnitGroup(Services& s, httplib::Response& w, const Request& r);
// The known membership of the bus becomes its baseline, the as-built state.
void hBaseline(Services& s, httplib::Response& w, const Request& r);

// Names (ops_names.cpp).
void hUnitName(Services& s, httplib::Response& w, const Request& r);
void hGroupName(Services& s, httplib::Response& w, const Request& r);
void hSwitchName(Services& s, httplib::Response& w, const Request& r);
void hNames(Services& s, httplib::Response& w, const Request& r);
// The installer's answer to the naming walk (ops_names.cpp).
void hWalkAnswer(Services& s, httplib::Response& w, const Request& r);

// Wall switches (ops_switches.cpp).
void hSwitchBind(Services& s, httplib::Response& w, const Request& r);
void hSwitchUnbind(Services& s, httplib::Response& w, const Request& r);
void hSwitchSkip(Services& s, httplib::Response& w, const Request& r);

// Jobs: started, and cancelled (jobs.cpp).
void hScan(Services& s, httplib::Response& w, const Request& r);
void hApply(Services& s, httplib::Response& w, const Request& r);
void hBusReinit(Services& s, httplib::Response& w, const Request& r);
void hSwitchScan(Services& s, httplib::Response& w, const Request& r);
void hSwitchCheck(Services& s, httplib::Response& w, const Request& r);
void hRefresh(Services& s, httplib::Response& w, const Request& r);
void hAll(Services& s, httplib::Response& w, const Request& r);
void hWalkNames(Services& s, httplib::Response& w, const Request& r);
void hRemap(Services& s, httplib::Response& w, const Request& r);

// The remap after a re-addressing: the installer's answers and the discard of the snapshot (ops_remap.cpp).
void hRemapAnswer(Services& s, httplib::Response& w, const Request& r);
void hRemapDiscard(Services& s, httplib::Response& w, const Request& r);
void hUnitRestore(Services& s, httplib::Response& w, const Request& r);
void hJobCancel(Services& s, httplib::Response& w, const Request& r);

// A search of the local networks for controllers (discover.cpp).
void hDiscover(Services& s, httplib::Response& w, const Request& r);

// The line's plan: replaced whole, read from a file for a preview, written
// as a file, and its lamps placed on units (plan_*.cpp).
void hPlanSet(Services& s, httplib::Response& w, const Request& r);
void hPlanImport(Services& s, httplib::Response& w, const Request& r);
void hPlanExport(Services& s, httplib::Response& w, const Request& r);
void hPlanPlace(Services& s, httplib::Response& w, const Request& r);
void hPlanUnplace(Services& s, httplib::Response& w, const Request& r);
void hPlanApply(Services& s, httplib::Response& w, const Request& r);
void hPlanSwitchCheck(Services& s, httplib::Response& w, const Request& r);

}  // namespace web
