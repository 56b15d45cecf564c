// GET /api/stream: the event stream of one browser page, gzip-encoded when asked.
#include <chrono>

#include "web/api/handlers.h"
#include "web/core/state_publisher.h"
#include "web/http/gzip.h"
#include "web/http/respond.h"

namespace web {
namespace {

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

// Writes bytes and sends them at once; through the stream's compressor when it has one.
bool writeOut(httplib::DataSink& sink, Connection& conn, GzipStream* gzip, std::string_view bytes) {
  std::string encoded;
  if (gzip) {
    encoded = gzip->Write(bytes);
    bytes = encoded;
  }
  return sink.write(bytes.data(), bytes.size()) && conn.Flush();
}

}  // namespace

void hStream(Services& s, httplib::Response& w, const Request& r) {
  w.set_header("Cache-Control", "no-cache");
  w.set_header("Connection", "keep-alive");
  w.set_header("X-Accel-Buffering", "no");
  auto [queue, unsubscribe] = s.live.streams().subscribe();
  // Subscribed first, so no change between this state and the queue is lost.
  auto first = std::make_shared<const std::string>(s.publisher.encodeStateEvent(s.publisher.snapshot()));
  // What a stream whose queue overflowed gets once it has caught up.
  std::function<std::string()> catchUp = [publisher = s.weakPublisher] {
    auto alive = publisher.lock();
    return alive ? alive->encodeStateEvent(alive->snapshot()) : std::string();
  };
  auto period = s.options.keepAlivePeriod;
  auto nextTick = std::chrono::steady_clock::now() + period;
  Connection* conn = &r.conn;  // outlives the response: both end with the request
  // One compressor for the whole stream: each message is compressed against the earlier ones.
  auto gzip = NegotiateGzip(w, r) ? std::make_shared<GzipStream>() : nullptr;
  w.set_chunked_content_provider(
      "text/event-stream; charset=utf-8",
      // One call carries the whole stream: once the server stops it calls a
      // provider no more, so the stream's end (and the compressor's trailer)
      // is written by the call that sees the stop.
      [queue, first, catchUp, conn, gzip, period, nextTick](std::size_t, httplib::DataSink& sink) mutable {
        if (first) {
          auto bytes = std::move(first);
          if (!writeOut(sink, *conn, gzip.get(), *bytes)) return false;
        }
        while (true) {
          auto now = std::chrono::steady_clock::now();
          if (now >= nextTick) {
            nextTick += period;
            if (!writeOut(sink, *conn, gzip.get(), kKeepAlive)) return false;
            continue;
          }
          if (auto out = queue->nextWrite(nextTick - now, conn->Done(), catchUp)) {
            if (!writeOut(sink, *conn, gzip.get(), *out)) return false;
            continue;
          }
          if (queue->closed() || conn->Done().stop_requested()) {
            if (gzip) {
              std::string end = gzip->Finish();
              if (!sink.write(end.data(), end.size())) return false;
            }
            sink.done();
            return true;
          }
        }
      },
      [unsubscribe, gzip](bool) {
        unsubscribe();
        if (gzip) gzip->End();
      });
}

}  // namespace web
