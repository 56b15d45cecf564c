// Names of units, groups and inputs imported in bulk, kept under the
// address the link was last told to connect to, so no connection is needed.
//
// Thread-safety: any thread; the store and the saves guard themselves.
#pragma once

#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "util/error.h"
#include "web/core/saves.h"
#include "web/state/live.h"

namespace web {

class Names {
 public:
  Names(sqi::Client& link, store::Store& st, Saves& saves, LiveState& live)
      : link_(link), st_(st), saves_(saves), live_(live) {}

  // Files the entries, already checked and trimmed, and saves them; the
  // import is logged and shown. Why it could not be saved otherwise.
  util::Status importNames(const std::vector<store::NameEntry>& lamps, const std::vector<store::NameEntry>& groups,
                           const std::vector<store::NameEntry>& switches);

 private:
  sqi::Client& link_;
  store::Store& st_;
  Saves& saves_;
  LiveState& live_;
};

}  // namespace web
