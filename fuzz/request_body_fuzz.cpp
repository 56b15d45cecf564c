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

// Checks that decoding a request body and encoding it again loses nothing, for a set of body types
// sharing one template. The fuzzer entry picks a decode instance from kDecoders; decode calls
// read, which wraps the text in a request for web::readJSON, then encode, read again and same,
// which compares through values. A broken expectation traps, so the fuzzer records the input as a
// crash. The connection here is a stub that never signals a stop and reports each flush as failed.
class NoConnection final : public web::Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return false; }
};

// Each body's values, to compare two decodings.
auto values(const web::PowerBody& b) { return std::tie(b.on); }
// std::tie holds references, so a result is usable only while its body lives. A field left out of
// its tuple is never compared, and a loss in it would go unnoticed.
auto values(const web::LevelBody& b) { return std::tie(b.level); }
auto values(const web::NameBody& b) { return std::tie(b.name); }
auto values(const web::LampNameBody& b) { return std::tie(b.name, b.note); }
auto values(const web::ImportEntry& e) { return std::tie(e.index, e.name, e.note); }
auto values(const web::ConnectBody& b) { return std::tie(b.host, b.port, b.save); }
auto values(const web::ReinitBody& b) { return std::tie(b.confirm); }
auto values(const web::BindBody& b) { return std::tie(b.ctrlObj, b.ctrlCh); }
auto values(const web::ScanBody& b) { return std::tie(b.from, b.to); }
auto values(const web::MatrixChange& c) { return std::tie(c.Unit, c.Group, c.Member); }
auto values(const web::GroupBody& b) { return std::tie(b.group, b.member); }
auto values(const web::AllBody& b) { return std::tie(b.on, b.level); }
auto values(const web::DiscoverBody& b) { return std::tie(b.timeoutMs); }
auto values(const web::WalkBody& b) { return std::tie(b.darkOthers); }
auto values(const web::WalkAnswerBody& b) { return std::tie(b.unit, b.action, b.name); }

// Lists match only with equal length and equal entries in the same order. The values overloads
// must stand above these templates: they are not in the body types' own namespace, so
// argument-dependent lookup would not find later ones.
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return std::ranges::equal(a, b, [](const T& x, const T& y) { return values(x) == values(y); });
}
template <class T>
bool same(const T& a, const T& b) {
  return values(a) == values(b);
}
// Bodies that hold lists have no values overload. These plain functions win over the template for
// the same type, and must be declared before decode.
bool same(const web::NamesBody& a, const web::NamesBody& b) {
  return same(a.lamps, b.lamps) && same(a.groups, b.groups) && same(a.switches, b.switches);
}
bool same(const web::ApplyBody& a, const web::ApplyBody& b) { return same(a.changes, b.changes); }

// Each body written as the page would send it.
nlohmann::json entries(const std::vector<web::ImportEntry>& list) {
  // An explicit array keeps an empty list as [] in the text; a default json value would be written
  // as null.
  auto out = nlohmann::json::array();
  for (const auto& e : list) out.push_back({{"index", e.index}, {"name", e.name}, {"note", e.note}});
  return out;
}
nlohmann::json encode(const web::PowerBody& b) { return {{"on", b.on}}; }
nlohmann::json encode(const web::LevelBody& b) { return {{"level", b.level}}; }
nlohmann::json encode(const web::NameBody& b) { return {{"name", b.name}}; }
nlohmann::json encode(const web::LampNameBody& b) { return {{"name", b.name}, {"note", b.note}}; }
nlohmann::json encode(const web::NamesBody& b) {
  return {{"lamps", entries(b.lamps)}, {"groups", entries(b.groups)}, {"switches", entries(b.switches)}};
}
nlohmann::json encode(const web::ConnectBody& b) { return {{"host", b.host}, {"port", b.port}, {"save", b.save}}; }
nlohmann::json encode(const web::ReinitBody& b) { return {{"confirm", b.confirm}}; }
// The JSON keys differ from the member names here, and it is the keys that must match what the
// decoder reads.
nlohmann::json encode(const web::BindBody& b) { return {{"ctrl_obj", b.ctrlObj}, {"ctrl_ch", b.ctrlCh}}; }
nlohmann::json encode(const web::ScanBody& b) { return {{"from", b.from}, {"to", b.to}}; }
nlohmann::json encode(const web::ApplyBody& b) {
  auto changes = nlohmann::json::array();
  for (const auto& c : b.changes) changes.push_back({{"unit", c.Unit}, {"group", c.Group}, {"member", c.Member}});
  return {{"changes", changes}};
}
nlohmann::json encode(const web::GroupBody& b) { return {{"group", b.group}, {"member", b.member}}; }
nlohmann::json encode(const web::AllBody& b) { return {{"on", b.on}, {"level", b.level}}; }
nlohmann::json encode(const web::DiscoverBody& b) { return {{"timeout_ms", b.timeoutMs}}; }
nlohmann::json encode(const web::WalkBody& b) { return {{"dark_others", b.darkOthers}}; }
nlohmann::json encode(const web::WalkAnswerBody& b) {
  return {{"unit", b.unit}, {"action", b.action}, {"name", b.name}};
}

template <class T>
util::Status read(const std::string& text, T& body) {
  httplib::Request http;
  http.method = "POST";
  http.body = text;
  NoConnection conn;
  const web::Request r{http, {}, conn};
  return web::readJSON(r, body);
}

template <class T>
void decode(const std::string& text) {
  T body;
  if (auto read1 = read(text, body); !read1) {
    // rfind with position 0 tests for a prefix only. The wording after it is free, but a change to
    // the prefix in the service has to be made here too.
    if (read1.error().Message().rfind("не удалось разобрать тело запроса: ", 0) != 0) __builtin_trap();
    return;
  }
  T again;
  // The second read must succeed before the comparison runs. dump() throws on a string that is not
  // valid UTF-8, so an accepted body holding one would also stop the run.
  if (!read(encode(body).dump(), again) || !same(body, again)) __builtin_trap();
}

using Decoder = void (*)(const std::string&);
// A new body type needs an encode, a values or same overload, and an entry here. Changing the
// number or order of entries changes which type a saved input reaches.
constexpr Decoder kDecoders[] = {
    decode<web::PowerBody>,    decode<web::LevelBody>,   decode<web::NameBody>,       decode<web::LampNameBody>,
    decode<web::NamesBody>,    decode<web::ConnectBody>, decode<web::ReinitBody>,     decode<web::BindBody>,
    decode<web::ScanBody>,     decode<web::ApplyBody>,   decode<web::GroupBody>,      decode<web::AllBody>,
    decode<web::DiscoverBody>, decode<web::WalkBody>,    decode<web::WalkAnswerBody>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no byte to choose a type with.
  if (size == 0) return 0;
  // With 15 entries, a first byte of 17 picks index 2, NameBody. An input of one byte tests the
  // empty body.
  kDecoders[data[0] % std::size(kDecoders)](std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
