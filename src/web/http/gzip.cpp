#include "web/http/gzip.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "util/text.h"

namespace web {
namespace {

// A middle level: most of the gain of the highest at a fraction of its CPU.
constexpr int kLevel = 6;
// Raw deflate with a 32 KiB window (a state document's repeats reach back
// that far); the gzip wrapper is written here, around every piece.
constexpr int kWindowBits = -15;
// zlib's default: with the window above, 256 KiB a compressor.
constexpr int kMemLevel = 8;

// A piece is primed with what it can use of the bytes before it: a large one
// (a state document, whose repeats lie in the document before) with all of
// them, a small one (a job's progress) with the last 8 KiB, where the
// messages like it are. Priming costs as much as compressing that much, and
// most pieces are small.
constexpr std::size_t kSmallPieceHistory = 8192;

// The compressors every stream borrows. Compressing is all CPU, so more of
// them than cores (up to four) would only take memory.
class CompressorPool {
 public:
  CompressorPool() : max_(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

  z_stream* Take() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !free_.empty() || made_ < max_; });
    if (!free_.empty()) {
      z_stream* z = free_.back();
      free_.pop_back();
      return z;
    }
    ++made_;
    lock.unlock();
    auto z = std::make_unique<z_stream>();
    // Out of memory is the only way it fails; the answer cannot be made then, as with any allocation.
    if (::deflateInit2(z.get(), kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
      lock.lock();
      --made_;
      freed_.notify_one();
      throw std::bad_alloc();
    }
    return z.release();
  }

  void Give(z_stream* z) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(z);
    }
    freed_.notify_one();
  }

 private:
  const unsigned max_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<z_stream*> free_;  // guarded by mu_
  unsigned made_ = 0;            // guarded by mu_
};

// Never destroyed: a request thread left running at exit may still compress.
CompressorPool& pool() {
  static auto* p = new CompressorPool();
  return *p;
}

// One of the pool's compressors for one piece, reset for it.
class SharedCompressor {
 public:
  SharedCompressor() : z_(pool().Take()) { ::deflateReset(z_); }
  ~SharedCompressor() { pool().Give(z_); }
  SharedCompressor(const SharedCompressor&) = delete;
  SharedCompressor& operator=(const SharedCompressor&) = delete;

  // What the piece may refer back to: the bytes written before it.
  void Prime(std::string_view history) {
    if (!history.empty()) {
      ::deflateSetDictionary(z_, reinterpret_cast<const Bytef*>(history.data()), static_cast<uInt>(history.size()));
    }
  }

  void Deflate(std::string_view bytes, int flush, std::string& out) {
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_->avail_in = static_cast<uInt>(bytes.size());
    // Room for incompressible input plus the block and trailer overhead in one go, most times.
    std::size_t chunk = ::deflateBound(z_, static_cast<uLong>(bytes.size())) + 16;
    int status = Z_OK;
    do {
      std::size_t used = out.size();
      out.resize(used + chunk);
      z_->next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z_->avail_out = static_cast<uInt>(chunk);
      status = ::deflate(z_, flush);
      out.resize(out.size() - z_->avail_out);
    } while (status == Z_OK && z_->avail_out == 0);
  }

 private:
  z_stream* z_;
};

bool sameCoding(std::string_view a, std::string_view b) {
  // The length is passed: neither view needs a terminating zero.
  return a.size() == b.size() &&
         ::strncasecmp(a.data(), b.data(), a.size()) == 0;  // NOLINT(bugprone-suspicious-stringview-data-usage)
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

std::string GzipStream::Write(std::string_view bytes) { return encode(bytes, Z_SYNC_FLUSH); }

std::string GzipStream::Finish(std::string_view last) {
  std::string out = encode(last, Z_FINISH);
  if (!ended_) {
    for (std::uint32_t v : {static_cast<std::uint32_t>(crc_), size_}) {
      for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
  }
  End();
  return out;
}

void GzipStream::End() {
  std::string().swap(history_);
  ended_ = true;
}

std::string GzipStream::encode(std::string_view bytes, int flush) {
  std::string out;
  if (ended_) return out;
  if (!started_) {
    // The member's header: deflate, no name, no time, from Unix.
    out.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    started_ = true;
  }
  {
    SharedCompressor z;
    std::size_t primed = std::min(history_.size(), std::max(kSmallPieceHistory, 2 * bytes.size()));
    z.Prime(std::string_view(history_).substr(history_.size() - primed));
    z.Deflate(bytes, flush, out);
  }
  // A null buffer would restart the check value.
  if (!bytes.empty())
    crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  size_ += static_cast<std::uint32_t>(bytes.size());
  if (flush == Z_FINISH) return out;
  if (history_.capacity() < kHistory) history_.reserve(kHistory);
  if (bytes.size() >= kHistory) {
    history_.assign(bytes.substr(bytes.size() - kHistory));
  } else {
    history_.erase(0, history_.size() - std::min(history_.size(), kHistory - bytes.size()));
    history_.append(bytes);
  }
  return out;
}

}  // namespace web
