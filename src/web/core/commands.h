// Switching and dimming units and groups, and binding wall switches: sent
// on the link and recorded in the model as commanded.
//
// Thread-safety: any thread; the link serialises the requests and the
// model guards itself.
#pragma once

#include <cstdint>

#include "sqi/client.h"
#include "util/error.h"
#include "web/state/model.h"

namespace web {

class Commands {
 public:
  Commands(sqi::Client& link, model& live) : link_(link), model_(live) {}

  // The level is one the link sends, already clamped.
  util::Status switchUnit(int unit, bool on);
  util::Status dimUnit(int unit, int level);
  util::Status switchGroup(int group, bool on);
  util::Status dimGroup(int group, int level);
  // Binds a controller input as a wall switch to a target, or returns it to
  // a plain discrete input; either is written to the traffic log.
  util::Status bindSwitch(int input, std::uint8_t object, std::uint8_t channel);
  util::Status releaseSwitch(int input);

 private:
  sqi::Client& link_;
  model& model_;
};

}  // namespace web
