// The listening socket of the HTTP service, made here rather than by the
// HTTP library so that it gets SO_REUSEADDR only (never SO_REUSEPORT: a
// second instance on the same address must fail), dual-stack for an empty
// host, and errors that say why.
#pragma once

#include <string>

#include "util/error.h"

namespace web {

// Binds and listens on "host:port", ":port" (every address) or
// "[v6]:port"; returns the socket.
util::Result<int> OpenListener(const std::string& listenAddr);

}  // namespace web
