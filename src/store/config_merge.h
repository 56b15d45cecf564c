// Internal to the store: a three-way merge of settings documents, for a
// save that finds the file changed by someone else since this process last
// read or wrote it. Pure function; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace store::detail {

// What ours changed since base, laid over theirs: a value ours left as it
// was in base comes from theirs, a value ours changed (or removed) is ours,
// objects are merged key by key. Where both changed one value, ours wins:
// it is the change being saved now.
nlohmann::json MergeChanges(const nlohmann::json& base, const nlohmann::json& ours, const nlohmann::json& theirs);

}  // namespace store::detail
