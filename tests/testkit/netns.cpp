/*
 * Makes, configures and removes network namespaces by running iproute2's ip as a child process;
 * only joining one is done directly, with setns. runIp reports failure as non-empty text, which
 * the callers turn into an exception or a reason, or drop while cleaning up. Names have the form
 * rux-PID-NUMBER-TAG, and the process id in them lets a later run recognise namespaces whose maker
 * has died. NetNamespacesUnavailable does that cleanup once per process, before it tries a
 * namespace of its own.
 */
#include "testkit/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testkit/process.h"

namespace testkit {
namespace {

// iproute2's ip, wherever the system keeps it; empty when there is none.
const std::string& ipPath() {
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (::access(p, X_OK) == 0) return std::string(p);
    }
    return std::string();
  }();
  return path;
}

// Runs ip with args; the error output when it fails, else empty.
std::string runIp(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ipPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProcess(argv);
  if (r.status == 0) return {};
  std::string cmd = "ip";
  for (const auto& a : args) cmd += " " + a;
  // Never empty, since callers take empty text as success: a silent failure with status 1 gives
  // "ip netns add x: exit status 1".
  return cmd + ": " + (r.err.empty() ? "exit status " + std::to_string(r.status) : r.err);
}

// Namespaces left by test processes that died before their cleanup ran.
void removeOrphans() {
  std::error_code ec;
  // With ec given, a missing directory yields an end iterator, so the loop does nothing instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("rux-")) continue;
    // atol stops at the first character that is no digit: "rux-4711-0-probe" gives 4711, and a
    // name without a number gives 0.
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + 4));
    // Signal 0 only asks whether the process exists. Other errors, such as EPERM, mean that it
    // does, so its namespace must stay.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) (void)runIp({"netns", "del", name});
  }
}

std::string uniqueName(std::string_view tag) {
  static std::atomic<int> next{0};
  return "rux-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + "-" + std::string(tag);
}

}  // namespace

std::string NetNamespacesUnavailable() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "making network namespaces needs root";
    if (ipPath().empty()) return "no ip command (iproute2) to make network namespaces";
    removeOrphans();
    const std::string name = uniqueName("probe");
    if (std::string err = runIp({"netns", "add", name}); !err.empty()) return "cannot make a network namespace: " + err;
    (void)runIp({"netns", "del", name});
    return {};
  }();
  return why;
}

NetNamespace::NetNamespace(std::string_view tag) : name_(uniqueName(tag)) {
  if (std::string err = runIp({"netns", "add", name_}); !err.empty()) throw std::runtime_error(err);
  // The destructor does not run when a constructor throws, so the namespace just made has to be
  // deleted here.
  try {
    Ip({"link", "set", "lo", "up"});
  } catch (...) {
    (void)runIp({"netns", "del", name_});
    throw;
  }
}

NetNamespace::~NetNamespace() { (void)runIp({"netns", "del", name_}); }

void NetNamespace::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  if (std::string err = runIp(all); !err.empty()) throw std::runtime_error(err);
}

void NetNamespace::AddAddresses(const std::string& dev, const std::vector<std::string>& addresses) const {
  const std::string batch = "/tmp/" + name_ + "-addresses";
  {
    // The inner scope closes the file, and so flushes it, before ip reads it.
    std::ofstream out(batch);
    for (const auto& a : addresses) out << "addr add " << a << " dev " << dev << "\n";
  }
  std::string err = runIp({"-n", name_, "-batch", batch});
  std::filesystem::remove(batch);
  if (!err.empty()) throw std::runtime_error(err);
}

// setns moves only the calling thread, which is why Run calls this on a thread that ends with the
// function it runs.
void NetNamespace::enter() const {
  const std::string path = "/run/netns/" + name_;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  int rc = ::setns(fd, CLONE_NEWNET);
  // Saved at once, because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) throw std::runtime_error("setns " + name_ + ": " + std::strerror(err));
}

void LinkVeth(const NetNamespace& a, const std::string& ifA, const std::string& addrA, const NetNamespace& b,
              const std::string& ifB, const std::string& addrB) {
  // The peer end is created directly inside b, so both namespaces must exist already.
  a.Ip({"link", "add", ifA, "type", "veth", "peer", "name", ifB, "netns", b.Name()});
  a.Ip({"addr", "add", addrA, "dev", ifA});
  b.Ip({"addr", "add", addrB, "dev", ifB});
  a.Ip({"link", "set", ifA, "up"});
  b.Ip({"link", "set", ifB, "up"});
}

}  // namespace testkit
