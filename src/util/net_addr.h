// Network addresses written as text ("host:port", "[v6]:port", ":port") and
// the port a socket got. One set of rules for every address the system
// reads, from the command line, the settings file or an HTTP header:
//
// - host, colon, decimal port; a host that holds a colon (IPv6) must stand
//   in square brackets, so "fe80::1:1824" is refused rather than split at
//   a guess;
// - the host may be empty (":8912", every address to a listener); callers
//   that need a host say so;
// - a port is never filled in here: an address without one is refused,
//   and a caller whose format has a default port applies it before;
// - no spaces, tabs or line breaks anywhere; text typed by a person is
//   trimmed first;
// - the port is a decimal number (an optional sign, digits) within
//   1..65535, or 0..65535 where 0 asks a listener for any free port.
//
// Pure functions apart from BoundPort; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

struct HostPort {
  std::string host;  // without the brackets; may be empty
  int port = 0;
  bool operator==(const HostPort&) const = default;
};

// The host and port texts; errors read "адрес <addr>: <why>".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr);

// The port number of a port text, at least lowest (0 or 1).
std::optional<int> ParsePort(std::string_view text, int lowest = 1);

// SplitHostPort and ParsePort at once; a bad port reads
// "неверный порт в адресе \"<addr>\"".
Result<HostPort> ParseHostPort(std::string_view addr, int lowestPort = 1);

// True for an IPv4 or IPv6 address (an IPv6 one may carry a %zone) and for a
// host name: letters, digits and hyphens in dot-separated labels of 1 to 63
// characters, no label starting or ending with a hyphen, at most 253 in all
// with one trailing dot allowed, and a last label that is not all digits (it
// would pass for a malformed address). Nothing is looked up.
bool ValidHost(std::string_view host);

// "host:port", with brackets around a host that holds a colon and has none.
std::string JoinHostPort(std::string_view host, int port);

// The local port of a bound socket, 0 when it cannot be read.
int BoundPort(int fd);

}  // namespace util
