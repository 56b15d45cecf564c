// While it lives, files this process writes stop growing at a few bytes, as
// on a full disk: a write past the limit fails with EFBIG instead of the
// signal ending the process. The limit holds for every thread.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testkit {

class SmallFileSizeLimit {
 public:
  SmallFileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = 16;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~SmallFileSizeLimit() {
    Lift();
    std::signal(SIGXFSZ, oldSignal_);
  }
  SmallFileSizeLimit(const SmallFileSizeLimit&) = delete;
  SmallFileSizeLimit& operator=(const SmallFileSizeLimit&) = delete;

  // Whether the limit took hold.
  bool Set() const { return set_; }
  // Files may grow again; the signal stays ignored until the end.
  void Lift() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
  bool set_ = false;
};

}  // namespace testkit
