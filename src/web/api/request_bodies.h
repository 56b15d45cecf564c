// The JSON bodies the routes take, each with the decodeBody that readJSON
// finds for it. They live together so that every route's decoding can be
// exercised (and fuzzed) exactly as the routes call it.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/error.h"
#include "web/jobs/job_list.h"

namespace web {

// POST /api/unit/{n}/power, /api/group/{n}/power
struct PowerBody {
  bool on = false;
};

// POST /api/unit/{n}/level, /api/group/{n}/level
struct LevelBody {
  int level = 0;
};

// POST /api/group/{n}/name, /api/switch/{n}/name
struct NameBody {
  std::string name;
};

// POST /api/report/handover
struct HandoverBody {
  std::string object, customer, installer;
};

// POST /api/login
struct LoginBody {
  std::string password;
};

// POST /api/unit/{n}/name
struct LampNameBody {
  std::string name;
  std::string note;
};

// An imported entry; the index is wide so that any out-of-range one is
// dropped rather than refused.
struct ImportEntry {
  std::int64_t index = 0;
  std::string name;
  std::string note;
};

// POST /api/names
struct NamesBody {
  std::vector<ImportEntry> lamps;
  std::vector<ImportEntry> groups;
  std::vector<ImportEntry> switches;
};

// POST /api/connect
struct ConnectBody {
  std::string host;
  std::int64_t port = 0;
  bool save = false;
};

// POST /api/bus/reinit
struct ReinitBody {
  std::string confirm;
};

// POST /api/switch/{n}/bind; wide, so that a value beyond one byte is
// refused rather than cut.
struct BindBody {
  std::int64_t ctrlObj = 0;
  std::int64_t ctrlCh = 0;
};

// POST /api/scan
struct ScanBody {
  int from = 0;
  int to = 0;
};

// POST /api/apply
struct ApplyBody {
  std::vector<MatrixChange> changes;
};

// POST /api/unit/{n}/group
struct GroupBody {
  int group = 0;
  bool member = false;
};

// POST /api/all
struct AllBody {
  bool on = false;
  int level = 0;
};

// POST /api/walk/names
struct WalkBody {
  bool darkOthers = false;
};

// POST /api/walk/answer; action is "name", "skip", "hidden", "pick" (a lamp of
// the snapshot before a re-addressing) or "place" (a planned lamp).
struct WalkAnswerBody {
  int unit = 0;
  std::string action;
  std::string name;
  int old = -1;      // for "pick": the old address of the snapshot's lamp the unit is
  std::string lamp;  // for "place": the planned lamp the unit is
};

// POST /api/find
struct FindBody {
  bool all = false;
  int checks = 1;  // questions asked after the "Да" against a slip: 0..2
};

// POST /api/find/answer; item is the prompt's number in the job record,
// action "lit", "dark", "unsure", "yes", "no", "name" or "skip".
struct FindAnswerBody {
  int item = 0;
  std::string action;
  std::string name;
};

// POST /api/remap/answer; action is "pick" (with old, the lamp's address
// in the snapshot), "place" (with lamp, a planned lamp's id), "skip" or "hidden".
struct RemapAnswerBody {
  int unit = 0;
  std::string action;
  int old = -1;
  std::string lamp;
};

// POST /api/discover; wide, so that any out-of-range time is replaced rather than refused.
struct DiscoverBody {
  std::int64_t timeoutMs = 0;
};

// POST /api/plan/place: move also takes the lamp from where it was placed
// and the unit from the planned lamp it held.
struct PlanPlaceBody {
  std::string lamp;
  int unit = -1;
  bool move = false;
};

// POST /api/plan/unplace
struct PlanUnplaceBody {
  std::string lamp;
};

util::Status decodeBody(const nlohmann::json& j, PowerBody& b);
util::Status decodeBody(const nlohmann::json& j, LevelBody& b);
util::Status decodeBody(const nlohmann::json& j, NameBody& b);
util::Status decodeBody(const nlohmann::json& j, HandoverBody& b);
util::Status decodeBody(const nlohmann::json& j, LoginBody& b);
util::Status decodeBody(const nlohmann::json& j, LampNameBody& b);
util::Status decodeBody(const nlohmann::json& j, NamesBody& b);
util::Status decodeBody(const nlohmann::json& j, ConnectBody& b);
util::Status decodeBody(const nlohmann::json& j, ReinitBody& b);
util::Status decodeBody(const nlohmann::json& j, BindBody& b);
util::Status decodeBody(const nlohmann::json& j, ScanBody& b);
util::Status decodeBody(const nlohmann::json& j, ApplyBody& b);
util::Status decodeBody(const nlohmann::json& j, GroupBody& b);
util::Status decodeBody(const nlohmann::json& j, AllBody& b);
util::Status decodeBody(const nlohmann::json& j, DiscoverBody& b);
util::Status decodeBody(const nlohmann::json& j, WalkBody& b);
util::Status decodeBody(const nlohmann::json& j, WalkAnswerBody& b);
util::Status decodeBody(const nlohmann::json& j, RemapAnswerBody& b);
util::Status decodeBody(const nlohmann::json& j, FindBody& b);
util::Status decodeBody(const nlohmann::json& j, FindAnswerBody& b);
util::Status decodeBody(const nlohmann::json& j, PlanPlaceBody& b);
util::Status decodeBody(const nlohmann::json& j, PlanUnplaceBody& b);

}  // namespace web
