// Internal to the store: the few file operations behind Open and Save.
// Failures carry the operating system's text for the error number; callers
// wrap them in their own messages. Safe from any thread for distinct paths.
#pragma once

#include <sys/types.h>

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

// Who owns a file and its permission bits.
struct FileOwnership {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

// Ownership of an existing file; nullopt when there is none to keep.
std::optional<FileOwnership> OwnershipOf(const std::string& path);

// Creates path afresh (a file already there is removed first, a symbolic
// link there is never followed), gives it the ownership to keep or else mode
// 0644, writes data and flushes it to the disk before returning. A secret
// file gets mode 0600 whatever the mode to keep.
util::Status WriteFileSynced(const std::string& path, std::string_view data, const std::optional<FileOwnership>& keep,
                             bool secret = false);

// Where a save writes the new text of target before renaming it into place.
std::string TempPathFor(const std::string& target);

// Removes what an interrupted save of target left behind.
void RemoveLeftoverTemp(const std::string& target);

// A temporary file that is removed when this goes out of scope, unless it
// was renamed into place; a directory that has its name is left alone.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  void Renamed() { renamed_ = true; }

 private:
  const std::string path_;
  bool renamed_ = false;
};

// Flushes the directory entry list, so a rename inside dir survives a power cut.
util::Status SyncDir(const std::string& dir);

}  // namespace store::detail
