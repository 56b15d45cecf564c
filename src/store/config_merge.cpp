/*
 * Merges two documents against their common base by recursion, with a null pointer for an absent
 * key going in and nullopt for one coming out.
 */
#include "store/config_merge.h"

#include <optional>

namespace store::detail {
namespace {

using Json = nlohmann::json;

// nullptr stands for a key that is not there.
bool same(const Json* a, const Json* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

const Json* member(const Json* obj, const std::string& key) {
  if (obj == nullptr || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

std::optional<Json> present(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<Json> merge(const Json* base, const Json* ours, const Json* theirs) {
  if (same(ours, base)) return present(theirs);
  if (same(theirs, base) || same(ours, theirs)) return present(ours);
  // Both sides changed the value and at least one holds no object, so ours is taken whole, a
  // removal included; arrays are not merged item by item.
  if (ours == nullptr || theirs == nullptr || !ours->is_object() || !theirs->is_object()) return present(ours);
  Json result = Json::object();
  auto take = [&](const std::string& key) {
    if (result.contains(key)) return;
    if (auto value = merge(member(base, key), member(ours, key), member(theirs, key))) result[key] = std::move(*value);
  };
  // With base {a:1,b:2}, ours {a:1,b:3} and theirs {a:5,b:2}, a comes out as 5 and b as 3.
  for (const auto& [key, value] : ours->items()) take(key);
  for (const auto& [key, value] : theirs->items()) take(key);
  return result;
}

}  // namespace

Json MergeChanges(const Json& base, const Json& ours, const Json& theirs) {
  return merge(&base, &ours, &theirs).value_or(Json::object());
}

}  // namespace store::detail
