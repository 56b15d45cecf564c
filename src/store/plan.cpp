/*
 * Turns a plan into JSON and back, and decides whether a planned lamp may go on an address.
 * Reading takes the lists one at a time through readList with a reader for each kind of entry,
 * then checkPlan compares the lists with each other, and placements come last because they are
 * kept or dropped by looking up the lamps just read. The first failure ends the read. Groups,
 * inputs and units count from 0 in the records and the JSON, while checkPlan, CheckPlacement and
 * GroupsText show them plus one.
 */
#include "store/plan.h"

#include <fmt/format.h>

#include <set>

#include "sqi/protocol.h"
#include "util/text.h"

namespace store {
namespace {

using Json = nlohmann::json;

// Ids are short tokens the page makes.
constexpr std::size_t kMaxIdChars = 40;

// A text of the plan as it is kept: cleaned, trimmed, not too long.
util::Status readText(const Json& obj, std::string_view key, std::string& out) {
  TRY(util::ReadString(obj, key, out));
  // The length is checked on the text as kept, so spaces trimmed off here do not count towards the
  // limit.
  out = std::string(util::TrimSpace(util::CleanName(out)));
  if (PlanTextChars(out) > kMaxPlanText) {
    return util::Fail(fmt::format("поле {}: длиннее {} символов", util::Quote(key), kMaxPlanText));
  }
  return {};
}

util::Status readId(const Json& obj, std::string& out) {
  TRY(readText(obj, "id", out));
  // Trimming has already happened, so an id made only of spaces is empty by now and is refused.
  if (out.empty() || out.size() > kMaxIdChars) return util::Fail("поле \"id\": ожидался непустой код до 40 знаков");
  return {};
}

util::Status readGroupList(const Json& obj, std::uint16_t& mask) {
  auto it = obj.find("groups");
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return util::Fail("поле \"groups\": ожидался массив");
  for (const auto& g : *it) {
    int group = -1;
    TRY(util::ReadIntValue(g, "groups", group));
    if (group < 0 || group >= sqi::kGroups) return util::Fail("поле \"groups\": число вне допустимого диапазона");
    // The range check above keeps the shift inside the mask. A repeated number does no harm: [0,
    // 3, 3] gives 1 | 8 = 9.
    mask = static_cast<std::uint16_t>(mask | (1u << group));
  }
  return {};
}

// Each entry of the array under key read by readEntry; a failure names the entry.
template <class T, class ReadEntry>
util::Status readList(const Json& obj, std::string_view key, std::vector<T>& out, ReadEntry readEntry) {
  auto it = obj.find(key);
  // A list that is absent or null reads as empty, so a document may leave out lists it does not
  // use.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return util::Fail(fmt::format("поле {}: ожидался массив", util::Quote(key)));
  for (std::size_t i = 0; i < it->size(); ++i) {
    T entry{};
    const Json& item = (*it)[i];
    util::Status st = item.is_object() ? readEntry(item, entry) : util::Fail("ожидался объект");
    // The index counts from 0: a bad third lamp is reported under lamps[2], with the entry's own
    // error attached.
    if (!st) return util::Fail(fmt::format("{}[{}]", key, i), st.error());
    out.push_back(std::move(entry));
  }
  return {};
}

util::Status readRoom(const Json& obj, PlanRoom& room) {
  TRY(readId(obj, room.Id));
  return readText(obj, "name", room.Name);
}

util::Status readLamp(const Json& obj, PlanLamp& lamp) {
  TRY(readId(obj, lamp.Id));
  TRY(readText(obj, "room", lamp.Room));
  TRY(readText(obj, "name", lamp.Name));
  // A lamp must have a name, while rooms, groups and switches may go without one.
  if (lamp.Name.empty()) return util::Fail("поле \"name\": пусто");
  TRY(readGroupList(obj, lamp.Groups));
  return readText(obj, "note", lamp.Note);
}

util::Status readGroup(const Json& obj, PlanGroup& group) {
  // Starts out of range, so a number that was never filled in fails the check below instead of
  // passing as group 0.
  group.Group = -1;
  TRY(util::ReadInt(obj, "group", group.Group));
  if (group.Group < 0 || group.Group >= sqi::kGroups) return util::Fail("поле \"group\": ожидалось число 0…15");
  return readText(obj, "name", group.Name);
}

util::Status readSwitch(const Json& obj, PlanSwitch& sw) {
  sw.Input = -1;
  TRY(util::ReadInt(obj, "input", sw.Input));
  if (sw.Input < 0 || sw.Input >= sqi::kInputs) return util::Fail("поле \"input\": ожидалось число 0…34");
  TRY(readText(obj, "name", sw.Name));
  TRY(util::ReadInt(obj, "group", sw.Group));
  TRY(readText(obj, "lamp", sw.Lamp));
  if (sw.Group < -1 || sw.Group >= sqi::kGroups) return util::Fail("поле \"group\": число вне допустимого диапазона");
  // A group wins over a lamp. Clearing the lamp keeps one target per switch and spares checkPlan a
  // reference that nothing uses.
  if (sw.Group >= 0) sw.Lamp.clear();
  return {};
}

// What ties the lists together: ids unique, every reference resolving.
util::Status checkPlan(const Plan& plan) {
  // Only rooms and lamps need a size limit: groups and switches are bounded by their number ranges
  // together with the uniqueness checks below.
  if (plan.Rooms.size() > kMaxPlanRooms) return util::Fail(fmt::format("помещений больше {}", kMaxPlanRooms));
  if (plan.Lamps.size() > kMaxPlanLamps) return util::Fail(fmt::format("светильников больше {}", kMaxPlanLamps));
  std::set<std::string> rooms;
  for (const auto& room : plan.Rooms) {
    if (!rooms.insert(room.Id).second) return util::Fail(fmt::format("помещение {} дважды", util::Quote(room.Id)));
  }
  std::set<std::string> lamps;
  std::set<std::string> names;
  for (const auto& lamp : plan.Lamps) {
    if (!lamps.insert(lamp.Id).second) return util::Fail(fmt::format("светильник {} дважды", util::Quote(lamp.Id)));
    // Lamp names must be unique as well as their ids; room names may repeat.
    if (!names.insert(lamp.Name).second) {
      return util::Fail(fmt::format("имя светильника {} дважды", util::Quote(lamp.Name)));
    }
    // Ids are never empty once read, so a lamp without a room fails here too.
    if (!rooms.contains(lamp.Room)) {
      return util::Fail(fmt::format("светильник {}: нет помещения {}", util::Quote(lamp.Id), util::Quote(lamp.Room)));
    }
  }
  std::set<int> groups;
  for (const auto& group : plan.Groups) {
    if (!groups.insert(group.Group).second) return util::Fail(fmt::format("группа {} дважды", group.Group + 1));
  }
  std::set<int> inputs;
  for (const auto& sw : plan.Switches) {
    if (!inputs.insert(sw.Input).second) return util::Fail(fmt::format("вход {} дважды", sw.Input + 1));
    if (sw.Group < 0 && !lamps.contains(sw.Lamp)) {
      return util::Fail(fmt::format("выключатель входа {}: нет светильника {}", sw.Input + 1, util::Quote(sw.Lamp)));
    }
  }
  return {};
}

util::Status readPlacements(const Json& obj, Plan& plan) {
  auto it = obj.find("placements");
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return util::Fail("поле \"placements\": ожидался объект");
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    Placement placed;
    util::Status st = entry->is_object() ? util::Status{} : util::Fail("ожидался объект");
    // Each step runs only while the ones before it succeeded, so st holds the first error when it
    // is wrapped below.
    if (st) st = util::ReadInt(*entry, "unit", placed.Unit);
    if (st) st = util::ReadBool(*entry, "before", placed.Before);
    if (st && (placed.Unit < 0 || placed.Unit >= sqi::kUnits)) st = util::Fail("поле \"unit\": ожидалось число 0…63");
    if (!st) return util::Fail(fmt::format("размещение {}", util::Quote(entry.key())), st.error());
    // The entry has been fully checked by now, so a malformed placement is an error even for a
    // lamp that would be dropped.
    if (plan.FindLamp(entry.key()) != nullptr) plan.Placements[entry.key()] = placed;
  }
  return {};
}

}  // namespace

