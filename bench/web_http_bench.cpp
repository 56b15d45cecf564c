// GET /api/state served two ways, for bench/http_state.sh to load with wrk:
//   web_http_bench rux    - the service as it runs (HttpService over a Server)
//   web_http_bench plain  - a minimal cpp-httplib server answering the same
//                           bytes from memory, with no-delay on, unlimited
//                           requests per connection (with the library's
//                           defaults a kept-alive answer waits ~40 ms for a
//                           delayed ACK) and a thread for every connection
//                           the benchmark opens
// Prints the port on the first line, then serves until stdin closes.
#include <fmt/format.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "sqi/client.h"
#include "store/store.h"
#include "web/core/state_publisher.h"
#include "web/web.h"

namespace {
// More than the benchmark's connections (16 and a warm-up one).
constexpr std::size_t kPlainThreads = 32;
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "rux" && mode != "plain") {
    std::fputs("usage: web_http_bench rux|plain\n", stderr);
    return 2;
  }
  auto dir = std::filesystem::temp_directory_path() / fmt::format("rux-http-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto st = *store::Store::Open((dir / "config.json").string());
  for (int i = 0; i < web::kUnits; ++i) (void)st->SetLampName("", i, fmt::format("Светильник {}", i + 1), "");
  auto cli = sqi::Client::New();
  auto server = web::Server::NewServer(cli, st, "1.6.0", "");
  server->Start();

  std::jthread serving;
  httplib::Server plain;
  web::HttpService rux(server->routes());
  if (mode == "rux") {
    if (auto bound = rux.Listen("127.0.0.1:0"); !bound) return 1;
    fmt::print("{}\n", rux.Port());
    serving = std::jthread([&] {
      if (auto served = rux.Serve(); !served) fmt::print(stderr, "{}\n", served.error().Message());
    });
  } else {
    util::JsonWriter w(false, web::kSnapshotReserve);
    web::writeSnapshot(w, server->publisher().snapshot());
    std::string doc = w.Take() + "\n";
    plain.Get("/api/state", [&doc](const httplib::Request&, httplib::Response& res) {
      res.set_content(doc, "application/json; charset=utf-8");
    });
    plain.set_tcp_nodelay(true);
    plain.set_keep_alive_max_count(1000000);
    // A kept-alive connection holds its thread: the library's default pool
    // (8 threads here) would leave half of 16 connections unserved.
    plain.new_task_queue = [] { return new httplib::ThreadPool(kPlainThreads); };
    int port = plain.bind_to_any_port("127.0.0.1");
    fmt::print("{}\n", port);
    serving = std::jthread([&] { plain.listen_after_bind(); });
  }
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (mode == "rux") {
    rux.Shutdown(std::chrono::seconds(1));
  } else {
    plain.stop();
  }
  serving.join();
  std::filesystem::remove_all(dir);
  return 0;
}
