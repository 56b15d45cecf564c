/*
 * Compares a request's Host with a list built once at construction. Name brings both sides to the
 * same form, so a plain equality test is enough.
 */
#include "web/http/host_guard.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace web {

HostGuard::HostGuard(const std::vector<std::string>& extra) {
  names_.push_back("localhost");
  char buf[256] = {};
  // One byte is held back so that the buffer stays zero-terminated even if the name is cut short.
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') {
    std::string own = Name(buf);
    names_.push_back(own);
    names_.push_back(own + ".local");
  }
  for (const auto& name : extra) names_.push_back(Name(name));
}

std::string HostGuard::Name(std::string_view hostField) {
  std::string_view host = hostField;
  // Brackets are handled first because an IPv6 literal has colons of its own: "[::1]:8080" becomes
  // "[::1]", and "Box.:80" becomes "box".
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool HostGuard::Allows(std::string_view hostField) const {
  std::string name = Name(hostField);
  if (name.empty()) return true;
  unsigned char addr[16];
  if (name.front() == '[' && name.back() == ']') {
    return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), addr) == 1;
  }
  if (::inet_pton(AF_INET, name.c_str(), addr) == 1) return true;
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace web
