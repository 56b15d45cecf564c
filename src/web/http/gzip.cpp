#include "web/http/gzip.h"

#include <strings.h>

#include <new>
#include <optional>

#include "util/text.h"

namespace web {
namespace {

// A middle level: most of the gain of the highest at a fraction of its CPU.
constexpr int kLevel = 6;
// 32 KiB window (a state document's repeats reach back that far), plus 16: a gzip wrapper.
constexpr int kWindowBits = 15 + 16;
// zlib's default; about 256 KiB of compressor state with the window above.
constexpr int kMemLevel = 8;

bool sameCoding(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A q-value above zero: "1", "0.5"; "0", "0.000" and anything malformed are not.
bool positiveQuality(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return false;
  if (q.size() == 1) return q[0] == '1';
  if (q[1] != '.' || q.size() > 5) return false;
  bool anyDigit = false;
  for (char c : q.substr(2)) {
    if (c < '0' || c > '9') return false;
    anyDigit = anyDigit || c != '0';
  }
  return q[0] == '1' ? !anyDigit : anyDigit;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  std::optional<bool> gzip, any;
  while (!acceptEncoding.empty()) {
    auto comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding.remove_prefix(comma == std::string_view::npos ? acceptEncoding.size() : comma + 1);
    auto semicolon = item.find(';');
    std::string_view coding = util::TrimSpace(item.substr(0, semicolon));
    bool wanted = true;
    while (semicolon != std::string_view::npos) {
      item.remove_prefix(semicolon + 1);
      semicolon = item.find(';');
      std::string_view param = util::TrimSpace(item.substr(0, semicolon));
      if (param.size() >= 2 && sameCoding(param.substr(0, 2), "q=")) wanted = positiveQuality(param.substr(2));
    }
    if (sameCoding(coding, "gzip") || sameCoding(coding, "x-gzip")) {
      gzip = wanted;
    } else if (coding == "*") {
      any = wanted;
    }
  }
  return gzip.value_or(any.value_or(false));
}

std::string Gzip(std::string_view bytes) { return GzipStream().Finish(bytes); }

GzipStream::GzipStream() {
  // Out of memory is the only way it fails; the answer cannot be made then, as with any allocation.
  if (::deflateInit2(&z_, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  open_ = true;
}

GzipStream::~GzipStream() { End(); }

std::string GzipStream::Write(std::string_view bytes) { return deflateAll(bytes, Z_SYNC_FLUSH); }

std::string GzipStream::Finish(std::string_view last) {
  std::string out = deflateAll(last, Z_FINISH);
  End();
  return out;
}

void GzipStream::End() {
  if (open_) ::deflateEnd(&z_);
  open_ = false;
}

std::string GzipStream::deflateAll(std::string_view bytes, int flush) {
  std::string out;
  if (!open_) return out;
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_.avail_in = static_cast<uInt>(bytes.size());
  // Room for incompressible input plus the block and trailer overhead in one go, most times.
  std::size_t chunk = ::deflateBound(&z_, static_cast<uLong>(bytes.size())) + 16;
  int status = Z_OK;
  do {
    std::size_t used = out.size();
    out.resize(used + chunk);
    z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z_.avail_out = static_cast<uInt>(chunk);
    status = ::deflate(&z_, flush);
    out.resize(out.size() - z_.avail_out);
  } while (status == Z_OK && z_.avail_out == 0);
  return out;
}

}  // namespace web
