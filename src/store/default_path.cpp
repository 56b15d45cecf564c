#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "store/store.h"

namespace store {
namespace {

// XDG_CONFIG_HOME when absolute, else HOME/.config; empty when neither
// gives a usable directory.
std::string userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return xdg[0] == '/' ? xdg : "";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config";
  return "";
}

}  // namespace

std::string DefaultPath() {
  if (::geteuid() == 0) return "/etc/rux-dali/config.json";
  std::string dir = userConfigDir();
  if (!dir.empty()) return (std::filesystem::path(dir) / "rux-dali" / "config.json").lexically_normal().string();
  return "rux-dali.json";
}

}  // namespace store
