// Starting the project's executables from tests: run to completion with
// captured output, or keep running while the test talks to them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testkit {

// Path of a built executable (rux-dali, rux-dali-sim) from RUX_BIN_DIR.
std::string BinaryPath(const std::string& name);

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed by a signal or timed out
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments and waits at most timeout (then kills it).
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A running child whose standard output and error are collected in the background.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits until the collected standard output contains text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Standard output collected so far.
  const std::string& Output() const { return result_.out; }
  void Signal(int sig);
  // Waits for the exit and returns the result with all output.
  ProcessResult Wait(std::chrono::milliseconds deadline = std::chrono::seconds(15));

 private:
  void drain(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  ProcessResult result_;
  bool exited_ = false;
};

}  // namespace testkit
