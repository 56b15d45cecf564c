#include "store/store.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "store/config_codec.h"
#include "store/config_merge.h"
#include "store/file_ops.h"
#include "util/json.h"

namespace store {

using Json = nlohmann::json;

namespace {

// A holder of the directory lock lets go within milliseconds; a longer wait
// means a stuck process, and the save fails rather than hang its caller.
constexpr auto kLockWait = std::chrono::seconds(5);

}  // namespace

util::Result<std::shared_ptr<Store>> Store::Open(const std::string& path) {
  std::shared_ptr<Store> st(new Store(path.empty() ? DefaultPath() : path));
  auto text = detail::ReadFileIfExists(st->path_);
  if (!text) return util::Fail(fmt::format("не удалось прочитать {}", st->path_), text.error());
  // No file yet: the defaults stand and the first save creates it.
  if (text->has_value()) {
    auto decoded = detail::DecodeConfig(**text, st->cfg_);
    if (!decoded) return util::Fail(fmt::format("не удалось разобрать {}", st->path_), decoded.error());
  }
  st->diskText_ = std::move(*text);
  st->baseText_ = detail::EncodeConfig(st->cfg_);
  st->fileHash_ = st->cfg_.PasswordHash;
  return st;
}

void Store::RemoveLeftovers() {
  std::lock_guard saveLock(saveMu_);
  auto target = detail::FollowLinks(path_);
  if (!target) return;
  // Without the lock a leftover may be another process's save under way.
  if (auto locked = detail::DirLock::Take(detail::DirOf(*target), kLockWait)) detail::RemoveLeftoverTemp(*target);
}

store::Config Store::Config() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

store::Controller Store::Controller() const {
  std::shared_lock lock(mu_);
  return cfg_.Controller;
}

util::Status Store::SetController(const std::string& host, int port, bool autoConnect) {
  {
    std::unique_lock lock(mu_);
    cfg_.Controller.Host = host;
    cfg_.Controller.Port = port;
    cfg_.Controller.AutoConnect = autoConnect;
  }
  return Save();
}

std::string Store::PasswordHash() const {
  std::shared_lock lock(mu_);
  return cfg_.PasswordHash;
}

util::Status Store::SetPasswordHash(const std::string& hash) {
  {
    std::unique_lock lock(mu_);
    cfg_.PasswordHash = hash;
    ownsHash_ = true;
  }
  return Save();
}

bool Store::TakeOutsideChange() {
  std::unique_lock lock(mu_);
  return std::exchange(outsideChange_, false);
}

std::string Store::encodeLocked() const {
  return detail::EncodeConfig(cfg_, ownsHash_ ? cfg_.PasswordHash : fileHash_);
}

util::Status Store::takeInChanges(const std::optional<std::string>& disk) {
  if (!disk || disk == diskText_) return {};
  store::Config theirs;
  if (auto decoded = detail::DecodeConfig(*disk, theirs); !decoded)
    return util::Fail(fmt::format("файл {} изменён вне службы и не разбирается; он оставлен как есть", path_),
                      decoded.error());
  std::string theirsText = detail::EncodeConfig(theirs);
  {
    std::unique_lock lock(mu_);
    TRY_ASSIGN(const Json base, util::ParseJson(baseText_));
    TRY_ASSIGN(const Json ours, util::ParseJson(encodeLocked()));
    TRY_ASSIGN(const Json other, util::ParseJson(theirsText));
    store::Config merged;
    TRY(detail::DecodeConfig(detail::MergeChanges(base, ours, other).dump(), merged));
    merged.PasswordHash = cfg_.PasswordHash;
    cfg_ = std::move(merged);
    outsideChange_ = true;
  }
  diskText_ = disk;
  baseText_ = std::move(theirsText);
  fileHash_ = theirs.PasswordHash;
  return {};
}

util::Status Store::Reload() {
  std::lock_guard saveLock(saveMu_);
  TRY_ASSIGN(const std::string target, detail::FollowLinks(path_));
  auto locked = detail::DirLock::Take(detail::DirOf(target), kLockWait);
  if (!locked)
    return util::Fail(fmt::format("не удалось заблокировать каталог {}", detail::DirOf(target)), locked.error());
  auto disk = detail::ReadFileIfExists(target);
  if (!disk) return util::Fail(fmt::format("не удалось прочитать {}", path_), disk.error());
  if (!disk->has_value()) return util::Fail(fmt::format("файла {} нет", path_));
  return takeInChanges(*disk);
}

// The file is replaced as a whole and made durable in order: the new bytes
// reach the disk before the rename, and the rename before Save returns, so
// a power cut leaves either the old or the new file. A symbolic link is
// kept: the file it leads to is replaced, next to itself, with its owner
// and mode; a new file belongs to its directory's owner.
util::Status Store::Save() {
  std::lock_guard saveLock(saveMu_);
  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (!dir.empty() && dir != ".") {
    if (auto made = detail::MakeDirs(dir); !made)
      return util::Fail(fmt::format("не удалось создать каталог {}", dir), made.error());
  }

  auto target = detail::FollowLinks(path_);
  if (!target) return util::Fail(fmt::format("не удалось заменить {}", path_), target.error());
  const std::string targetDir = detail::DirOf(*target);
  auto locked = detail::DirLock::Take(targetDir, kLockWait);
  if (!locked) return util::Fail(fmt::format("не удалось заблокировать каталог {}", targetDir), locked.error());
  // Under the lock no other writer is half-way: what is left is a crash's.
  detail::RemoveLeftoverTemp(*target);

  // What cannot be read is never written over: it may hold the hash.
  auto disk = detail::ReadFileIfExists(*target);
  if (!disk) return util::Fail(fmt::format("не удалось прочитать {}", path_), disk.error());
  TRY(takeInChanges(*disk));
  std::string text, hash;
  {
    std::shared_lock lock(mu_);
    hash = ownsHash_ ? cfg_.PasswordHash : fileHash_;
    text = encodeLocked();
  }

  auto owner = disk->has_value() ? detail::OwnershipOf(*target) : detail::NewFileOwnershipIn(targetDir);
  auto written = detail::TempFile::Write(*target, text, owner, !hash.empty());
  if (!written) return util::Fail(fmt::format("не удалось записать {}", path_), written.error());
  if (std::rename(written->Path().c_str(), target->c_str()) != 0) {
    util::Error cause(std::generic_category().message(errno));
    return util::Fail(fmt::format("не удалось заменить {}", path_), cause);
  }
  written->Renamed();
  diskText_ = text;
  baseText_ = std::move(text);
  fileHash_ = std::move(hash);
  if (auto synced = detail::SyncDir(targetDir); !synced)
    return util::Fail(fmt::format("не удалось заменить {}", path_), synced.error());
  return {};
}

}  // namespace store
