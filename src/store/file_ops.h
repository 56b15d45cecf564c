// Internal to the store: the few file operations behind Open and Save.
// Failures carry the operating system's text for the error number; callers
// wrap them in their own messages. Safe from any thread for distinct paths.
#pragma once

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

// Creates or truncates path with mode 0644, writes data and flushes it to
// the disk before returning.
util::Status WriteFileSynced(const std::string& path, std::string_view data);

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
