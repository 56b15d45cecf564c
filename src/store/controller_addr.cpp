#include <fmt/format.h>

#include "store/store.h"

namespace store {

// An IPv6 host goes into brackets, or its colons would run into the port's.
std::string Controller::Addr() const {
  if (Host.empty() || Port == 0) return "";
  bool bracketed = Host.front() == '[' && Host.back() == ']';
  if (Host.find(':') != std::string::npos && !bracketed) return fmt::format("[{}]:{}", Host, Port);
  return fmt::format("{}:{}", Host, Port);
}

}  // namespace store
