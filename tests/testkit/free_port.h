// A TCP port on 127.0.0.1 that was free a moment ago, for starting an
// executable that takes its listen address on the command line.
#pragma once

namespace testkit {

int FreePort();

}  // namespace testkit
