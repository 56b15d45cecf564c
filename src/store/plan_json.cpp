// The plan's project file read for a preview: the whole file is one answer.
#include <fmt/format.h>

#include "store/plan.h"
#include "util/text.h"

namespace store {

PlanImport DecodePlanJson(std::string_view text) {
  PlanImport out;
  auto plan = DecodePlan(text);
  if (!plan) {
    out.Lines.push_back(ImportLine{0, false, fmt::format("файл проекта не прочитан: {}", plan.error().Message())});
    return out;
  }
  out.Plan = std::move(*plan);
  out.Plan.Placements.clear();
  out.Lines.push_back(
      ImportLine{0, true,
                 fmt::format("помещений {}, светильников {}, групп {}, выключателей {}", out.Plan.Rooms.size(),
                             out.Plan.Lamps.size(), out.Plan.Groups.size(), out.Plan.Switches.size())});
  return out;
}

}  // namespace store
