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
struct powerBody {
  bool on = false;
};

// POST /api/unit/{n}/level, /api/group/{n}/level
struct levelBody {
  int level = 0;
};

// POST /api/group/{n}/name, /api/switch/{n}/name
struct nameBody {
  std::string name;
};

// POST /api/report/handover
struct handoverBody {
  std::string object, customer, installer;
};

// POST /api/login
struct loginBody {
  std::string password;
};

// POST /api/unit/{n}/name
struct lampNameBody {
  std::string name;
  std::string note;
};

// An imported entry; the index is wide so that any out-of-range one is
// dropped rather than refused.
struct importEntry {
  std::int64_t index = 0;
  std::string name;
  std::string note;
};

// POST /api/names
struct namesBody {
  std::vector<importEntry> lamps;
  std::vector<importEntry> groups;
  std::vector<importEntry> switches;
};

// POST /api/connect
struct connectBody {
  std::string host;
  std::int64_t port = 0;
  bool save = false;
};

// POST /api/bus/reinit
struct reinitBody {
  std::string confirm;
};

// POST /api/switch/{n}/bind; wide, so that a value beyond one byte is
// refused rather than cut.
struct bindBody {
  std::int64_t ctrlObj = 0;
  std::int64_t ctrlCh = 0;
};

// POST /api/scan
struct scanBody {
  int from = 0;
  int to = 0;
};

// POST /api/apply
struct applyBody {
  std::vector<MatrixChange> changes;
};

// POST /api/unit/{n}/group
struct groupBody {
  int group = 0;
  bool member = false;
};

// POST /api/all
struct allBody {
  bool on = false;
  int level = 0;
};

// POST /api/walk/names
struct walkBody {
  bool darkOthers = false;
};

// POST /api/walk/answer; action is "name", "skip", "hidden", "pick" (a lamp of
// the snapshot before a re-addressing) or "place" (a planned lamp).
struct walkAnswerBody {
  int unit = 0;
  std::string action;
  std::string name;
  int old = -1;      // for "pick": the old address of the snapshot's lamp the unit is
  std::string lamp;  // for "place": the planned lamp the unit is
};

// POST /api/remap/answer; action is "pick" (with old, the lamp's address
// in the snapshot), "place" (with lamp, a planned lamp's id), "skip" or "hidden".
struct remapAnswerBody {
  int unit = 0;
  std::string action;
  int old = -1;
  std::string lamp;
};

// POST /api/discover; wide, so that any out-of-range time is replaced rather than refused.
struct discoverBody {
  std::int64_t timeoutMs = 0;
};

// POST /api/plan/place: move also takes the lamp from where it was placed
// and the unit from the planned lamp it held.
struct planPlaceBody {
  std::string lamp;
  int unit = -1;
  bool move = false;
};

// POST /api/plan/unplace
struct planUnplaceBody {
  std::string lamp;
};

util::Status decodeBody(const nlohmann::json& j, powerBody& b);
util::Status decodeBody(const nlohmann::json& j, levelBody& b);
util::Status decodeBody(const nlohmann::json& j, nameBody& b);
util::Status decodeBody(const nlohmann::json& j, handoverBody& b);
util::Status decodeBody(const nlohmann::json& j, loginBody& b);
util::Status decodeBody(const nlohmann::json& j, lampNameBody& b);
util::Status decodeBody(const nlohmann::json& j, namesBody& b);
util::Status decodeBody(const nlohmann::json& j, connectBody& b);
util::Status decodeBody(const nlohmann::json& j, reinitBody& b);
util::Status decodeBody(const nlohmann::json& j, bindBody& b);
util::Status decodeBody(const nlohmann::json& j, scanBody& b);
util::Status decodeBody(const nlohmann::json& j, applyBody& b);
util::Status decodeBody(const nlohmann::json& j, groupBody& b);
util::Status decodeBody(const nlohmann::json& j, allBody& b);
util::Status decodeBody(const nlohmann::json& j, discoverBody& b);
util::Status decodeBody(const nlohmann::json& j, walkBody& b);
util::Status decodeBody(const nlohmann::json& j, walkAnswerBody& b);
util::Status decodeBody(const nlohmann::json& j, remapAnswerBody& b);
util::Status decodeBody(const nlohmann::json& j, planPlaceBody& b);
util::Status decodeBody(const nlohmann::json& j, planUnplaceBody& b);

}  // namespace web
