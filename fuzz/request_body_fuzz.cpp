// Every route's body decoding over arbitrary bytes: the first byte picks
// the body type, the rest is the request body that readJSON gets.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stop_token>
#include <string>

#include "web/request_bodies.h"
#include "web/respond.h"

namespace {

class noConnection final : public web::Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return false; }
};

template <class T>
void decode(const httplib::Request& http) {
  noConnection conn;
  const web::Request r{http, {}, conn};
  T body;
  auto read = web::readJSON(r, body);
  if (!read && read.error().Message().rfind("не удалось разобрать тело запроса: ", 0) != 0) __builtin_trap();
}

using decoder = void (*)(const httplib::Request&);
constexpr decoder kDecoders[] = {
    decode<web::powerBody>,   decode<web::levelBody>, decode<web::nameBody>, decode<web::lampNameBody>,
    decode<web::namesBody>,   decode<web::connectBody>, decode<web::reinitBody>, decode<web::bindBody>,
    decode<web::scanBody>,    decode<web::applyBody>, decode<web::groupBody>, decode<web::allBody>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  httplib::Request http;
  http.method = "POST";
  http.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  kDecoders[data[0] % std::size(kDecoders)](http);
  return 0;
}
