// The platform layer on Linux and other POSIX systems.
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <iconv.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "platform/common.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace zel::platform {

namespace {

// The errno of the first failed write to standard output; 0 while none failed.
int outErrno = 0;
// Whether the reader of standard output has gone.
std::atomic<bool> outClosed = false;

// Writes all of `text`; the errno of a failure, else 0.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Error sysError(std::string_view op, std::string_view path, int code) {
  return fileError(op, path, SysError{code, code == ENOENT || code == ENOTDIR},
                   std::strerror(code));
}

// Owns a file descriptor: closes it when it goes, unless released first.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The first executable file named `program` in an absolute PATH folder.
// Relative and empty entries stand for the current folder and are skipped.
std::optional<std::string> lookPath(const std::string& program) {
  std::string path = Getenv("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace

void Init() {
  ::signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
  // One heap for all threads. glibc gives each thread an arena of its own,
  // and each arena keeps up to twice the largest buffer freed (a piece's
  // audio, about a megabyte) rather than hand it back, so an article's
  // memory would grow with its workers. Its threads mostly wait on the
  // network: sharing one heap costs them nothing measurable.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

std::vector<std::string> Args(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void WriteOut(std::string_view text) {
  int code = writeAll(STDOUT_FILENO, text);
  if (code == EPIPE) outClosed = true;
  if (code != 0 && code != EPIPE && outErrno == 0) outErrno = code;
}

bool OutputClosed() { return outClosed; }

void WriteErr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

std::optional<Error> OutputError() {
  if (outErrno == 0) return std::nullopt;
  return sysError("write", "/dev/stdout", outErrno);
}

std::optional<std::string> Getenv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void Exit(int status) { std::_Exit(status); }

void Sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME").value_or("");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  std::optional<std::string> file = lookPath(program);
  if (!file) return false;

  std::vector<std::string> owned{*file};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // We ignore SIGPIPE; the child gets the default back, as any program expects.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;  // not tied to our terminal
#endif
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

bool OpenURL(const std::string& url) { return StartDetached("xdg-open", {url}); }

bool StartedFromExplorer() { return false; }

Result<> MakeDirs(const std::string& path, unsigned mode) {
  // Walk down from the root, creating each missing element.
  for (size_t pos = 0; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0 || errno == EEXIST) continue;
    int code = errno;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(sysError("mkdir", prefix, code));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(sysError("mkdir", path, ENOTDIR));
  return {};
}

Result<> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(sysError("remove", path, errno));
  return {};
}

Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sysError("read", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(sysError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail("read " + EscapeControls(path) + ": not a regular file");
  auto tooLarge = [&] {
    return Fail("read " + EscapeControls(path) + ": larger than " + std::to_string(maxBytes) +
                " bytes");
  };
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge();
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));  // one allocation, not a doubling series
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sysError("read", path, errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxBytes) return tooLarge();  // it grew while being read
  }
  return data;
}

namespace {

// Reads `fd` to its end or to `maxBytes`; the errno of a failure, else 0.
int readUpTo(int fd, size_t maxBytes, std::string& data) {
  char buf[65536];
  while (data.size() < maxBytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

InputKind StdinKind() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0) return InputKind::kOther;
  if (::isatty(STDIN_FILENO)) return InputKind::kTerminal;
  if (S_ISFIFO(st.st_mode)) return InputKind::kPipe;
  if (S_ISREG(st.st_mode)) return InputKind::kFile;
  return InputKind::kOther;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

const std::string_view kPathSeparators = "/";

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

namespace {

bool sameIdentity(const struct stat& x, const struct stat& y) {
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && sameIdentity(x, y);
}

bool StdinIsFile(const std::string& path) {
  struct stat x {
  }, y{};
  return ::fstat(STDIN_FILENO, &x) == 0 && ::stat(path.c_str(), &y) == 0 && sameIdentity(x, y);
}

size_t StderrColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Result<std::string> ReadStdin(size_t maxBytes) {
  std::string data;
  if (int code = readUpTo(STDIN_FILENO, maxBytes, data); code != 0)
    return Fail(std::string("read standard input: ") + std::strerror(code));
  return data;
}

Result<std::string> ReadInput(const std::string& path, size_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(sysError("open", path, errno));
  struct stat st {};
  int code = ::fstat(fd.get(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  std::string data;
  if (code == 0 && S_ISREG(st.st_mode))
    data.reserve(std::min(static_cast<size_t>(st.st_size), maxBytes));
  if (code == 0) code = readUpTo(fd.get(), maxBytes, data);
  if (code != 0) return std::unexpected(sysError("read", path, code));
  return data;
}

Result<> RemoveDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(sysError("remove", path, errno));
  return {};
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(sysError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return std::unexpected(sysError("read", path, code));
  return names;
}

Result<> MakePrivateDirs(const std::string& path) {
  ZEL_TRY(MakeDirs(path, 0700));
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(sysError("chmod", path, errno));
  return {};
}

namespace {

// The temporary files a signal must not leave behind: one slot per file
// being written, filled and emptied by any thread. The handler only reads a
// slot whose state says its name is complete, so it needs no lock.
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a name
  char path[PATH_MAX + 1];
};
TempSlot tempSlots[64];
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// 0: interrupts end the process; 1: the first one is to be noted; 2: noted.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void removePendingTemps(int sig) {
  if (sig == SIGINT || sig == SIGTERM) {
    int armed = 1;
    if (interrupts.compare_exchange_strong(armed, 2)) return;
  }
  for (TempSlot& slot : tempSlots)
    if (slot.state.load() == 2) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kCleanupSignals) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // started with it ignored (nohup): keep it so
      struct sigaction act {};
      act.sa_handler = removePendingTemps;
      sigemptyset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
  });
}

}  // namespace

void CatchInterrupts() {
  installCleanup();
  int off = 0;
  interrupts.compare_exchange_strong(off, 1);
}

bool Interrupted() { return interrupts.load() == 2; }

namespace {

// Notes a temporary file before it exists. With every slot taken (more
// files at once than any run writes) the file is simply not cleaned up.
void registerTemp(const std::string& temp) {
  if (temp.size() > PATH_MAX) return;
  installCleanup();
  for (TempSlot& slot : tempSlots) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, temp.c_str(), temp.size() + 1);
    slot.state.store(2);
    return;
  }
}

