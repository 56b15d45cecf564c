// The fan-out of stream messages to open event streams. A message is the
// envelope {"type": ..., "data": ...}, encoded once and shared by every
// subscriber's queue; a full queue misses the message, nothing waits.
//
// Thread-safety: mu_ guards the subscriber table. send offers to the queues
// while holding it and unsubscribe closes a queue while holding it, so no
// message is offered to a closed queue; offers never block.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/channel.h"

namespace web {

// One message as a stream writes it: "data: <json>\n\n".
using Encoded = std::shared_ptr<const std::string>;

// The envelope around already encoded data.
std::string encodeMessage(std::string_view type, std::string_view dataJson);
// The event-stream framing of one encoded message.
std::string sseEvent(std::string_view messageJson);

inline constexpr std::size_t kStreamQueue = 64;

class hub {
 public:
  using Queue = util::Channel<Encoded>;

  // A new subscriber's queue and its unsubscribe operation (harmless twice;
  // may outlive the hub).
  std::pair<std::shared_ptr<Queue>, std::function<void()>> subscribe();
  // Offers the framed message to every subscriber.
  void send(Encoded event);
  void send(std::string_view type, std::string_view dataJson);
  std::size_t count() const;

 private:
  struct table {
    std::mutex mu;
    int next = 0;                                // guarded by mu
    std::map<int, std::shared_ptr<Queue>> subs;  // guarded by mu
  };
  // Shared with the unsubscribe operations, which may run after the hub is gone.
  std::shared_ptr<table> t_ = std::make_shared<table>();
};

}  // namespace web
