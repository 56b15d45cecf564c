// The fan-out of stream messages to open event streams. A message is the
// envelope {"type": ..., "data": ...}, encoded once and shared by every
// subscriber's queue; a full queue misses the message, nothing waits, and
// the subscriber remembers it so its stream can catch up with a whole state
// document. A queue is full at 64 messages or at 2 MiB, whichever comes first.
//
// Thread-safety: mu_ guards the subscriber table. send offers to the queues
// while holding it and unsubscribe closes a queue while holding it, so no
// message is offered to a closed queue; offers never block. The job record
// goes out alone and inside every state document; the order lock, taken
// before anything else, keeps those messages in the order they were read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
// A message framed as every stream writes it.
Encoded frameMessage(std::string_view type, std::string_view dataJson);

inline constexpr std::size_t kStreamQueue = 64;
// Of those, the last slots only job and toast messages may take: a burst of
// log lines and state documents cannot crowd out the job's records and
// notices, which a page cannot get back (a state document can be, by the
// catch-up).
inline constexpr std::size_t kStreamQueueReserved = 16;
// What one stream may hold queued. The count alone would let a stalled
// stream keep 64 of the largest state documents (about 240 KB each with
// every name at its 200-character limit, 15 MB in all); 2 MiB still holds
// 64 ordinary ones (26 KB each) and eight of the largest. An empty queue
// takes any message, so a state document grown past the bound by names
// from the settings file still reaches every stream.
inline constexpr std::size_t kStreamQueueBytes = 2 << 20;

class hub {
 public:
  using Queue = util::Channel<Encoded>;

  // One stream's queue, bounded in messages and in bytes.
  class Subscriber {
   public:
    // What the stream writes next, waiting up to timeout or until stop is
    // requested; nullopt if nothing came. The first queued message comes with
    // every message behind it, so a stream that fell behind catches up in one
    // write; when the queue overflowed since the last call, catchUp's whole
    // state, taken after the mark is cleared, follows them: it holds every
    // state and job change the stream missed.
    std::optional<std::string> nextWrite(std::chrono::nanoseconds timeout, std::stop_token stop,
                                         const std::function<std::string()>& catchUp);
    explicit Subscriber(std::shared_ptr<std::mutex> order) : order_(std::move(order)) {}
    bool closed() const { return queue_.Closed(); }
    std::size_t bytes() const { return bytes_; }

   private:
    friend class hub;
    bool offer(const Encoded& event, bool reserved);
    void taken(const Encoded& event) { bytes_ -= event->size(); }
    void takeQueued(std::string& out);
    const std::shared_ptr<std::mutex> order_;  // the hub's order lock
    Queue queue_{kStreamQueue};
    std::atomic<std::size_t> bytes_{0};  // of the queued messages
    std::atomic<bool> missed_{false};
  };

  // A new subscriber and its unsubscribe operation (harmless twice; may
  // outlive the hub).
  std::pair<std::shared_ptr<Subscriber>, std::function<void()>> subscribe();
  // Offers the framed message to every subscriber; reserved: it may take
  // the reserved slots.
  void send(Encoded event, bool reserved = false);
  // Job and toast messages are reserved ones.
  void send(std::string_view type, std::string_view dataJson);
  // Offers what read builds from the job slot (a "job" message or a whole
  // state). Such messages reach every stream in the order they were read, so
  // a page never gets an older job record after a newer one.
  void sendInOrder(const std::function<Encoded()>& read, bool reserved);
  std::size_t count() const;

 private:
  struct Table {
    std::mutex mu;
    int next = 0;                                     // guarded by mu
    std::map<int, std::shared_ptr<Subscriber>> subs;  // guarded by mu
  };
  // Shared with the unsubscribe operations, which may run after the hub is gone.
  std::shared_ptr<Table> t_ = std::make_shared<Table>();
  const std::shared_ptr<std::mutex> order_ = std::make_shared<std::mutex>();
};

}  // namespace web
