// A rux-dali process serving on loopback and connected to a simulator, as
// the process tests start it, with the few API calls they make.
#pragma once

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/wait.h"
#include "util/json.h"

namespace servicetest {

class ServiceProcess {
 public:
  // Starts rux-dali on config, connecting to controllerAddr; prefix runs it
  // (e.g. setpriv to run it as another user).
  ServiceProcess(const std::string& config, const std::string& controllerAddr, std::vector<std::string> prefix = {})
      : port_(testkit::FreePort()), child_(argv(config, controllerAddr, std::move(prefix))) {}

  testkit::ChildProcess& Child() { return child_; }
  // Whether it serves: its banner is out.
  bool Started() { return child_.WaitForOutput("Веб-интерфейс:", std::chrono::seconds(20)); }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(10, 0);
    return c;
  }

  // The answer to a lamp's new name: its status and body; status -1 without one.
  std::pair<int, std::string> Rename(httplib::Client& http, int unit, const std::string& name) {
    nlohmann::json body{{"name", name}};
    auto res = http.Post("/api/unit/" + std::to_string(unit) + "/name", body.dump(), "application/json");
    if (!res) return {-1, ""};
    return {res->status, res->body};
  }

  // Renames until the link is up and the name is saved (200), at most a deadline long.
  bool RenameOnceConnected(int unit, const std::string& name) {
    auto http = Client();
    return testkit::WaitUntil([&] { return Rename(http, unit, name).first == 200; }, std::chrono::seconds(10));
  }

  // The lamp's name in the state document; nullopt when the lamp or the answer is missing.
  std::optional<std::string> NameInState(int unit) {
    auto http = Client();
    auto res = http.Get("/api/state");
    if (!res || res->status != 200) return std::nullopt;
    auto doc = util::ParseJson(res->body);
    if (!doc || !doc->contains("units")) return std::nullopt;
    for (const auto& u : (*doc)["units"]) {
      if (u.value("index", -1) == unit) return u.value("name", "");
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> argv(const std::string& config, const std::string& controllerAddr,
                                std::vector<std::string> prefix) const {
    prefix.insert(prefix.end(), {testkit::BinaryPath("rux-dali"), "-config", config, "-listen",
                                 "127.0.0.1:" + std::to_string(port_), "-controller", controllerAddr});
    return prefix;
  }

  int port_;
  testkit::ChildProcess child_;
};

}  // namespace servicetest
