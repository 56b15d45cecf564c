/*
 * Sends a switch binding and reads it back even after a refusal, then sorts both results into one
 * outcome.
 */
#include "web/jobs/switch_bind.h"

namespace web {

BindReadBack bindReadBack(const JobTools& tools, int input, std::uint8_t object, std::uint8_t channel) {
  auto bound = tools.commands.bindSwitch(input, object, channel);
  auto read = tools.link.GetSwitchBinding(input);
  // A refused bind outranks a failed read, so its message is the one returned.
  if (!bound) return {BindReadBack::Outcome::NotBound, bound.error().Message()};
  if (!read) return {BindReadBack::Outcome::NotRead, read.error().Message()};
  if (read->object != object || read->channel != channel) return {BindReadBack::Outcome::NotTaken, ""};
  return {};
}

}  // namespace web
