// GET /api/state and GET /api/log: the state document and the traffic log.
#include <algorithm>
#include <limits>

#include "util/text.h"
#include "web/api/handlers.h"
#include "web/core/state_publisher.h"
#include "web/http/respond.h"

namespace web {

void hState(Services& s, httplib::Response& w, const Request& r) {
  writeJSON(w, r, s.publisher.encodeSnapshot(s.publisher.snapshot()));
}

void hLog(Services& s, httplib::Response& w, const Request& r) {
  constexpr int kDefaultLog = 300;
  int n = kDefaultLog;
  std::string text = r.http.get_param_value("n");
  // The query decoding reads "+" as a space; at the front it can only be the sign.
  if (text.starts_with(' ')) text[0] = '+';
  if (auto parsed = util::ParseDecimal(text); parsed && *parsed > 0) {
    n = static_cast<int>(std::min<std::int64_t>(*parsed, std::numeric_limits<int>::max()));
  }
  auto entries = s.link.Log(n);
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += sqi::EncodeLogEntry(entries[i]);
  }
  out += ']';
  writeJSON(w, r, std::move(out));
}

}  // namespace web
