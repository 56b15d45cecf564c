/*
 * Keeps one job record behind a mutex. start takes the slot and replaces the record, the reporting
 * methods update it, and finish frees the slot but leaves the record for snapshot. Reporting does
 * nothing before the first job; it checks for a record, not for a running job, so a job should
 * report before it calls finish.
 */
#include "web/state/jobs.h"

namespace web {

void writeJobState(util::JsonWriter& w, const JobState& job) {
  w.BeginObject();
  w.Key("id").Int(job.ID);
  w.Key("kind").String(job.Kind);
  w.Key("title").String(job.Title);
  w.Key("total").Int(job.Total);
  w.Key("done").Int(job.Done);
  w.Key("running").Bool(job.Running);
  w.Key("message").String(job.Message);
  // Text is left out when empty, but the optional numbers below are tested for presence, so unit 0
  // is still written.
  if (!job.Error.empty()) w.Key("error").String(job.Error);
  w.Key("ok").Int(job.Ok);
  w.Key("failed").Int(job.Failed);
  w.Key("unstable").Int(job.Unstable);
  w.Key("retried").Int(job.Retried);
  w.Key("bus_ms").Int(job.BusMs);
  if (job.LeftMs) w.Key("left_ms").Int(*job.LeftMs);
  if (job.Unit) w.Key("unit").Int(*job.Unit);
  if (job.Input) w.Key("input").Int(*job.Input);
  if (!job.Ask.empty()) w.Key("ask").String(job.Ask);
  if (job.Item) w.Key("item").Int(*job.Item);
  if (!job.Table.empty()) {
    w.Key("table").BeginArray();
    for (const auto& row : job.Table) {
      w.BeginArray();
      for (const auto& cell : row) w.String(cell);
      w.EndArray();
    }
    w.EndArray();
  }
  w.EndObject();
}

util::Result<jobs::Started> jobs::start(const std::string& kind, const std::string& title, int total) {
  std::lock_guard lock(mu_);
  if (running_) return util::Fail(kJobBusy);
  // Advanced after the busy check, so a refused start uses up no number; the first job gets 1.
  ++seq_;
  state_ = JobState{};
  state_->ID = seq_;
  state_->Kind = kind;
  state_->Title = title;
  state_->Total = total;
  state_->Running = true;
  // A stop source stays stopped once requested, so without a new one the job after a cancelled one
  // would start already cancelled.
  cancel_ = std::stop_source();
  running_ = true;
  return Started{*state_, cancel_.get_token()};
}

void jobs::finish(const std::string& message, const std::string& error) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  state_->Running = false;
  // What describes the moment is cleared; the counters, the bus time and the table stay as the
  // job's result.
  state_->LeftMs.reset();
  state_->Unit.reset();  // an ended job shows nothing
  state_->Input.reset();
  state_->Ask.clear();
  state_->Item.reset();
  state_->Message = message;
  state_->Error = error;
  running_ = false;
}

std::optional<JobState> jobs::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool jobs::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool jobs::stop() {
  std::lock_guard lock(mu_);
  if (!running_) return false;
  // This only raises the token. The slot stays taken until the job calls finish, so start keeps
  // refusing until then.
  cancel_.request_stop();  // a no-op once raised
  return true;
}

void jobs::progress(int done, const std::string& message) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  // Replaces the count instead of adding: 3 and then 5 leaves 5.
  state_->Done = done;
  state_->Message = message;
}

void jobs::meter(std::int64_t busMs, std::optional<std::int64_t> leftMs) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  state_->BusMs = busMs;
  state_->LeftMs = leftMs;
}

void jobs::show(std::optional<int> unit) {
  std::lock_guard lock(mu_);
  if (state_) state_->Unit = unit;
}

void jobs::ask(std::string what, std::optional<int> item) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  // An empty text with an item ends the question but keeps the item's number in the record.
  state_->Ask = std::move(what);
  state_->Item = item;
}

void jobs::showInput(std::optional<int> input) {
  std::lock_guard lock(mu_);
  if (state_) state_->Input = input;
}

void jobs::table(std::vector<std::vector<std::string>> rows) {
  std::lock_guard lock(mu_);
  if (state_) state_->Table = std::move(rows);
}

void jobs::markUnstable() {
  std::lock_guard lock(mu_);
  if (state_) ++state_->Unstable;
}

void jobs::markRetried() {
  std::lock_guard lock(mu_);
  if (state_) ++state_->Retried;
}

void jobs::tally(bool success) {
  std::lock_guard lock(mu_);
  if (!state_) return;
  // The conditional yields the counter itself, not a copy, so the increment lands in the record.
  ++(success ? state_->Ok : state_->Failed);
}

}  // namespace web
