/*
 * Turns an already parsed JSON value into the typed body of one route, the overload being picked
 * by the type of the second argument. Each field goes to a util reader under its JSON name, which
 * can differ from the member's, as ctrl_obj does from ctrlObj. The first failed read ends the
 * decoding with its error, and what was read before it stays in the body, so a body counts only
 * when the returned Status is a success. Range checks are left to the callers: hPlanPlace, for
 * one, checks the unit after decoding.
 */
#include "web/api/request_bodies.h"

#include <string_view>

#include "util/json.h"

namespace web {
namespace {

// Appends the objects of the list under key to out. Entries before a bad one stay there:
// [{"index":3,"name":"A","note":""}, 5] adds entry 3 and then fails on the 5.
util::Status readEntries(const nlohmann::json& j, std::string_view key, std::vector<importEntry>& out) {
  auto it = j.find(key);
  // An absent or null list is a success that adds nothing, so a names import may carry just one of
  // its three lists. find also gives end() when j is not an object.
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return util::Fail(util::detail::fieldError(key, "ожидался список"));
  for (const auto& item : *it) {
    if (!item.is_object()) return util::Fail(util::detail::fieldError(key, "ожидался список объектов"));
    // Made anew for each item, so a field that a reader leaves unset holds its default and not the
    // previous item's value.
    importEntry e;
    TRY(util::ReadInt(item, "index", e.index));
    TRY(util::ReadString(item, "name", e.name));
    TRY(util::ReadString(item, "note", e.note));
    out.push_back(std::move(e));
  }
  return {};
}

}  // namespace

util::Status decodeBody(const nlohmann::json& j, powerBody& b) { return util::ReadBool(j, "on", b.on); }

util::Status decodeBody(const nlohmann::json& j, levelBody& b) { return util::ReadInt(j, "level", b.level); }

util::Status decodeBody(const nlohmann::json& j, nameBody& b) { return util::ReadString(j, "name", b.name); }

util::Status decodeBody(const nlohmann::json& j, handoverBody& b) {
  TRY(util::ReadString(j, "object", b.object));
  TRY(util::ReadString(j, "customer", b.customer));
  return util::ReadString(j, "installer", b.installer);
}

util::Status decodeBody(const nlohmann::json& j, loginBody& b) { return util::ReadString(j, "password", b.password); }

util::Status decodeBody(const nlohmann::json& j, lampNameBody& b) {
  TRY(util::ReadString(j, "name", b.name));
  return util::ReadString(j, "note", b.note);
}

util::Status decodeBody(const nlohmann::json& j, namesBody& b) {
  TRY(readEntries(j, "lamps", b.lamps));
  TRY(readEntries(j, "groups", b.groups));
  return readEntries(j, "switches", b.switches);
}

util::Status decodeBody(const nlohmann::json& j, connectBody& b) {
  TRY(util::ReadString(j, "host", b.host));
  TRY(util::ReadInt(j, "port", b.port));
  return util::ReadBool(j, "save", b.save);
}

util::Status decodeBody(const nlohmann::json& j, reinitBody& b) { return util::ReadString(j, "confirm", b.confirm); }

util::Status decodeBody(const nlohmann::json& j, bindBody& b) {
  TRY(util::ReadInt(j, "ctrl_obj", b.ctrlObj));
  return util::ReadInt(j, "ctrl_ch", b.ctrlCh);
}

util::Status decodeBody(const nlohmann::json& j, scanBody& b) {
  TRY(util::ReadInt(j, "from", b.from));
  TRY(util::ReadInt(j, "to", b.to));
  return {};
}

util::Status decodeBody(const nlohmann::json& j, applyBody& b) {
  auto it = j.find("changes");
  // A body without changes decodes to an empty list, just as [] does; the caller cannot tell the
  // two apart.
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return util::Fail(util::detail::fieldError("changes", "ожидался список"));
  for (const auto& item : *it) {
    if (!item.is_object()) return util::Fail(util::detail::fieldError("changes", "ожидался объект"));
    MatrixChange c;
    TRY(util::ReadInt(item, "unit", c.Unit));
    TRY(util::ReadInt(item, "group", c.Group));
    TRY(util::ReadBool(item, "member", c.Member));
    // Changes keep the order they were sent in and are not merged: two for the same unit and group
    // both reach the caller.
    b.changes.push_back(c);
  }
  return {};
}

util::Status decodeBody(const nlohmann::json& j, groupBody& b) {
  TRY(util::ReadInt(j, "group", b.group));
  TRY(util::ReadBool(j, "member", b.member));
  return {};
}

util::Status decodeBody(const nlohmann::json& j, allBody& b) {
  TRY(util::ReadBool(j, "on", b.on));
  TRY(util::ReadInt(j, "level", b.level));
  return {};
}

util::Status decodeBody(const nlohmann::json& j, discoverBody& b) {
  return util::ReadInt(j, "timeout_ms", b.timeoutMs);
}

util::Status decodeBody(const nlohmann::json& j, walkBody& b) { return util::ReadBool(j, "dark_others", b.darkOthers); }

// All fields are read whatever the action is, so a value its reader refuses fails the body even if
// that action has no use for it. The action itself is not checked here against the known words.
util::Status decodeBody(const nlohmann::json& j, walkAnswerBody& b) {
  TRY(util::ReadInt(j, "unit", b.unit));
  TRY(util::ReadString(j, "action", b.action));
  TRY(util::ReadString(j, "name", b.name));
  TRY(util::ReadString(j, "lamp", b.lamp));
  return util::ReadInt(j, "old", b.old);
}

util::Status decodeBody(const nlohmann::json& j, remapAnswerBody& b) {
  TRY(util::ReadInt(j, "unit", b.unit));
  TRY(util::ReadString(j, "action", b.action));
  TRY(util::ReadString(j, "lamp", b.lamp));
  return util::ReadInt(j, "old", b.old);
}

util::Status decodeBody(const nlohmann::json& j, planPlaceBody& b) {
  TRY(util::ReadString(j, "lamp", b.lamp));
  // If unit keeps its initial -1, hPlanPlace's range check refuses it, so a unit that was not set
  // cannot pass for address 0.
  TRY(util::ReadInt(j, "unit", b.unit));
  return util::ReadBool(j, "move", b.move);
}

util::Status decodeBody(const nlohmann::json& j, planUnplaceBody& b) { return util::ReadString(j, "lamp", b.lamp); }

}  // namespace web
