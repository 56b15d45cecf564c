/*
 * Builds the service from a core and a router, then forwards starting, stopping and state access
 * to the core. Whether authentication routes exist is decided once, in the constructor, from the
 * password hash the store held at that moment.
 */
#include "web/server.h"

#include "web/api/routes.h"
#include "web/core/core.h"

namespace web {

std::shared_ptr<Server> Server::NewServer(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st,
                                          std::string ver, std::string built, Options options) {
  AccessOptions access;
  // Read before st is moved into the core below, which leaves st null.
  access.passwordHash = st->PasswordHash();
  access.sessionIdle = options.sessionIdle;
  auto core = Core::New(std::move(cli), std::move(st), std::move(ver), std::move(built), options);
  return std::shared_ptr<Server>(new Server(std::move(core), std::move(access)));
}

Server::Server(std::shared_ptr<Core> core, AccessOptions access) : core_(std::move(core)) {
  addRoutes(mux_, *core_);
  // Without a password the routes and their answers stay exactly as they are.
  if (access.passwordHash.empty()) return;
  addAuthRoutes(mux_, std::move(access), [&link = core_->link()](const std::string& line) { link.Info(line); });
}

Server::~Server() { stop(); }

void Server::Start() { core_->Start(); }

void Server::stop() { core_->stop(); }

LiveState& Server::live() const { return core_->live(); }

StatePublisher& Server::publisher() const { return core_->publisher(); }

// Points at mux_ but shares ownership of the whole Server, so the Server must already belong to a
// shared_ptr, as NewServer arranges.
std::shared_ptr<const Router> Server::routes() const { return {shared_from_this(), &mux_}; }

}  // namespace web
