/*
 * Builds the controller's host and port address, empty when either is unset.
 */
#include "store/store.h"
#include "util/net_addr.h"

namespace store {

std::string Controller::Addr() const {
  if (Host.empty() || Port == 0) return "";
  return util::JoinHostPort(Host, Port);
}

}  // namespace store
