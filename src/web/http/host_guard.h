// Which Host names may drive the installation. A page on a hostile name
// that resolves to this machine (DNS rebinding) sends same-origin
// requests, so the cross-site check cannot see it; the Host name can.
// Allowed: IP address literals, localhost, the machine's own host name
// and that name under .local, and the names given at start-up.
//
// Constant after construction; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace web {

class HostGuard {
 public:
  // extra: further names, as given on the command line.
  explicit HostGuard(const std::vector<std::string>& extra);

  // hostField is the Host header; an empty one names no host and passes.
  bool Allows(std::string_view hostField) const;

  // The host name of a Host header: lower case, without port or final dot.
  static std::string Name(std::string_view hostField);

 private:
  std::vector<std::string> names_;
};

}  // namespace web
