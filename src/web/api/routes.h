// The routes table of the service: every path the page and its scripts use,
// each bound to its handler over the parts of the core.
//
// Thread-safety: called once while the router is built, before serving.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "web/http/access.h"
#include "web/http/router.h"

namespace web {

class Core;

// Adds every route to mux; the handlers keep a reference to core, which
// must outlive the router.
void addRoutes(Router& mux, Core& core);

// With a password: POST /api/login and POST /api/logout, and the gate that
// lets nothing but them and the page through without a session. Failed
// logins are written to log with the client's address.
void addAuthRoutes(Router& mux, AccessOptions options, std::function<void(const std::string& line)> log);

}  // namespace web
