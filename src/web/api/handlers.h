// The handlers of the routes, by topic. Each parses and checks the
// request, makes one call on the core or starts one job, and maps the
// result to a status and a text.
//
// Thread-safety: called concurrently from the HTTP service's threads; the
// core guards what they share. None keeps a reference to the core past
// the call, except the stream, which holds it weakly.
#pragma once

#include <httplib.h>

#include "web/http/router.h"

namespace web {

class Core;

using CoreHandler = void (*)(Core& core, httplib::Response& w, const Request& r);

// The page, the state, the log and the stream (page.cpp, state.cpp, stream.cpp).
void hPage(Core& core, httplib::Response& w, const Request& r);
void hState(Core& core, httplib::Response& w, const Request& r);
void hLog(Core& core, httplib::Response& w, const Request& r);
void hStream(Core& core, httplib::Response& w, const Request& r);

// The controller and its bus (ops_conn.cpp).
void hConnect(Core& core, httplib::Response& w, const Request& r);
void hDisconnect(Core& core, httplib::Response& w, const Request& r);
void hBusProbe(Core& core, httplib::Response& w, const Request& r);
void hBusEnable(Core& core, httplib::Response& w, const Request& r);

// Units and groups switched, dimmed and found (ops_units.cpp).
void hUnitPower(Core& core, httplib::Response& w, const Request& r);
void hUnitLevel(Core& core, httplib::Response& w, const Request& r);
void hUnitIdentify(Core& core, httplib::Response& w, const Request& r);
void hGroupPower(Core& core, httplib::Response& w, const Request& r);
void hGroupLevel(Core& core, httplib::Response& w, const Request& r);

// Group membership of one unit (ops_membership.cpp).
void hUnitRead(Core& core, httplib::Response& w, const Request& r);
void hUnitGroup(Core& core, httplib::Response& w, const Request& r);

// Names (ops_names.cpp).
void hUnitName(Core& core, httplib::Response& w, const Request& r);
void hGroupName(Core& core, httplib::Response& w, const Request& r);
void hSwitchName(Core& core, httplib::Response& w, const Request& r);
void hNames(Core& core, httplib::Response& w, const Request& r);

// Wall switches (ops_switches.cpp).
void hSwitchBind(Core& core, httplib::Response& w, const Request& r);
void hSwitchUnbind(Core& core, httplib::Response& w, const Request& r);

// Jobs: started, and cancelled (jobs.cpp).
void hScan(Core& core, httplib::Response& w, const Request& r);
void hApply(Core& core, httplib::Response& w, const Request& r);
void hBusReinit(Core& core, httplib::Response& w, const Request& r);
void hSwitchScan(Core& core, httplib::Response& w, const Request& r);
void hRefresh(Core& core, httplib::Response& w, const Request& r);
void hAll(Core& core, httplib::Response& w, const Request& r);
void hJobCancel(Core& core, httplib::Response& w, const Request& r);

// A search of the local networks for controllers (discover.cpp).
void hDiscover(Core& core, httplib::Response& w, const Request& r);

}  // namespace web
