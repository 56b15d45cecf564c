#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "store/config_codec.h"
#include "store/file_ops.h"

namespace store {

util::Result<std::shared_ptr<Store>> Store::Open(const std::string& path) {
  std::shared_ptr<Store> st(new Store(path.empty() ? DefaultPath() : path));
  auto text = detail::ReadFileIfExists(st->path_);
  if (!text) return util::Fail(fmt::format("не удалось прочитать {}", st->path_), text.error());
  // No file yet: the defaults stand and the first save creates it.
  if (!text->has_value()) return st;
  auto decoded = detail::DecodeConfig(**text, st->cfg_);
  if (!decoded) return util::Fail(fmt::format("не удалось разобрать {}", st->path_), decoded.error());
  return st;
}

void Store::RemoveLeftovers() {
  std::lock_guard saveLock(saveMu_);
  if (auto target = detail::FollowLinks(path_)) detail::RemoveLeftoverTemp(*target);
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

// The hash a save writes: this store's own once it set one, else the one
// the file holds now; a file that cannot be read or decoded keeps ours.
std::string Store::hashToWrite(const std::string& target) const {
  {
    std::shared_lock lock(mu_);
    if (ownsHash_) return cfg_.PasswordHash;
  }
  if (auto text = detail::ReadFileIfExists(target); text && text->has_value()) {
    if (auto onDisk = detail::PasswordHashOf(**text)) return *onDisk;
  }
  std::shared_lock lock(mu_);
  return cfg_.PasswordHash;
}

// The file is replaced as a whole and made durable in order: the new bytes
// reach the disk before the rename, and the rename before Save returns, so
// a power cut leaves either the old or the new file. A symbolic link is
// kept: the file it leads to is replaced, next to itself, with its owner and mode.
util::Status Store::Save() {
  std::lock_guard saveLock(saveMu_);
  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (!dir.empty() && dir != ".") {
    if (auto made = detail::MakeDirs(dir); !made)
      return util::Fail(fmt::format("не удалось создать каталог {}", dir), made.error());
  }

  auto target = detail::FollowLinks(path_);
  if (!target) return util::Fail(fmt::format("не удалось заменить {}", path_), target.error());
  const std::string hash = hashToWrite(*target);
  std::string text;
  {
    std::shared_lock lock(mu_);
    text = detail::EncodeConfig(cfg_, hash);
  }

  // A failed save takes its temporary file away again.
  detail::TempFile tmpFile(detail::TempPathFor(*target));
  const std::string& tmp = tmpFile.Path();
  if (auto written = detail::WriteFileSynced(tmp, text, detail::OwnershipOf(*target), !hash.empty()); !written)
    return util::Fail(fmt::format("не удалось записать {}", tmp), written.error());

  if (std::rename(tmp.c_str(), target->c_str()) != 0) {
    util::Error cause(std::generic_category().message(errno));
    return util::Fail(fmt::format("не удалось заменить {}", path_), cause);
  }
  tmpFile.Renamed();
  std::string targetDir = std::filesystem::path(*target).parent_path().string();
  if (auto synced = detail::SyncDir(targetDir.empty() ? "." : targetDir); !synced)
    return util::Fail(fmt::format("не удалось заменить {}", path_), synced.error());
  return {};
}

}  // namespace store
