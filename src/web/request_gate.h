// The check every request passes before the HTTP library parses it: the
// head is read and checked strictly, a chunked body is read here up to
// the body limit, and what can be refused from the head alone is refused
// before any body byte is read. A refused request is answered and its
// connection closed, since its framing cannot be trusted to find the
// next request.
//
// Used by the one thread that serves a connection.
#pragma once

#include "web/conn_stream.h"
#include "web/host_guard.h"
#include "web/router.h"

namespace web {

enum class GateResult {
  Serve,    // the request waits in the stream for the library, a chunked body as a sized one
  Refused,  // the answer is written; the connection must close
  Gone,     // the peer left or the head did not come in time
};

GateResult passGate(ConnStream& s, const Router& mux, const HostGuard& hosts);

}  // namespace web
