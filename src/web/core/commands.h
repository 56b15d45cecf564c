// Switching and dimming units and groups, and binding wall switches: sent
// on the link and recorded in the model as commanded.
//
// Thread-safety: any thread; the link serialises the requests, the model
// and the store guard themselves.
#pragma once

#include <cstdint>

#include "sqi/client.h"
#include "store/store.h"
#include "util/error.h"
#include "web/core/saves.h"
#include "web/state/model.h"

namespace web {

class Commands {
 public:
  Commands(sqi::Client& link, model& live, store::Store& st, Saves& saves)
      : link_(link), model_(live), st_(st), saves_(saves) {}

  // The level is one the link sends, already clamped.
  util::Status switchUnit(int unit, bool on);
  util::Status dimUnit(int unit, int level);
  util::Status switchGroup(int group, bool on);
  util::Status dimGroup(int group, int level);
  // Binds a controller input as a wall switch to a target, or returns it to
  // a plain discrete input; either is written to the traffic log.
  util::Status bindSwitch(int input, std::uint8_t object, std::uint8_t channel);
  util::Status releaseSwitch(int input);
  // The same at the user's word: the input then drives what it now drives,
  // so the mark of the lamp it drove before a re-addressing goes (saved).
  util::Status bindSwitchByHand(int input, std::uint8_t object, std::uint8_t channel);
  util::Status releaseSwitchByHand(int input);

 private:
  // Drops the input's mark once the command went through.
  util::Status settled(int input, util::Status result);

  sqi::Client& link_;
  model& model_;
  store::Store& st_;
  Saves& saves_;
};

}  // namespace web
