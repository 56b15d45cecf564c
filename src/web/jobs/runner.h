// The job runner: the one place that runs a long operation in the job slot.
// A job describes itself as a JobPlan (kind, title, its steps and its texts)
// and hands it to runJob, which
//  - takes the slot (the busy text is the refusal) and writes the start line;
//  - on a task of its own, before each step looks at the cancel request and
//    at the process stop, and ends with the job's cancel text when raised;
//  - reports progress, sends the job record and marks the state dirty at
//    the job's rhythm; the record carries the time the steps spent on the
//    controller and, from their pace, the time the rest will take;
//  - counts each step's outcome and, after a failed controller operation,
//    ends the job with kLinkLost when the link is down;
//  - keeps the job on the controller it started on: its requests are pinned
//    to that link address, and once the link is pointed elsewhere the job
//    ends with kLinkLost before its next step (or in place of the error of
//    the step under way);
//  - ends a job that ran through with its closing message and log line;
//  - on every exit of its steps lets the job put back what it changed for
//    its own time (restore) before the job ends;
//  - on every exit sends the final job record, marks the state dirty and,
//    for jobs that keep results in the settings, saves them.
// A step may itself end the job with an error text (StepEnd::stop).
//
// Thread-safety: a plan is moved into the job's task; its functions run on
// that task only, one after the other.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"
#include "web/jobs/tools.h"
#include "web/state/jobs.h"

namespace web {

inline constexpr const char* kLinkLost = "соединение с контроллером потеряно";
// What a job that reads the units says when the bus is down.
std::string busDownText();

// How one step ended, as the runner counts it.
struct StepEnd {
  enum class Count { None, Ok, Failed };
  Count count = Count::Ok;
  bool checkLink = false;  // a controller operation failed: the job ends when the link is down
  std::string stopError;   // not empty: the job ends now with this error text

  static StepEnd ok() { return {}; }
  // Counted as failed; the link is not looked at (the controller answered).
  static StepEnd failed() { return {Count::Failed, false, {}}; }
  // Counted as failed, and the job ends when the link is down.
  static StepEnd failedCheckLink() { return {Count::Failed, true, {}}; }
  // Neither counted nor looked at.
  static StepEnd uncounted() { return {Count::None, false, {}}; }
  // The job ends now, this step uncounted.
  static StepEnd stop(std::string error) { return {Count::None, false, std::move(error)}; }
};

struct JobStep {
  std::string text;  // the progress message of this step
  // Talks to the controller and updates the model and the store. ends is
  // raised by a cancel (where the plan watches it) and by the process stop,
  // so a step that waits for something ends its wait at once.
  std::function<StepEnd(std::stop_token ends)> run;
  // The bus commands the step sends, and its kind: a query nothing answers
  // takes another time than one a lamp answers. The time left is paced per
  // command of each kind, so lighter steps still to come are not taken at
  // the pace of heavier ones done.
  int cost = 1;
  std::string pace{};
};

// The bus time spent on the steps of one kind so far, and their cost.
struct PaceSoFar {
  std::chrono::steady_clock::duration onBus{};
  int cost = 0;
};

// The time the steps from next on will take: each at the time per command of
// its kind so far, else of all steps so far; plus the pause after each.
std::chrono::milliseconds timeLeft(const std::vector<JobStep>& steps, std::size_t next,
                                   const std::map<std::string, PaceSoFar>& kinds, std::chrono::milliseconds pause);

// What a job that ran through says at its end; then runs after the slot is
// free and before the final job record is sent.
struct JobEnd {
  std::string message;
  std::string log;  // info line; empty: none
  std::function<void()> then;
};

struct JobPlan {
  // The link address of the controller the job works on; empty: the link's
  // address when the job is started. A job that files results under the
  // controller's key sets it to the key it read.
  std::string link;
  std::string kind;
  std::string title;
  std::string startLog;        // info line once the slot is taken; empty: none
  std::vector<JobStep> steps;  // the job's total is their number
  // false: progress (i, text) and the job record before step i.
  // true: progress (i + 1, text) after step i, the job record when pushAfter(i) holds (always when empty).
  bool progressAfter = false;
  std::function<bool(int step)> pushAfter;
  // The state is marked dirty after step i when dirtyAfter(i) holds (always when empty).
  std::function<bool(int step)> dirtyAfter;
  std::chrono::milliseconds pause{0};                 // after each step, the last one too
  bool watchCancel = true;                            // false: only the process stop ends the job early
  bool metered = true;                                // false: the steps wait on the user, no bus time or time left
  std::function<std::string(int step)> cancelText;    // the message when cancelled before step
  std::string cancelLog;                              // info line after a cancel; empty: none
  std::function<JobEnd(const JobState& record)> end;  // from the record after the last step
  // Runs once the steps are over, however they ended (ran through, cancelled,
  // stopped by a step or by a lost link), before the job ends: puts back what
  // the job changed for its time. ends as for a step. A text it returns is
  // added to the job's error.
  std::function<std::string(std::stop_token ends)> restore;
  bool save = false;  // the final step saves the settings
};

// Takes the job slot for the plan and runs it on a task of the tools'; the
// slot's refusal otherwise.
util::Status runJob(const JobTools& tools, JobPlan plan);

}  // namespace web
