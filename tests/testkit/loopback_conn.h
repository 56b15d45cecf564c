// A TCP connection to a loopback port from a chosen loopback source
// address (127.0.0.1, 127.0.0.2, …), so one machine plays several peers.
#pragma once

namespace testkit {

// The connected socket, or -1 when binding or connecting failed.
int ConnectFrom(int port, const char* from);
// A connection from 127.0.0.1, as a test's one client makes it.
inline int ConnectLoopback(int port) { return ConnectFrom(port, "127.0.0.1"); }

}  // namespace testkit
