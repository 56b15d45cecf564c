/*
 * Reads one controller input in two steps, its mode first and its binding only in switch mode, and
 * files each outcome in the model. A moved link returns before setSwitch, so that read records
 * nothing.
 */
#include "sqi/errors.h"
#include "sqi/protocol.h"
#include "web/core/unit_reads.h"

namespace web {

UnitReads::InputRead UnitReads::readInput(int port) {
  auto mode = link_.PortMode(port);
  if (!mode && sqi::IsLinkMoved(mode.error())) return InputRead::LinkMoved;
  if (!mode) {
    // The previous mode stays on record beside the error.
    model_.setSwitch(port, 0, false, {}, false, mode.error().Message());
    return InputRead::ModeUnread;
  }
  if (*mode != sqi::kModeSwitch) {
    model_.setSwitch(port, *mode, true, {}, false, "");
    return InputRead::Plain;
  }
  auto binding = link_.GetSwitchBinding(port);
  if (!binding && sqi::IsLinkMoved(binding.error())) return InputRead::LinkMoved;
  if (!binding) {
    // The mode itself was read, so it is filed as known with the binding's error beside it.
    model_.setSwitch(port, sqi::kModeSwitch, true, {}, false, binding.error().Message());
    return InputRead::BindingUnread;
  }
  model_.setSwitch(port, sqi::kModeSwitch, true, {binding->first, binding->object, binding->channel}, true, "");
  return InputRead::Bound;
}

}  // namespace web
