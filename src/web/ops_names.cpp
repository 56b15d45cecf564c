// Names of units, groups and inputs, one at a time or imported in bulk.
// They are kept per controller, under the address the link was last told
// to connect to, so no connection is needed.
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/text.h"
#include "web/request_bodies.h"
#include "web/respond.h"
#include "web/server.h"

namespace web {
namespace {

std::string trimmed(const std::string& text) { return std::string(util::TrimSpace(text)); }

// The entries within 0..limit-1, in their order, with trimmed texts.
std::vector<store::NameEntry> kept(const std::vector<importEntry>& entries, int limit) {
  std::vector<store::NameEntry> out;
  for (const auto& e : entries) {
    if (e.index < 0 || e.index >= limit) continue;
    out.push_back(store::NameEntry{static_cast<int>(e.index), trimmed(e.name), trimmed(e.note)});
  }
  return out;
}

}  // namespace

void Server::hUnitName(httplib::Response& w, const Request& r) {
  auto unit = target(w, r, kUnits, false);
  lampNameBody body;
  if (!unit || !readBody(w, r, body)) return;
  saved(w, st_->SetLampName(cli_->Addr(), *unit, trimmed(body.name), trimmed(body.note)));
}

void Server::hGroupName(httplib::Response& w, const Request& r) {
  auto group = target(w, r, kGroups, false);
  nameBody body;
  if (!group || !readBody(w, r, body)) return;
  saved(w, st_->SetGroupName(cli_->Addr(), *group, trimmed(body.name)));
}

void Server::hSwitchName(httplib::Response& w, const Request& r) {
  auto input = target(w, r, kInputs, false);
  nameBody body;
  if (!input || !readBody(w, r, body)) return;
  saved(w, st_->SetSwitchName(cli_->Addr(), *input, trimmed(body.name)));
}

void Server::hNames(httplib::Response& w, const Request& r) {
  namesBody body;
  if (!readBody(w, r, body)) return;
  auto lamps = kept(body.lamps, kUnits);
  auto groups = kept(body.groups, kGroups);
  auto switches = kept(body.switches, kInputs);
  if (auto stored = st_->SetNames(cli_->Addr(), lamps, groups, switches); !noteSave(stored)) {
    fail(w, 500, "не удалось сохранить имена: {}", stored.error().Message());
    return;
  }
  cli_->Info(fmt::format("Импортированы имена: светильников {}, групп {}", lamps.size(), groups.size()));
  markDirty();
  writeJSON(w, nlohmann::json{{"groups", groups.size()}, {"lamps", lamps.size()}, {"switches", switches.size()}});
}

}  // namespace web