void forgetTemp(const std::string& temp) {
  for (TempSlot& slot : tempSlots) {
    int expected = 2;
    if (slot.state.load() == 2 && temp == slot.path &&
        slot.state.compare_exchange_strong(expected, 0))
      return;
  }
}

// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name a descriptor
// the process already holds; reopening one would lose its offset and its
// append mode, so it is written through that descriptor instead.
std::optional<int> inheritedDescriptor(std::string_view path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view dir : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(dir)) continue;
    std::string_view digits = path.substr(dir.size());
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    int fd = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return std::nullopt;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the bytes written to `path` land: symbolic links followed to the end
// (a link to nowhere yet leads to the file it would create), or the
// descriptor that an inherited-stream name stands for.
struct WriteTarget {
  std::string file;
  std::optional<int> descriptor;
};

Result<WriteTarget> writeTargetOf(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (std::optional<int> fd = inheritedDescriptor(current)) return WriteTarget{current, fd};
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return WriteTarget{current, {}};
    std::string target(static_cast<size_t>(PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) > PATH_MAX) return WriteTarget{current, {}};
    target.resize(static_cast<size_t>(n));
    current = target.starts_with('/') ? target : folderOf(current) + "/" + target;
  }
  return std::unexpected(sysError("open", path, ELOOP));
}

