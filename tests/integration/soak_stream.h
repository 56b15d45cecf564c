// An event-stream client for long runs: files the job records in a book
// shared by all streams and keeps only a count of the other messages, so
// hours of log traffic cost no memory.
//
// Thread-safety: the accessors may be called from any thread while the
// reader thread runs; the destructor closes the socket and joins it.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "soak_ledger.h"
#include "testkit/event_stream.h"

namespace soaktest {

class EventStream {
 public:
  // book must outlive the stream.
  EventStream(int port, JobBook& book)
      : book_(book), reader_(port, {}, [this](std::string_view json) { take(json); }) {}

  // The service ended the stream (or the connection broke).
  bool Ended() const { return reader_.Ended(); }
  int Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // The data of the last "job" message; null before the first.
  nlohmann::json LastJob() const {
    std::lock_guard lock(mu_);
    return lastJob_;
  }

 private:
  // On the reader thread.
  void take(std::string_view json) {
    nlohmann::json job;
    if (json.starts_with(R"({"type":"job")")) {
      auto message = nlohmann::json::parse(json, nullptr, false);
      if (!message.is_discarded()) job = std::move(message["data"]);
    }
    if (!job.is_null()) book_.Add(job);
    std::lock_guard lock(mu_);
    ++messages_;
    if (!job.is_null()) lastJob_ = std::move(job);
  }

  JobBook& book_;
  mutable std::mutex mu_;
  int messages_ = 0;        // guarded by mu_
  nlohmann::json lastJob_;  // guarded by mu_
  // Last: its thread calls take, which uses everything above.
  testkit::EventStreamReader reader_;
};

}  // namespace soaktest
