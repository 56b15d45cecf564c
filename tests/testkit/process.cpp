/*
 * Forks and executes a program with its standard output and error on two pipes, and gathers both
 * into one ProcessResult. No thread reads the pipes: drain does, and it runs only inside
 * WaitForOutput and Wait. A caller that does neither sees no new output, and a talkative child can
 * block on a full pipe.
 */
#include "testkit/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testkit {

std::string BinaryPath(const std::string& name) {
  const char* dir = std::getenv("RUX_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; 127 is what a shell reports for a command it cannot run.
    _exit(127);
  }
  // The parent must drop its write ends, or the pipes would never report end of file once the
  // child is gone.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(outFd_);
  close(errFd_);
}

// Reads at most 4096 bytes per stream and returns as soon as either has something, so callers
// loop.
void ChildProcess::drain(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (result_.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    drain(20);
  }
  return true;
}

void ChildProcess::Signal(int sig) { kill(pid_, sig); }

ProcessResult ChildProcess::Wait(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (!exited_) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      result_.status = -1;
      return result_;
    }
    // Reading while waiting keeps the child from blocking on a full pipe and never exiting.
    drain(20);
  }
  // Collect what the child wrote before it ended.
  for (int i = 0; i < 50; ++i) {
    // A round that adds nothing means the pipes are empty. The bound of 50 rounds allows up to
    // 204800 bytes per stream.
    std::size_t before = result_.out.size() + result_.err.size();
    drain(0);
    if (result_.out.size() + result_.err.size() == before) break;
  }
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result_;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ChildProcess child(argv);
  return child.Wait(timeout);
}

}  // namespace testkit
