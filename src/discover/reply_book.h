// The replies of one scan, one record per answering address: the first
// reply from an address wins, except that a controller's JSON reply
// supersedes an earlier one without it, never the reverse. The book is
// bounded: past kMaxDevices addresses, replies from further addresses are
// left out; each record is bounded by ReadReply, so the book holds a few
// MiB at most whatever answers.
//
// A policy without I/O; one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discover/device.h"

namespace discover {

inline constexpr std::size_t kMaxDevices = 1024;

// Dotted IPv4 texts in numeric order (192.0.2.9 before 192.0.2.10); any
// other text byte by byte.
bool ipLess(std::string_view a, std::string_view b);

class ReplyBook {
 public:
  enum class Outcome {
    New,           // the address's first reply, stored
    Replaced,      // a JSON reply took the place of one without
    Kept,          // the address already had its record
    FirstLeftOut,  // the book is full: the first reply left out
    LeftOut,       // the book is full: another one left out
  };

  // Files the record under its IP.
  Outcome Offer(Device device);
  std::size_t Devices() const { return byIP_.size(); }
  // The records ordered by ipLess of their IP; the book is left empty.
  std::vector<Device> TakeSorted();

 private:
  std::unordered_map<std::string, Device> byIP_;
  bool leftOut_ = false;
};

}  // namespace discover
