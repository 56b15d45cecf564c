/*
 * Builds the service, starts its background tasks once and joins them at the end. Start subscribes
 * to the link's log, events and connections, hands each queue to its own task, and connects last
 * when the stored controller asks for it. The tasks hold a bare this, so the destructor joins them
 * before any member goes.
 */
#include "web/core/core.h"

namespace web {

std::shared_ptr<Core> Core::New(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver,
                                std::string built, Options options) {
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<Core>(new Core(std::move(cli), std::move(st), std::move(ver), std::move(built), options));
}

Core::Core(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver, std::string built,
           Options options)
    : cli_(std::move(cli)),
      st_(std::move(st)),
      opts_(options),
      publisher_(*cli_, *st_, live_, saves_, std::move(ver), std::move(built)) {}

Core::~Core() { stop(); }

void Core::stop() { tasks_.StopAndJoin(); }

void Core::Start() {
  // Never set back, so a Start after stop does nothing either.
  if (started_.exchange(true)) return;
  // Subscribed here rather than in the tasks, so nothing logged or sent
  // after Start returns is missed.
  auto [logQueue, logCancel] = cli_->Subscribe();
  auto [eventQueue, eventCancel] = cli_->SubscribeEvents();
  // Taken before connectTo below, so the first connection already finds its queue.
  auto [connQueue, connCancel] = cli_->SubscribeConnections();
  tasks_.Spawn("pumpLog", [this, q = logQueue, c = logCancel](std::stop_token s) { pumpLog(s, q, c); });
  tasks_.Spawn("pumpEvents", [this, q = eventQueue, c = eventCancel](std::stop_token s) { events_.run(s, q, c); });
  tasks_.Spawn("pumpState", [this](std::stop_token s) { pumpState(s); });
  tasks_.Spawn("verifyLoop", [this](std::stop_token s) { verifier_.run(s); });
  tasks_.Spawn("probeConnections",
               [this, q = connQueue, c = connCancel](std::stop_token s) { probeConnections(s, q, c); });
  tasks_.Spawn("retrySaves", [this](std::stop_token s) { saves_.retryEvery(opts_.saveRetry, s); });
  putBacks_.noteLeftFromBefore();
  auto ctrl = st_->Controller();
  if (ctrl.AutoConnect && !ctrl.Addr().empty()) connectTo(ctrl.Addr());
}

}  // namespace web
