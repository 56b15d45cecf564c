// Units as an installer counts them in a job's texts: from 1, comma-separated.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

namespace web {

inline std::string unitNumbers(const std::vector<int>& units) {
  std::vector<int> shown;
  for (int u : units) shown.push_back(u + 1);
  return fmt::format("{}", fmt::join(shown, ", "));
}

}  // namespace web