std::size_t PlanTextChars(std::string_view text) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are skipped: Ё is D0 81, where D0 counts
  // and 81 does not, giving 1.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A linear scan over at most a few dozen lamps. The pointer leads into Lamps and is good only
// until that vector changes.
const PlanLamp* Plan::FindLamp(std::string_view id) const {
  for (const auto& lamp : Lamps) {
    if (lamp.Id == id) return &lamp;
  }
  return nullptr;
}

const PlanRoom* Plan::FindRoom(std::string_view id) const {
  for (const auto& room : Rooms) {
    if (room.Id == id) return &room;
  }
  return nullptr;
}

const PlanLamp* Plan::LampAt(int unit) const {
  for (const auto& [id, placed] : Placements) {
    // A Before placement holds an address from the old numbering, so it says nothing about which
    // lamp is on the unit now.
    if (placed.Unit == unit && !placed.Before) return FindLamp(id);
  }
  return nullptr;
}

util::Status CheckPlacement(const Plan& plan, std::string_view lamp, int unit, bool move) {
  const PlanLamp* planned = plan.FindLamp(lamp);
  if (planned == nullptr) return util::Fail(fmt::format("в плане нет светильника {}", util::Quote(lamp)));
  // A move needs only that the lamp is planned; neither its present address nor another lamp on
  // the unit stands in the way.
  if (move) return {};
  auto mine = plan.Placements.find(std::string(lamp));
  // Tested ahead of the address comparison, because an old address that happens to equal unit does
  // not mean the lamp is there.
  if (mine != plan.Placements.end() && mine->second.Before) {
    return util::Fail(fmt::format("светильник {} был на адресе {} до переадресации — его вернёт сопоставление",
                                  util::Quote(planned->Name), mine->second.Unit + 1));
  }
  if (mine != plan.Placements.end() && mine->second.Unit != unit) {
    return util::Fail(
        fmt::format("светильник {} уже размещён на адресе {}", util::Quote(planned->Name), mine->second.Unit + 1));
  }
  const PlanLamp* there = plan.LampAt(unit);
  // Finding the lamp itself on the unit is fine, so placing it again where it already is succeeds.
  if (there != nullptr && there != planned) {
    return util::Fail(fmt::format("на адресе {} уже светильник плана {}", unit + 1, util::Quote(there->Name)));
  }
  return {};
}

