// Every route's body decoding over arbitrary bytes: the first byte picks
// the body type, the rest is the request body that readJSON gets. A body
// that is refused says why in the one shape the routes answer with; one
// that is accepted, written out again as JSON, decodes to the same values.
#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "web/api/request_bodies.h"
#include "web/http/respond.h"

namespace {

class noConnection final : public web::Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return false; }
};

// Each body's values, to compare two decodings.
auto values(const web::powerBody& b) { return std::tie(b.on); }
auto values(const web::levelBody& b) { return std::tie(b.level); }
auto values(const web::nameBody& b) { return std::tie(b.name); }
auto values(const web::lampNameBody& b) { return std::tie(b.name, b.note); }
auto values(const web::importEntry& e) { return std::tie(e.index, e.name, e.note); }
auto values(const web::connectBody& b) { return std::tie(b.host, b.port, b.save); }
auto values(const web::reinitBody& b) { return std::tie(b.confirm); }
auto values(const web::bindBody& b) { return std::tie(b.ctrlObj, b.ctrlCh); }
auto values(const web::scanBody& b) { return std::tie(b.from, b.to); }
auto values(const web::MatrixChange& c) { return std::tie(c.Unit, c.Group, c.Member); }
auto values(const web::groupBody& b) { return std::tie(b.group, b.member); }
auto values(const web::allBody& b) { return std::tie(b.on, b.level); }
auto values(const web::discoverBody& b) { return std::tie(b.timeoutMs); }
auto values(const web::walkBody& b) { return std::tie(b.darkOthers); }
auto values(const web::walkAnswerBody& b) { return std::tie(b.unit, b.action, b.name); }

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return std::ranges::equal(a, b, [](const T& x, const T& y) { return values(x) == values(y); });
}
template <class T>
bool same(const T& a, const T& b) {
  return values(a) == values(b);
}
bool same(const web::namesBody& a, const web::namesBody& b) {
  return same(a.lamps, b.lamps) && same(a.groups, b.groups) && same(a.switches, b.switches);
}
bool same(const web::applyBody& a, const web::applyBody& b) { return same(a.changes, b.changes); }

// Each body written as the page would send it.
nlohmann::json entries(const std::vector<web::importEntry>& list) {
  auto out = nlohmann::json::array();
  for (const auto& e : list) out.push_back({{"index", e.index}, {"name", e.name}, {"note", e.note}});
  return out;
}
nlohmann::json encode(const web::powerBody& b) { return {{"on", b.on}}; }
nlohmann::json encode(const web::levelBody& b) { return {{"level", b.level}}; }
nlohmann::json encode(const web::nameBody& b) { return {{"name", b.name}}; }
nlohmann::json encode(const web::lampNameBody& b) { return {{"name", b.name}, {"note", b.note}}; }
nlohmann::json encode(const web::namesBody& b) {
  return {{"lamps", entries(b.lamps)}, {"groups", entries(b.groups)}, {"switches", entries(b.switches)}};
}
nlohmann::json encode(const web::connectBody& b) { return {{"host", b.host}, {"port", b.port}, {"save", b.save}}; }
nlohmann::json encode(const web::reinitBody& b) { return {{"confirm", b.confirm}}; }
nlohmann::json encode(const web::bindBody& b) { return {{"ctrl_obj", b.ctrlObj}, {"ctrl_ch", b.ctrlCh}}; }
nlohmann::json encode(const web::scanBody& b) { return {{"from", b.from}, {"to", b.to}}; }
nlohmann::json encode(const web::applyBody& b) {
  auto changes = nlohmann::json::array();
  for (const auto& c : b.changes) changes.push_back({{"unit", c.Unit}, {"group", c.Group}, {"member", c.Member}});
  return {{"changes", changes}};
}
nlohmann::json encode(const web::groupBody& b) { return {{"group", b.group}, {"member", b.member}}; }
nlohmann::json encode(const web::allBody& b) { return {{"on", b.on}, {"level", b.level}}; }
nlohmann::json encode(const web::discoverBody& b) { return {{"timeout_ms", b.timeoutMs}}; }
nlohmann::json encode(const web::walkBody& b) { return {{"dark_others", b.darkOthers}}; }
nlohmann::json encode(const web::walkAnswerBody& b) {
  return {{"unit", b.unit}, {"action", b.action}, {"name", b.name}};
}

template <class T>
util::Status read(const std::string& text, T& body) {
  httplib::Request http;
  http.method = "POST";
  http.body = text;
  noConnection conn;
  const web::Request r{http, {}, conn};
  return web::readJSON(r, body);
}

template <class T>
void decode(const std::string& text) {
  T body;
  if (auto read1 = read(text, body); !read1) {
    if (read1.error().Message().rfind("не удалось разобрать тело запроса: ", 0) != 0) __builtin_trap();
    return;
  }
  T again;
  if (!read(encode(body).dump(), again) || !same(body, again)) __builtin_trap();
}

using decoder = void (*)(const std::string&);
constexpr decoder kDecoders[] = {
    decode<web::powerBody>,    decode<web::levelBody>,   decode<web::nameBody>,       decode<web::lampNameBody>,
    decode<web::namesBody>,    decode<web::connectBody>, decode<web::reinitBody>,     decode<web::bindBody>,
    decode<web::scanBody>,     decode<web::applyBody>,   decode<web::groupBody>,      decode<web::allBody>,
    decode<web::discoverBody>, decode<web::walkBody>,    decode<web::walkAnswerBody>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kDecoders[data[0] % std::size(kDecoders)](std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
