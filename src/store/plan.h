// The plan of a controller's line, prepared before the bus is built: rooms,
// the lamps planned in them with their groups, the groups' names and the
// wall switches. Placements tie a planned lamp to the short address it was
// found on; they are keyed by planned lamp, so a re-addressing moves them
// rather than losing the plan.
//
// The plan's file forms (the JSON project file, the spreadsheet CSV) are pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace store {

struct PlanRoom {
  std::string Id;
  std::string Name;
  bool operator==(const PlanRoom&) const = default;
};

struct PlanLamp {
  std::string Id;
  std::string Room;  // the room's id
  std::string Name;
  std::uint16_t Groups = 0;  // bit g: group g (0..15)
  std::string Note;          // e.g. the drawing's position mark
  bool operator==(const PlanLamp&) const = default;
};

struct PlanGroup {
  int Group = 0;  // 0..15
  std::string Name;
  bool operator==(const PlanGroup&) const = default;
};

// A wall switch drives either a group or one planned lamp.
struct PlanSwitch {
  int Input = 0;
  std::string Name;
  int Group = -1;    // -1: it drives the lamp
  std::string Lamp;  // the planned lamp's id when Group is -1
  bool operator==(const PlanSwitch&) const = default;
};

// Where a planned lamp was found. Before: the address is one of the bus
// before a re-addressing, until a remap finds the lamp again.
struct Placement {
  int Unit = -1;
  bool Before = false;
  bool operator==(const Placement&) const = default;
};

struct Plan {
  std::vector<PlanRoom> Rooms;
  std::vector<PlanLamp> Lamps;
  std::vector<PlanGroup> Groups;
  std::vector<PlanSwitch> Switches;
  std::map<std::string, Placement> Placements;  // by planned lamp id

  bool Empty() const { return Rooms.empty() && Lamps.empty() && Groups.empty() && Switches.empty(); }
  const PlanLamp* FindLamp(std::string_view id) const;
  const PlanRoom* FindRoom(std::string_view id) const;
  // The planned lamp placed on the unit now; none when no lamp is.
  const PlanLamp* LampAt(int unit) const;
  bool operator==(const Plan&) const = default;
};

// Why the planned lamp cannot be placed on the unit: it is not in the plan,
// it is placed on another unit, or the unit holds another planned lamp
// (the last two only unless move).
util::Status CheckPlacement(const Plan& plan, std::string_view lamp, int unit, bool move);

// A plan holds no more than a line can: lamps one per address, switches one per input.
inline constexpr std::size_t kMaxPlanRooms = 64;
inline constexpr std::size_t kMaxPlanLamps = 64;
// Names and notes of a plan, in characters, as long as the other names.
inline constexpr std::size_t kMaxPlanText = 200;
// Characters (code points) of valid UTF-8 text.
std::size_t PlanTextChars(std::string_view text);

// The plan as JSON; placements only withPlacements (the project file has none).
void WritePlan(util::JsonWriter& w, const Plan& plan, bool withPlacements);
std::string EncodePlan(const Plan& plan, bool withPlacements);
// Strict like the settings file: wrong types, ranges, unknown rooms, lamps
// or duplicate ids and inputs are errors. Placements of lamps the plan does
// not hold are dropped.
util::Status ReadPlan(const nlohmann::json& obj, Plan& plan);
util::Result<Plan> DecodePlan(std::string_view text);

// What an import read, line by line: a line kept (ok) or refused with why.
struct ImportLine {
  int Line = 0;  // 1-based line of the file; 0: the whole file
  bool Ok = false;
  std::string Text;
};

struct PlanImport {
  store::Plan Plan;
  std::vector<ImportLine> Lines;
};

// The plan as a spreadsheet written in Russian locale reads it: UTF-8 with
// a byte order mark, ";" between fields, CRLF line ends.
std::string EncodePlanCsv(const Plan& plan);
// Reads UTF-8 (with or without the mark) or, when the bytes are no valid
// UTF-8, CP1251. The ids of rooms and lamps that are in was under the same
// names are kept, so a re-import keeps their placements.
PlanImport DecodePlanCsv(std::string_view bytes, const Plan& was);

// The project file read for a preview: one line for the whole file.
PlanImport DecodePlanJson(std::string_view text);

// The groups as people write them: "1, 3" (shown numbers).
std::string GroupsText(std::uint16_t groups);

}  // namespace store
