#include "store/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "util/would_block.h"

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
  int Release() { return std::exchange(fd_, -1); }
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
  struct stat st{};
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
  struct stat st{};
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
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return util::Fail(osError(errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return util::Fail(osError(ec.value()));
    // A relative link is relative to the directory that holds it.
    current = target.is_absolute() ? target.string() : (std::filesystem::path(current).parent_path() / target).string();
  }
  return util::Fail(osError(ELOOP));
}

std::optional<FileOwnership> OwnershipOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileOwnership{st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::optional<FileOwnership> NewFileOwnershipIn(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FileOwnership{st.st_uid, st.st_gid, std::nullopt};
}

namespace {

// Temporary names are the target's name, this infix and six random characters.
constexpr std::string_view kTempInfix = ".tmp.";
constexpr std::size_t kTempRandomChars = 6;

// A name of its own beside target: O_EXCL refuses one that is taken.
std::string tempNameFor(const std::string& target) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = target + std::string(kTempInfix);
  for (std::size_t i = 0; i < kTempRandomChars; ++i) name += kChars[pick(random)];
  return name;
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string DirOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

void RemoveLeftoverTemp(const std::string& target) {
  const std::string prefix = fileNameOf(target) + std::string(kTempInfix);
  // The single fixed name earlier versions used goes too.
  const std::string fixedName = fileNameOf(target) + ".tmp";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(DirOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool temporary = name == fixedName || (name.size() == prefix.size() + kTempRandomChars && name.starts_with(prefix));
    // unlink never removes a directory; a file gone meanwhile is fine.
    if (temporary) ::unlink(it->path().c_str());
  }
}

util::Result<TempFile> TempFile::Write(const std::string& target, std::string_view data,
                                       const std::optional<FileOwnership>& owner, bool secret) {
  const bool setMode = secret || (owner && owner->mode);
  constexpr int kAttempts = 100;
  int fd = -1;
  std::string path;
  for (int attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
    path = tempNameFor(target);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, setMode ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) return util::Fail(osError(errno));
  }
  if (fd < 0) return util::Fail(osError(EEXIST));
  TempFile file(path);
  Fd closer(fd);
  struct stat made{};
  if (::fstat(fd, &made) != 0) return util::Fail(osError(errno));
  // Only when it changes something: a service's system-call filter may
  // forbid fchown. Only the superuser may give a file away; anyone else keeps the mode alone.
  if (owner && (made.st_uid != owner->uid || made.st_gid != owner->gid)) {
    if (::fchown(fd, owner->uid, owner->gid) != 0 && errno != EPERM) return util::Fail(osError(errno));
  }
  if (setMode) {
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, secret ? 0600 : *owner->mode) != 0) return util::Fail(osError(errno));
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(osError(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return util::Fail(osError(errno));
  if (closer.Close() != 0) return util::Fail(osError(errno));
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), renamed_(std::exchange(other.renamed_, true)) {}

TempFile::~TempFile() {
  // unlink never removes a directory; a file that is already gone is fine.
  if (!renamed_) ::unlink(path_.c_str());
}

util::Result<DirLock> DirLock::Take(const std::string& dir, std::chrono::milliseconds wait) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return util::Fail(osError(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A blocking flock cannot time out; a holder lets go within milliseconds.
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (!util::WouldBlock(errno) && errno != EINTR) return util::Fail(osError(errno));
    if (std::chrono::steady_clock::now() >= deadline) return util::Fail("файл занят другим процессом");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return DirLock(fd.Release());
}

DirLock::~DirLock() {
  // Closing the descriptor lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

util::Status SyncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return util::Fail(osError(errno));
  // Some file systems cannot sync a directory; there is nothing more to do there.
  if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != ENOTSUP) return util::Fail(osError(errno));
  return {};
}

}  // namespace store::detail
