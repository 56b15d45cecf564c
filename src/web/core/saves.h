// Saving the settings file, and taking in what was changed in it outside
// the service (a save that found it changed, or a reload on SIGHUP): the
// log says so and the page is drawn anew. A save that fails (a full disk, a read-only
// folder) is told where people look: the traffic log, a toast and the state
// document; the changes stay in memory and the save is tried again with the
// next change and every retry period.
//
// Thread-safety: any thread; mu_ guards the last error alone and nothing is
// called while it is held.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>

#include "sqi/client.h"
#include "store/store.h"
#include "util/error.h"
#include "web/state/live.h"

namespace web {

class Saves {
 public:
  Saves(store::Store& st, sqi::Client& link, LiveState& live) : st_(st), link_(link), live_(live) {}

  // Writes the settings file and tells how it went (noteSave); false when it failed.
  bool saveSettings();
  // A failed save is written to the traffic log, sent as an error toast and
  // kept as the state's save_error until a save succeeds. Returns whether
  // the save succeeded.
  bool noteSave(const util::Status& saved);
  // Why the last save failed; empty when every change is saved.
  std::string saveError() const;
  // Reads the file again (SIGHUP): the log says what came of it and the page
  // shows the settings as they now are; false when it failed.
  bool reloadSettings();
  // Tries a failed save again every period until stop is requested.
  void retryEvery(std::chrono::milliseconds period, std::stop_token stop);

 private:
  store::Store& st_;
  sqi::Client& link_;
  LiveState& live_;
  // Logs and redraws when the store took in a change made outside.
  void noteOutsideChange();

  mutable std::mutex mu_;
  std::string error_;  // guarded by mu_
};

}  // namespace web