// A private file is kept in a regular file of the user's own, or in a new
// one: a device, a FIFO or a stream would be replaced by the rename or would
// swallow the bytes, and another user's file would be taken over (as root)
// or would refuse the rename only once the bytes were at hand (as a user, in
// a folder such as /tmp where anyone may create a file but only its owner
// may replace it).
Result<> checkPrivate(const std::string& path, const WriteTarget& writeTarget) {
  if (writeTarget.descriptor)
    return std::unexpected(refusal(path, writeTarget.file, "not a regular file"));
  struct stat st {};
  if (::lstat(writeTarget.file.c_str(), &st) != 0) {
    int code = errno;
    if (code != ENOENT) return std::unexpected(sysError("open", path, code));
    // Nothing there yet, unless the links go on where they cannot be read
    // (a /proc descriptor link): then the kernel still finds something.
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::unexpected(refusal(path, writeTarget.file, "not a regular file"));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(sysError("open", path, EISDIR));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(refusal(path, writeTarget.file, "not a regular file"));
  if (st.st_uid != ::geteuid())
    return std::unexpected(refusal(path, writeTarget.file, "owned by another user"));
  return {};
}

// The temporary file's path beside `target` for the random number `random`.
std::string tempPath(const std::string& target, std::uint64_t random) {
  size_t slash = target.rfind('/');
  std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string folder = folderOf(target);
  long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  return folder + "/" + temporaryName(base, base.size(), static_cast<size_t>(longest), random);
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& path, Access access) {
  ZEL_TRY_ASSIGN(WriteTarget writeTarget, writeTargetOf(path));
  if (access == Access::kPrivate) {
    ZEL_TRY(checkPrivate(path, writeTarget));
  }

  struct stat st {};
  bool exists = false;
  if (writeTarget.descriptor) {
    int fd = ::fcntl(*writeTarget.descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return std::unexpected(sysError("open", path, errno));
    return AtomicFile(fd, path, "", writeTarget.file);
  }
  if (::stat(writeTarget.file.c_str(), &st) == 0) {
    exists = true;
    if (S_ISDIR(st.st_mode)) return std::unexpected(sysError("open", path, EISDIR));
    // Never replaced: a device or a FIFO is a way out, not a file to swap.
    if (!S_ISREG(st.st_mode)) {
      int fd = ::open(writeTarget.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return std::unexpected(sysError("open", path, errno));
      return AtomicFile(fd, path, "", writeTarget.file);
    }
  }

  const std::string& target = writeTarget.file;
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  const unsigned mode = access == Access::kPrivate ? 0600 : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = tempPath(target, random());
    registerTemp(temp);  // before it exists, so no signal can leave it behind
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid()) {
      int code = errno;
      forgetTemp(temp);
      if (code == EEXIST) continue;
      return std::unexpected(sysError("open", path, code));
    }
    // A replaced file keeps its own access; a private one is always private.
    unsigned want = access == Access::kPrivate ? 0600 : (exists ? st.st_mode & 0777 : 0);
    if (want != 0 && ::fchmod(fd.get(), want) != 0) {
      int code = errno;
      ::unlink(temp.c_str());
      forgetTemp(temp);
      return std::unexpected(sysError("open", path, code));
    }
    return AtomicFile(fd.release(), path, std::move(temp), target);
  }
  return std::unexpected(sysError("open", path, EEXIST));
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    forgetTemp(temp_);
  }
}

