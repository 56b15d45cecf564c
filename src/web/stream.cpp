// GET /api/stream: the event stream of one browser page.
#include <chrono>

#include "web/server.h"

namespace web {
namespace {

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

bool writeOut(httplib::DataSink& sink, Connection& conn, std::string_view bytes) {
  return sink.write(bytes.data(), bytes.size()) && conn.Flush();
}

}  // namespace

void Server::hStream(httplib::Response& w, const Request& r) {
  w.set_header("Cache-Control", "no-cache");
  w.set_header("Connection", "keep-alive");
  w.set_header("X-Accel-Buffering", "no");
  auto [queue, unsubscribe] = hub_.subscribe();
  // Subscribed first, so no change between this state and the queue is lost.
  auto first = std::make_shared<const std::string>(encodeStateEvent(snapshot()));
  auto period = opts_.keepAlivePeriod;
  auto nextTick = std::chrono::steady_clock::now() + period;
  Connection* conn = &r.conn;  // outlives the response: both end with the request
  w.set_chunked_content_provider(
      "text/event-stream; charset=utf-8",
      [queue, first, conn, period, nextTick](std::size_t, httplib::DataSink& sink) mutable {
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
          if (auto event = queue->ReceiveFor(nextTick - now, conn->Done())) return writeOut(sink, *conn, **event);
          if (queue->Closed() || conn->Done().stop_requested()) {
            sink.done();
            return true;
          }
        }
      },
      [unsubscribe = unsubscribe](bool) { unsubscribe(); });
}

}  // namespace web
