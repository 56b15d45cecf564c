#include "store/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace store::detail {
namespace {

util::Error osError(int err) { return util::Error(std::generic_category().message(err)); }

// Closes the descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  // Closes now and reports the result; a write-back failure can surface here.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

util::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return util::Fail(osError(errno));
  }
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(osError(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

util::Status MakeDirs(const std::string& dir) {
  if (isDir(dir)) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return util::Fail(osError(ENOTDIR));
  auto slash = dir.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : dir.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    std::string parent = dir.substr(0, slash);
    TRY(MakeDirs(parent));
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (isDir(dir)) return {};
    return util::Fail(osError(err));
  }
  return {};
}

util::Result<std::string> FollowLinks(const std::string& path) {
  std::string current = path;
  // The kernel's own bound on a chain of links.
  constexpr int kMaxHops = 40;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return util::Fail(osError(errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return util::Fail(osError(ec.value()));
    // A relative link is relative to the directory that holds it.
    current = target.is_absolute() ? target.string()
                                   : (std::filesystem::path(current).parent_path() / target).string();
  }
  return util::Fail(osError(ELOOP));
}

std::optional<FileOwnership> OwnershipOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileOwnership{st.st_uid, st.st_gid, st.st_mode & 07777};
}

util::Status WriteFileSynced(const std::string& path, std::string_view data, const std::optional<FileOwnership>& keep,
                             bool secret) {
  // A leftover of an interrupted save goes first; a directory in the way
  // stays and makes the open below fail.
  ::unlink(path.c_str());
  // Until the kept mode is set nobody but us may read what is being written.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep || secret ? 0600 : 0644));
  if (fd.Get() < 0) return util::Fail(osError(errno));
  if (keep) {
    // Only the superuser may give a file away; anyone else keeps the mode alone.
    if (::fchown(fd.Get(), keep->uid, keep->gid) != 0 && errno != EPERM) return util::Fail(osError(errno));
  }
  if (keep || secret) {
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd.Get(), secret ? 0600 : keep->mode) != 0) return util::Fail(osError(errno));
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd.Get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(osError(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.Get()) != 0) return util::Fail(osError(errno));
  if (fd.Close() != 0) return util::Fail(osError(errno));
  return {};
}

std::string TempPathFor(const std::string& target) { return target + ".tmp"; }

void RemoveLeftoverTemp(const std::string& target) {
  // unlink never removes a directory; nothing there is fine.
  ::unlink(TempPathFor(target).c_str());
}

TempFile::~TempFile() {
  // unlink never removes a directory; a file that is already gone is fine.
  if (!renamed_) ::unlink(path_.c_str());
}

util::Status SyncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return util::Fail(osError(errno));
  // Some file systems cannot sync a directory; there is nothing more to do there.
  if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != ENOTSUP) return util::Fail(osError(errno));
  return {};
}

}  // namespace store::detail
