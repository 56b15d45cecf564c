// Internal to the store: the few file operations behind Open, Save and
// Reload, and the directory lock every writer of the settings takes.
// Failures carry the operating system's text for the error number; callers
// wrap them in their own messages. Safe from any thread for distinct paths.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace store::detail {

// The whole file, or nullopt when it does not exist.
util::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// Creates dir and any missing parents with mode 0755; an existing directory is fine.
util::Status MakeDirs(const std::string& dir);

// The file a path names once every symbolic link is followed; the end of
// the chain need not exist yet. A chain longer than the system allows is an error.
util::Result<std::string> FollowLinks(const std::string& path);

// The directory that holds path; "." for a bare file name.
std::string DirOf(const std::string& path);

// Who is to own a file and with which permission bits (none: as created,
// under the process's umask).
struct FileOwnership {
  uid_t uid = 0;
  gid_t gid = 0;
  std::optional<mode_t> mode;
};

// Ownership of an existing regular file; nullopt when there is none to keep.
std::optional<FileOwnership> OwnershipOf(const std::string& path);

// The owner of a new file in dir: the directory's owner and group, so a
// file the superuser creates for the service belongs to the service's
// user; nullopt when dir cannot be looked at.
std::optional<FileOwnership> NewFileOwnershipIn(const std::string& dir);

// Removes what interrupted saves of target left behind: its temporary
// files, whatever process made them. Only under the target's DirLock.
void RemoveLeftoverTemp(const std::string& target);

// A temporary file beside target under a name of its own (no two writers
// share one), made with O_EXCL and mode 0600; removed when this goes out of
// scope unless it was renamed into place.
class TempFile {
 public:
  // Creates the file (a symbolic link is never followed), gives it the
  // owner and mode (mode 0600 when secret; until then nobody else may read
  // it), writes data and flushes it to the disk.
  static util::Result<TempFile> Write(const std::string& target, std::string_view data,
                                      const std::optional<FileOwnership>& owner, bool secret);
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  void Renamed() { renamed_ = true; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}

  std::string path_;
  bool renamed_ = false;
};

// An exclusive flock on a directory, held while this lives: every process
// that changes a file in it takes this lock first (the service and the
// command line alike), so a change never interleaves with another.
class DirLock {
 public:
  // Waits at most wait for a holder to let go.
  static util::Result<DirLock> Take(const std::string& dir, std::chrono::milliseconds wait);
  ~DirLock();
  DirLock(DirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirLock& operator=(DirLock&&) = delete;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Flushes the directory entry list, so a rename inside dir survives a power cut.
util::Status SyncDir(const std::string& dir);

}  // namespace store::detail
