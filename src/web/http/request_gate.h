// The check every request passes before the HTTP library parses it: the
// head is read and checked strictly, a chunked body is read here up to
// the body limit, and what can be refused from the head alone is refused
// before any body byte is read. A sized body is read here too, so that a
// connection counts as busy only once its whole request is in. A refused
// request is answered and its connection closed, since its framing cannot
// be trusted to find the next request.
//
// The target is read here once: one that is not a plain path is refused
// before any route is chosen, the Host guard and the session check judge
// the route that reading names, and the library is handed the path alone,
// with no query or fragment to read anew.
//
// Used by the one thread that serves a connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/conn_stream.h"
#include "web/http/host_guard.h"
#include "web/http/request_target.h"
#include "web/http/router.h"

namespace web {

// How long a body may take: no byte for `stall` ends it, and the whole body
// is due `base` after the end of its head plus `per64KiB` for every 64 KiB
// it declares (a chunked body is allowed what the body limit would be).
struct BodyDeadlines {
  std::chrono::milliseconds stall = std::chrono::seconds(10);
  std::chrono::milliseconds base = std::chrono::seconds(10);
  std::chrono::milliseconds per64KiB = std::chrono::seconds(1);
};

enum class GateResult {
  Serve,        // the request waits in the stream for the library, a chunked body as a sized one
  ServeStream,  // as Serve, and the request opens the event stream
  Refused,      // the answer is written; the connection must close
  Gone,         // the peer left or the head did not come in time
};

// How the gate read a request it lets through; the library's request gets
// the same reading (InstallTarget), so the router serves what was judged.
struct GatePass {
  RequestTarget target;
  std::optional<std::string_view> route;  // the pattern the gate judged it by, as Router::Match gives it
};

GateResult PassGate(ConnStream& s, const Router& mux, const HostGuard& hosts, const BodyDeadlines& body,
                    GatePass& pass);

// The whole answer that refuses a request and closes its connection; a 503
// also says to retry in a second.
std::string RefusalAnswer(int status, const std::string& text);

}  // namespace web
