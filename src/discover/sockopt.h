// The UDP sockets of a discovery scan: IPv4, SO_BROADCAST and SO_REUSEADDR
// set before binding, bound to one local address.
//
// Thread-safety: a UdpSocket is used by one thread at a time; the functions
// keep nothing past the call.
#pragma once

#include <string_view>

#include "util/error.h"

namespace discover {

// Owns one socket descriptor and closes it at the end; movable.
class UdpSocket {
 public:
  explicit UdpSocket(int fd) : fd_(fd) {}
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  int Fd() const { return fd_; }
  // The local port the socket got (the system's choice when 0 was asked).
  int Port() const;

 private:
  int fd_;
};

// A UDP socket bound to the dotted IPv4 address and the port; with fallback
// and a port other than 0, a port of the system's choice when that port
// cannot be had. The error of the last attempt when none succeeds.
util::Result<UdpSocket> listenOn(std::string_view ip, int port, bool fallback);

// Run on every new socket before it is bound: SO_BROADCAST, whose failure
// is returned, then SO_REUSEADDR, whose failure is ignored.
util::Status setSockOpts(int fd);

}  // namespace discover
