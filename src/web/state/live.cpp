/*
 * Builds job and toast messages and sends them at once, without waiting for the state period.
 */
#include "web/state/live.h"

#include "util/json.h"

namespace web {

void LiveState::pushJob() {
  hub_.sendInOrder(
      [this] {
        util::JsonWriter w;
        // Read inside the callback, under the hub's order lock, so an older record cannot be
        // queued after a newer one.
        if (auto job = jobs_.snapshot()) {
          writeJobState(w, *job);
        } else {
          w.Null();
        }
        return frameMessage("job", w.View());
      },
      true);
}

void LiveState::toast(std::string_view kind, std::string_view text) {
  util::JsonWriter w;
  w.BeginObject().Key("kind").String(kind).Key("text").String(text).EndObject();
  hub_.send("toast", w.View());
}

}  // namespace web