void WritePlan(util::JsonWriter& w, const Plan& plan, bool withPlacements) {
  w.BeginObject();
  w.Key("rooms").BeginArray();
  for (const auto& room : plan.Rooms)
    w.BeginObject().Key("id").String(room.Id).Key("name").String(room.Name).EndObject();
  w.EndArray();
  w.Key("lamps").BeginArray();
  for (const auto& lamp : plan.Lamps) {
    w.BeginObject().Key("id").String(lamp.Id).Key("room").String(lamp.Room).Key("name").String(lamp.Name);
    w.Key("groups").BeginArray();
    // Unpacks the mask into the ascending list that readGroupList takes: 9 is written as [0, 3].
    for (int g = 0; g < sqi::kGroups; ++g) {
      if ((lamp.Groups >> g & 1) != 0) w.Int(g);
    }
    w.EndArray();
    if (!lamp.Note.empty()) w.Key("note").String(lamp.Note);
    w.EndObject();
  }
  w.EndArray();
  w.Key("groups").BeginArray();
  for (const auto& group : plan.Groups) {
    w.BeginObject().Key("group").Int(group.Group).Key("name").String(group.Name).EndObject();
  }
  w.EndArray();
  w.Key("switches").BeginArray();
  for (const auto& sw : plan.Switches) {
    w.BeginObject().Key("input").Int(sw.Input).Key("name").String(sw.Name);
    // Only the target in use is written, matching readSwitch, where a group would override the
    // lamp.
    if (sw.Group >= 0) {
      w.Key("group").Int(sw.Group);
    } else {
      w.Key("lamp").String(sw.Lamp);
    }
    w.EndObject();
  }
  w.EndArray();
  if (withPlacements && !plan.Placements.empty()) {
    w.Key("placements").BeginObject();
    for (const auto& [id, placed] : plan.Placements) {
      w.Key(id).BeginObject().Key("unit").Int(placed.Unit);
      if (placed.Before) w.Key("before").Bool(true);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
}

std::string EncodePlan(const Plan& plan, bool withPlacements) {
  util::JsonWriter w(true, 1024);
  WritePlan(w, plan, withPlacements);
  return w.Take();
}

// Entries are appended to the lists, so plan should come in empty. On failure it keeps whatever
// was read up to that point.
util::Status ReadPlan(const Json& obj, Plan& plan) {
  if (!obj.is_object()) return util::Fail("ожидался объект");
  TRY(readList(obj, "rooms", plan.Rooms, readRoom));
  TRY(readList(obj, "lamps", plan.Lamps, readLamp));
  TRY(readList(obj, "groups", plan.Groups, readGroup));
  TRY(readList(obj, "switches", plan.Switches, readSwitch));
  // Must follow all four lists, since lamps refer to rooms and switches refer to lamps.
  TRY(checkPlan(plan));
  return readPlacements(obj, plan);
}

util::Result<Plan> DecodePlan(std::string_view text) {
  TRY_ASSIGN(const Json doc, util::ParseJson(text));
  Plan plan;
  TRY(ReadPlan(doc, plan));
  return plan;
}

// Lists the set bits in ascending order, each plus one: mask 5 has bits 0 and 2 and gives "1, 3".
// No groups give an empty string.
std::string GroupsText(std::uint16_t groups) {
  std::string out;
  for (int g = 0; g < sqi::kGroups; ++g) {
    if ((groups >> g & 1) == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(g + 1);
  }
  return out;
}

}  // namespace store