Result<> AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return std::unexpected(sysError("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sysError("write", path_, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<> AtomicFile::Commit() {
  if (fd_ < 0) return std::unexpected(sysError("write", path_, EBADF));
  if (temp_.empty()) {  // written into directly: nothing to put in place
    ::close(std::exchange(fd_, -1));
    return {};
  }
  if (::fsync(fd_) != 0) return std::unexpected(sysError("write", path_, errno));
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(sysError("write", path_, errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    return std::unexpected(sysError("rename", path_, errno));
  forgetTemp(temp_);
  temp_.clear();
  // The rename itself lasts once the folder is on disk too.
  if (Fd dir(::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid())
    (void)::fsync(dir.get());
  return {};
}

Result<std::array<unsigned char, 32>> Sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  if (::SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data()) ==
      nullptr)
    return Fail("SHA-256: the crypto library failed");
  return digest;
}

Result<std::string> MakeScratchDir(
    std::string_view prefix, const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::string base = getenv("TMPDIR").value_or("");
  if (!base.starts_with('/')) base = "/tmp";
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  std::string path = base + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(sysError("mkdir", path, errno));
  return path;
}

Result<std::string> UserCacheDir(
    std::string_view app, const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::string base = getenv("XDG_CACHE_HOME").value_or("");
  if (!base.starts_with('/')) {
    // A relative value is to be ignored, as if unset.
    std::string home = getenv("HOME").value_or("");
    if (home.empty()) return Fail("neither $XDG_CACHE_HOME nor $HOME is defined");
    base = home + "/.cache";
  }
  return base + "/" + std::string(app);
}

DirLock::DirLock(DirLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

DirLock::~DirLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing the descriptor unlocks
}

namespace {

int dirFd(std::intptr_t handle) { return static_cast<int>(handle); }

std::int64_t nanosOf(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

Result<PrivateDir> PrivateDir::Open(const std::string& path) {
  auto refuse = [&](std::string_view what) { return std::unexpected(refusal(path, path, what)); };
  struct stat st {};
  // Looked at before anything is made, so that a link to nowhere is refused
  // rather than reported as a folder that cannot be made.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return refuse("a symbolic link, not a folder");
  ZEL_TRY(MakeDirs(path, 0700));
  // O_NOFOLLOW: a link put in its place since the look above is not opened either.
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int code = errno;
    if (code == ELOOP) return refuse("a symbolic link, not a folder");
    return std::unexpected(sysError("open", path, code));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sysError("open", path, errno));
  if (st.st_uid != ::geteuid()) return refuse("owned by another user");
  if ((st.st_mode & 022) != 0) return refuse("writable by other users");
  if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(sysError("chmod", path, errno));
  return PrivateDir(fd.release(), path);
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

PrivateDir::~PrivateDir() {
  if (handle_ >= 0) ::close(dirFd(handle_));
}

std::string PrivateDir::entryPath(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

Result<bool> PrivateDir::Read(std::string_view name, size_t maxBytes, std::string& data) const {
  data.clear();
  const std::string entry(name);
  const std::string shown = entryPath(name);
  // O_NONBLOCK: a FIFO put there cannot make the open wait for a writer.
  Fd fd(::openat(dirFd(handle_), entry.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    int code = errno;
    if (code == ENOENT) return false;
    if (code == ELOOP) return std::unexpected(refusal(shown, shown, "a symbolic link"));
    return std::unexpected(sysError("open", shown, code));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sysError("read", shown, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(shown, shown, "not a regular file"));
  if (st.st_uid != ::geteuid())
    return std::unexpected(refusal(shown, shown, "owned by another user"));
  if (static_cast<unsigned long long>(st.st_size) > maxBytes)
    return Fail("read " + shown + ": larger than " + std::to_string(maxBytes) + " bytes");
  data.reserve(static_cast<size_t>(st.st_size));
  if (int code = readUpTo(fd.get(), maxBytes + 1, data); code != 0) {
    data.clear();
    return std::unexpected(sysError("read", shown, code));
  }
  if (data.size() > maxBytes) {  // it grew while being read
    data.clear();
    return Fail("read " + shown + ": larger than " + std::to_string(maxBytes) + " bytes");
  }
  return true;
}

Result<> PrivateDir::Write(std::string_view name, std::string_view data) const {
  const std::string entry(name);
  const std::string shown = entryPath(name);
  long longest = ::fpathconf(dirFd(handle_), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp =
        temporaryName(entry, entry.size(), static_cast<size_t>(longest), random());
    const std::string tempShown = entryPath(temp);
    registerTemp(tempShown);  // before it exists, so no signal can leave it behind
    Fd fd(::openat(dirFd(handle_), temp.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) {
      int code = errno;
      forgetTemp(tempShown);
      if (code == EEXIST) continue;
      return std::unexpected(sysError("open", shown, code));
    }
    auto fail = [&](std::string_view op, int code) {
      ::unlinkat(dirFd(handle_), temp.c_str(), 0);
      forgetTemp(tempShown);
      return std::unexpected(sysError(op, shown, code));
    };
    // The umask may have taken bits from the owner too.
    if (::fchmod(fd.get(), 0600) != 0) return fail("open", errno);
    if (int code = writeAll(fd.get(), data); code != 0) return fail("write", code);
    if (::fsync(fd.get()) != 0) return fail("write", errno);
    if (::close(fd.release()) != 0) return fail("write", errno);
    if (::renameat(dirFd(handle_), temp.c_str(), dirFd(handle_), entry.c_str()) != 0)
      return fail("rename", errno);
    forgetTemp(tempShown);
    return {};
  }
  return std::unexpected(sysError("open", shown, EEXIST));
}

Result<> PrivateDir::Touch(std::string_view name) const {
  const std::string entry(name);
  if (::utimensat(dirFd(handle_), entry.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(sysError("touch", entryPath(name), errno));
  return {};
}

Result<> PrivateDir::Remove(std::string_view name) const {
  const std::string entry(name);
  if (::unlinkat(dirFd(handle_), entry.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(sysError("remove", entryPath(name), errno));
  return {};
}

Result<std::vector<PrivateDir::Entry>> PrivateDir::List() const {
  // fdopendir takes the descriptor it is given: a copy of the folder's own.
  int copy = ::fcntl(dirFd(handle_), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::unexpected(sysError("open", path_, errno));
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    int code = errno;
    ::close(copy);
    return std::unexpected(sysError("open", path_, code));
  }
  ::rewinddir(dir);  // the copy shares the original's position
  std::vector<Entry> entries;
  errno = 0;
  while (const dirent* found = ::readdir(dir)) {
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Gone since it was listed: another run removed it.
    if (::fstatat(dirFd(handle_), found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(Entry{std::string(name), static_cast<std::uint64_t>(st.st_size),
                            nanosOf(st.st_mtim), S_ISREG(st.st_mode)});
    errno = 0;
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return std::unexpected(sysError("read", path_, code));
  return entries;
}

Result<std::optional<DirLock>> PrivateDir::TryLock(std::string_view name) const {
  const std::string entry(name);
  Fd fd(::openat(dirFd(handle_), entry.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(sysError("open", entryPath(name), errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<DirLock>();
    return std::unexpected(sysError("lock", entryPath(name), errno));
  }
  return std::optional<DirLock>(DirLock(fd.release()));
}

// --- legacy Chinese encodings ---------------------------------------------

Result<std::string> ConvertToUTF8(std::string_view bytes, Charset charset) {
  const char* name = charset == Charset::kGB18030 ? "GB18030" : "BIG5";
  iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return Fail("无法转换 " + std::string(charsetName(charset)) + " 编码：" + std::strerror(errno));
  std::string out;
  // Chinese text grows by half from two bytes to three; a little more spares
  // a second pass for most texts.
  out.resize(bytes.size() / 2 * 3 + 64);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  bool bad = false;
  while (inLeft > 0) {
    char* to = out.data() + used;
    size_t toLeft = out.size() - used;
    size_t r = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    used = out.size() - toLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() + inLeft * 2 + 64);
      continue;
    }
    bad = true;  // EILSEQ, or EINVAL: a sequence cut short at the end
    break;
  }
  ::iconv_close(cd);
  if (bad) return std::unexpected(notInCharset(charset));
  out.resize(used);
  out.shrink_to_fit();
  return out;
}

}  // namespace zel::platform
