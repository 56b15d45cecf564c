// Who a request comes from, as the per-client limits count it. A proxy on
// this machine (a loopback peer) is trusted to name its client in the last
// entry of X-Forwarded-For; from anywhere else the header is ignored.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace web {

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool LoopbackAddress(std::string_view address);

// The client's address: the peer's, or what a proxy on this machine forwarded.
std::string ClientAddress(std::string_view peer, std::string_view forwardedFor);

// The key of one client's connections: an IPv4-mapped IPv6 address as its
// IPv4 address, any address in its canonical text; other text as it is.
std::string ClientKey(std::string_view address);

// The network whose login guesses share one budget: an IPv4 address alone
// (an IPv4-mapped one as its IPv4 address), an IPv6 address with the other
// addresses of its /64, as one host or one home network holds a whole /64.
std::string GuessingNetwork(std::string_view address);

}  // namespace web
