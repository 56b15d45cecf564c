#include "web/server.h"

#include "web/api/routes.h"
#include "web/core/core.h"

namespace web {

std::shared_ptr<Server> Server::NewServer(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st,
                                          std::string ver, std::string built, Options options) {
  auto core = Core::New(std::move(cli), std::move(st), std::move(ver), std::move(built), options);
  return std::shared_ptr<Server>(new Server(std::move(core)));
}

Server::Server(std::shared_ptr<Core> core) : core_(std::move(core)) { AddRoutes(mux_, *core_); }

Server::~Server() { Stop(); }

void Server::Start() { core_->Start(); }

void Server::Stop() { core_->Stop(); }

liveState& Server::live() const { return core_->live(); }

StateDocument& Server::document() const { return core_->document(); }

std::shared_ptr<const Router> Server::Routes() const { return {shared_from_this(), &mux_}; }

}  // namespace web
