// Whether a system error number says a non-blocking call would have had to
// wait: EAGAIN, and EWOULDBLOCK where a system gives it a number of its own.
// Pure function; safe from any thread.
#pragma once

#include <cerrno>

namespace util {

inline bool WouldBlock(int err) {
#if EAGAIN == EWOULDBLOCK
  return err == EAGAIN;
#else
  return err == EAGAIN || err == EWOULDBLOCK;
#endif
}

}  // namespace util
