// The local IPv4 addresses a discovery scan probes from, with the directed
// broadcast address of each one's network, and the network arithmetic the
// scan needs (directed broadcast, membership).
//
// Targets reads the interfaces of the calling thread's network namespace;
// everything else here is a pure function. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace discover {

using IPv4 = std::array<std::uint8_t, 4>;

// "192.0.2.1"
std::string Dotted(const IPv4& ip);

// One local IPv4 address to probe from.
struct Target {
  std::string Iface;               // interface name as the system reports it
  IPv4 LocalIP{};                  // the interface's address
  std::optional<IPv4> Broadcast;   // directed broadcast of its network, absent for /31, /32 and odd masks
  std::vector<std::uint8_t> Mask;  // as the system reports it, 4 or 16 bytes

  // Broadcast as dotted text, or 255.255.255.255 when there is none.
  std::string BroadcastString() const;
  // Whether ip lies in this address's network.
  bool Contains(const IPv4& ip) const;
};

// The addresses of every interface that is up and not a loopback one, in
// the system's order; with a filter, of the interface whose name equals it
// without regard to letter case. An error when none is found.
util::Result<std::vector<Target>> Targets(std::string_view filter);

// One interface as the system lists it; Targets reads these.
struct NetInterface {
  struct Address {
    std::vector<std::uint8_t> IP;    // 4 bytes, or 16 for IPv6
    std::vector<std::uint8_t> Mask;  // the same length as the system gives it
  };
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  std::vector<Address> Addresses;  // only entries that carry a mask
};

// Targets over a given interface list (the part of Targets without the system).
util::Result<std::vector<Target>> TargetsFrom(const std::vector<NetInterface>& interfaces, std::string_view filter);

// The address's 4-byte form: itself, or the IPv4 address an IPv4-mapped
// IPv6 address holds; nothing for other lengths and other IPv6 addresses.
std::optional<IPv4> Ipv4Form(std::span<const std::uint8_t> ip);

// Byte i of the result is address byte i OR the complement of mask byte i;
// of a 16-byte mask its last 4 bytes count. Nothing for a non-IPv4 address
// or a mask of another length.
std::optional<IPv4> broadcastOf(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> mask);

}  // namespace discover
