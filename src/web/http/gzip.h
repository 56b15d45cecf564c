// gzip encoding of answers: whether a request's Accept-Encoding takes gzip,
// a whole body encoded at once, and a stream encoded message by message.
//
// Pure functions; a GzipStream belongs to one answer and its thread.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace web {

// True when the header's value names gzip (or "*") with a non-zero q-value.
bool AcceptsGzip(std::string_view acceptEncoding);

// The bytes as one gzip member.
std::string Gzip(std::string_view bytes);

// One gzip member written piece by piece: each piece comes out whole
// (sync-flushed), so the reader can decode it at once, and is compressed
// against the pieces before it.
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The encoded bytes of this piece.
  std::string Write(std::string_view bytes);
  // The last piece and the member's end (trailer); frees the compressor.
  std::string Finish(std::string_view last = {});
  // Frees the compressor's memory; Write and Finish give nothing afterwards.
  void End();

 private:
  std::string deflateAll(std::string_view bytes, int flush);

  z_stream z_{};
  bool open_ = false;
};

}  // namespace web
