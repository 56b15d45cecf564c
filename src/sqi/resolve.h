// Host name resolution for the link's dial, bounded by the dial's deadline
// and ended by a stop. Internal to the link.
//
// getaddrinfo can be given neither a deadline nor a cancellation, so a name
// that is not an address literal is looked up on a detached helper thread
// while the caller waits with its deadline and stop token. A lookup given up
// on runs to its end on that thread, which then frees its own result and
// touches nothing else; at process exit it simply dies with the process.
// Address literals are converted at once, without a thread.
//
// Thread-safety: Resolve may be called from any thread.
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "util/error.h"

namespace sqi::detail {

struct FreeAddrInfo {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, FreeAddrInfo>;

// The TCP addresses of host and a numeric port, or the error by the
// deadline or once stop is requested.
util::Result<AddrList> Resolve(const std::string& host, const std::string& port,
                               std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);

}  // namespace sqi::detail
