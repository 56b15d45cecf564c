// gzip encoding of answers: whether a request's Accept-Encoding takes gzip,
// a whole body encoded at once, and a stream encoded message by message.
//
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// True when the header's value names gzip (or "*") with a non-zero q-value.
bool AcceptsGzip(std::string_view acceptEncoding);

// The bytes as one gzip member.
std::string Gzip(std::string_view bytes);

// One gzip member written piece by piece: each piece comes out whole
// (sync-flushed), so the reader can decode it at once, and is compressed
// against up to 32 KiB written before it. Between pieces a stream keeps no
// compressor, only those last bytes: each piece borrows one of a few
// compressors shared by every stream (a compressor is 256 KiB, a stream's
// bytes are at most 32 KiB) and primes it with them, so the pieces' deflate
// blocks make one deflate stream, as one compressor of its own would.
//
// Thread-safety: a GzipStream belongs to one answer; the shared compressors
// are taken and given back under a lock, a thread waiting while all are busy.
class GzipStream {
 public:
  // The bytes kept: as far back as a deflate match reaches (its window less its lookahead).
  static constexpr std::size_t kHistory = 32768 - 262;

  GzipStream() = default;
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The encoded bytes of this piece (the member's header before the first).
  std::string Write(std::string_view bytes);
  // The last piece and the member's end (trailer); frees what the stream holds.
  std::string Finish(std::string_view last = {});
  // Frees what the stream holds; Write and Finish give nothing afterwards.
  void End();

 private:
  std::string encode(std::string_view bytes, int flush);

  std::string history_;  // the last plain bytes written, at most kHistory
  uLong crc_ = ::crc32(0, nullptr, 0);
  std::uint32_t size_ = 0;  // of the plain bytes, modulo 2^32 as the trailer holds it
  bool started_ = false;    // the header is out
  bool ended_ = false;
};

}  // namespace web
