// GET /api/stream: the event stream of one browser page.
#include <chrono>

#include "web/api/handlers.h"
#include "web/core/core.h"

namespace web {
namespace {

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

bool writeOut(httplib::DataSink& sink, Connection& conn, std::string_view bytes) {
  return sink.write(bytes.data(), bytes.size()) && conn.Flush();
}

}  // namespace

void hStream(Core& core, httplib::Response& w, const Request& r) {
  w.set_header("Cache-Control", "no-cache");
  w.set_header("Connection", "keep-alive");
  w.set_header("X-Accel-Buffering", "no");
  auto [queue, unsubscribe] = core.streams().subscribe();
  // Subscribed first, so no change between this state and the queue is lost.
  auto first = std::make_shared<const std::string>(core.encodeStateEvent(core.snapshot()));
  // What a stream whose queue overflowed gets once it has caught up.
  std::weak_ptr<const Core> self = core.weak_from_this();
  std::function<std::string()> catchUp = [self] {
    auto alive = self.lock();
    return alive ? alive->encodeStateEvent(alive->snapshot()) : std::string();
  };
  auto period = core.options().keepAlivePeriod;
  auto nextTick = std::chrono::steady_clock::now() + period;
  Connection* conn = &r.conn;  // outlives the response: both end with the request
  w.set_chunked_content_provider(
      "text/event-stream; charset=utf-8",
      [queue, first, catchUp, conn, period, nextTick](std::size_t, httplib::DataSink& sink) mutable {
        if (first) {
          auto bytes = std::move(first);
          return writeOut(sink, *conn, *bytes);
        }
        while (true) {
          auto now = std::chrono::steady_clock::now();
          if (now >= nextTick) {
            nextTick += period;
            return writeOut(sink, *conn, kKeepAlive);
          }
          if (auto out = queue->NextWrite(nextTick - now, conn->Done(), catchUp)) return writeOut(sink, *conn, *out);
          if (queue->Closed() || conn->Done().stop_requested()) {
            sink.done();
            return true;
          }
        }
      },
      [unsubscribe = unsubscribe](bool) { unsubscribe(); });
}

}  // namespace web
