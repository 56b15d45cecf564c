// POST /api/discover: one search of the local networks for controllers and
// network modules, told in the traffic log so that every open page follows
// it, and answered with one row per device. It needs no controller link.
// One search runs at a time: a request that comes while one runs waits for
// it and gets its rows, whatever time it asked for; the rows are encoded
// once for all of them.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discover/scan.h"
#include "util/json.h"
#include "util/text.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/http/respond.h"

namespace web {
namespace {

using namespace std::chrono_literals;

constexpr auto kShortestSearch = 1s;
constexpr auto kLongestSearch = 15s;

// The listening time asked for; one out of range gets the scan's usual time.
std::chrono::nanoseconds searchTime(std::int64_t ms) {
  const std::chrono::milliseconds asked(ms);
  if (asked < kShortestSearch || asked > kLongestSearch) return discover::kDefaultTimeout;
  return asked;
}

// The rows of the answer: display values only, never a reply's bytes or
// the controller's self-description.
std::string encodeFound(const std::vector<discover::Device>& devices) {
  util::JsonWriter out;
  out.BeginArray();
  auto text = [&out](std::string_view key, const std::string& value) { out.Key(key).String(value); };
  for (const auto& d : devices) {
    out.BeginObject();
    text("ip", d.IP);
    text("name", d.Name());
    text("mac", d.MACOrDash());
    text("serial", d.Serial());
    text("firmware", d.Firmware());
    text("via", d.Via);
    out.EndObject();
  }
  out.EndArray();
  return out.Take();
}

}  // namespace

void hDiscover(Services& s, httplib::Response& w, const Request& r) {
  DiscoverBody body;
  // The page asks with a body; anything else searches for the usual time.
  (void)readJSON(r, body);
  const auto timeout = searchTime(body.timeoutMs);
  const auto info = infoLog(s);
  auto found = s.discovery->Run([&]() -> util::Result<std::string> {
    info(fmt::format("Поиск контроллеров в сети (UDP broadcast, {})…", util::FormatDuration(timeout)));
    discover::Options options;
    options.Timeout = timeout;
    options.Log = info;
    options.Warn = [&info](const std::string& text) { info("Внимание: " + text); };
    // The scan stops sending when the service stops; it listens to its own deadline.
    auto devices = discover::Scan(r.conn.Done(), options);
    if (!devices) return util::Fail(devices.error());
    info(fmt::format("Поиск завершён: найдено устройств — {}", devices->size()));
    return encodeFound(*devices);
  });
  if (!*found) {
    fail(w, 500, "поиск не удался: {}", found->error().Message());
    return;
  }
  writeJSON(w, **found);
}

}  // namespace web
