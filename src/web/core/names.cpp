/*
 * Files imported names in the store under the link's address; a failed result is reported by
 * noteSave and returned before the import is logged as done.
 */
#include "web/core/names.h"

#include <fmt/format.h>

namespace web {

util::Status Names::importNames(const std::vector<store::NameEntry>& lamps, const std::vector<store::NameEntry>& groups,
                                const std::vector<store::NameEntry>& switches) {
  auto stored = st_.SetNames(link_.Addr(), lamps, groups, switches);
  if (!saves_.noteSave(stored)) return stored;
  link_.Info(fmt::format("Импортированы имена: светильников {}, групп {}", lamps.size(), groups.size()));
  live_.markDirty();
  return {};
}

}  // namespace web
