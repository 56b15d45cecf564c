// Binding a wall switch on a controller input to a target, and returning
// the input to a plain discrete input.
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/core.h"
#include "web/http/respond.h"

namespace web {

// Object and channel travel as one byte each; a wider value is refused
// rather than cut to its low byte and bound to some other target.
void hSwitchBind(Core& core, httplib::Response& w, const Request& r) {
  auto input = target(core, w, r, kInputs, true);
  bindBody body;
  if (!input || !readBody(w, r, body)) return;
  if (!std::in_range<std::uint8_t>(body.ctrlObj) || !std::in_range<std::uint8_t>(body.ctrlCh)) {
    fail(w, 400, "неверный объект или канал привязки");
    return;
  }
  auto object = static_cast<std::uint8_t>(body.ctrlObj);
  auto channel = static_cast<std::uint8_t>(body.ctrlCh);
  auto bound = core.link().SetSwitchBinding(*input, object, channel);
  if (bound) {
    core.liveModel().setSwitch(*input, sqi::kModeSwitch, true, SwitchBindingInfo{*input + 1, object, channel}, true, "");
    core.link().Info(fmt::format("Вход {} привязан: {}", *input + 1, describeTarget(object, channel)));
  }
  ok(core, w, bound);
}

void hSwitchUnbind(Core& core, httplib::Response& w, const Request& r) {
  auto input = target(core, w, r, kInputs, true);
  if (!input) return;
  auto discrete = core.link().SetPortDiscrete(*input);
  if (discrete) {
    core.liveModel().setSwitch(*input, sqi::kModeDiscrete, true, SwitchBindingInfo{}, false, "");
    core.link().Info(fmt::format("Вход {} возвращён в дискретный режим", *input + 1));
  }
  ok(core, w, discrete);
}

}  // namespace web
