// The web service as main starts and stops it: the core (the service
// without HTTP) and the router of its routes. The HTTP service serves the
// router; nothing else of the Server is reached from outside but the core
// with its live state and state publisher, for tests and benchmarks.
//
// Thread-safety: Start and stop from one thread; the router is built in
// NewServer and only read afterwards; the core guards its own state.
#pragma once

#include <memory>
#include <string>

#include "sqi/client.h"
#include "store/store.h"
#include "web/core/options.h"
#include "web/http/access.h"
#include "web/http/router.h"

namespace web {

class Core;
class LiveState;
class StatePublisher;

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> NewServer(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st,
                                           std::string ver, std::string built, Options options = {});
  // stop().
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Core::Start and Core::stop.
  void Start();
  void stop();
  // The router to serve; it keeps this Server alive while it is held.
  std::shared_ptr<const Router> routes() const;
  // The service behind the routes; lives as long as the Server.
  Core& core() const { return *core_; }
  // The core's live state: the model, the job slot and the open streams.
  LiveState& live() const;
  // The core's state publisher.
  StatePublisher& publisher() const;

 private:
  Server(std::shared_ptr<Core> core, AccessOptions access);

  // Constant after construction.
  const std::shared_ptr<Core> core_;
  Router mux_;  // built by the constructor, read-only afterwards
};

}  // namespace web
