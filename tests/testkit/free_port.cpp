#include "testkit/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testkit {
namespace {

// The lowest port the kernel hands out as the local end of an outgoing
// connection or of a bind to port 0.
int lowestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  range >> low;
  return low;
}

bool bindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Below the ephemeral range: a port the kernel gave out and took back can be
// the source port of the next of the many loopback connections the tests
// make, before the child process binds it.
int FreePort() {
  const int high = lowestEphemeralPort() - 1;
  const int low = std::max(1024, high - 20000);
  thread_local std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> port(low, high);
  for (int tries = 0; tries < 1000; ++tries) {
    if (int p = port(pick); bindable(p)) return p;
  }
  throw std::runtime_error("no free port");
}

}  // namespace testkit
