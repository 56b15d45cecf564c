// The single job slot: admits one long operation at a time, holds its
// progress record, carries the user's cancel request to it and keeps the
// record of the last job after it ended.
//
// Thread-safety: every operation takes mu_ for its whole run and calls
// nothing else while holding it; readers get copies of the record.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace web {

// The progress record of the current or last job.
struct JobState {
  int ID = 0;
  std::string Kind;
  std::string Title;
  int Total = 0;
  int Done = 0;
  bool Running = false;
  std::string Message;
  std::string Error;  // left out of JSON when empty
  int Ok = 0;
  int Failed = 0;
  int Unstable = 0;
  int Retried = 0;
  // Time the job's steps have spent on the controller so far, and while it
  // runs the time its remaining steps will take at the pace measured.
  std::int64_t BusMs = 0;
  std::optional<std::int64_t> LeftMs = std::nullopt;  // left out of JSON when unknown
  std::optional<int> Unit = std::nullopt;   // the unit the job shows the installer now; left out of JSON when none
  std::optional<int> Input = std::nullopt;  // the input the job asks the installer to press; left out of JSON when none
  // What the job asks the installer now ("lit", "sure", "name") and the
  // number its answer names at the prompt desk, kept once it is answered,
  // so a reader can tell an older record from a newer; left out of JSON when none.
  std::string Ask = {};
  std::optional<int> Item = std::nullopt;
  // The job's closing table, its heading first; left out of JSON when empty.
  std::vector<std::vector<std::string>> Table = {};

  bool operator==(const JobState&) const = default;
};

void writeJobState(util::JsonWriter& w, const JobState& job);

inline constexpr const char* kJobBusy = "уже выполняется другая операция — дождитесь её окончания или отмените";

class jobs {
 public:
  struct Started {
    JobState state;
    std::stop_token cancel;  // raised by stop
  };

  // Takes the slot for a new job, or says why not.
  util::Result<Started> start(const std::string& kind, const std::string& title, int total);
  // Ends the job: the record keeps its message and error, the slot frees.
  void finish(const std::string& message, const std::string& error);
  // Copy of the current or last record; none before the first job.
  std::optional<JobState> snapshot() const;
  // Whether a job holds the slot now.
  bool running() const;
  // Asks the running job to end; false when no job runs.
  bool stop();
  void progress(int done, const std::string& message);
  void meter(std::int64_t busMs, std::optional<std::int64_t> leftMs);
  // The unit the job shows the installer now; none: no unit.
  void show(std::optional<int> unit);
  // The input whose switch the job asks the installer to press now; none: no input.
  void showInput(std::optional<int> input);
  // What the job asks the installer now (empty: nothing), and the item of the last prompt.
  void ask(std::string what, std::optional<int> item);
  // The table the job ends with, heading row first.
  void table(std::vector<std::vector<std::string>> rows);
  void markUnstable();
  void markRetried();
  void tally(bool success);

 private:
  mutable std::mutex mu_;
  int seq_ = 0;                    // guarded by mu_
  std::optional<JobState> state_;  // guarded by mu_
  std::stop_source cancel_;        // guarded by mu_
  bool running_ = false;           // guarded by mu_
};

}  // namespace web
