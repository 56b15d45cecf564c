// The routes table of the service: every path the page and its scripts use,
// each bound to its handler over the parts of the core.
//
// Thread-safety: called once while the router is built, before serving.
#pragma once

#include "web/http/router.h"

namespace web {

class Core;

// Adds every route to mux; the handlers keep a reference to core, which
// must outlive the router.
void AddRoutes(Router& mux, Core& core);

}  // namespace web
