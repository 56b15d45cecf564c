// One scan at a time for a service: a caller that asks while a scan runs
// waits for that scan and shares its outcome instead of sending probes of
// its own, so a page that asks twice, or many pages at once, cost one
// scan's probes and one scan's memory.
//
// Thread-safety: Run may be called from any thread. The lock is never held
// while a scan runs or while a caller waits for one.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "discover/device.h"
#include "util/error.h"

namespace discover {

class ScanSlot {
 public:
  using Outcome = util::Result<std::vector<Device>>;

  // Runs scan on the calling thread when none runs, else waits for the
  // running one; every caller of one scan gets the same outcome. scan is
  // not kept past the call.
  std::shared_ptr<const Outcome> Run(const std::function<Outcome()>& scan);

 private:
  std::mutex mu_;
  // Guarded by mu_: valid while a scan runs.
  std::shared_future<std::shared_ptr<const Outcome>> running_;
};

}  // namespace discover
