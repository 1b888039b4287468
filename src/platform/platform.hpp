// What zel needs from the operating system, behind one small interface.
// posix.cpp implements it for Linux and other POSIX systems, windows.cpp for
// Windows; the build compiles one of the two, with common.cpp, which holds
// what they share. No other folder tests the platform.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::platform {

// Prepares the process once at start: writes to a closed pipe fail quietly
// instead of ending the process, and (with glibc) every thread allocates
// from one heap, so that memory freed by one serves the others.
void Init();

// The process arguments after the program name, as UTF-8.
std::vector<std::string> Args(int argc, char** argv);

// Unbuffered writes: the text shows at once, whether or not it ends a line.
// A failed write to standard error is ignored; one to standard output is
// remembered for OutputError.
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// The first failure to write standard output, other than a closed pipe
// (a reader such as `head` that has all it wants is no failure), as
// "write /dev/stdout: message"; nullopt when every write went through.
std::optional<Error> OutputError();

// Whether a write to standard output found its reader gone (a closed pipe),
// so that a long job can stop producing what nobody reads.
bool OutputClosed();

// From the first call on, Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on
// Windows) ask the run to stop instead of ending it: the first one is only
// noted, for Interrupted(); a second one ends the process at once, as it
// would have without this call (temporary files of AtomicFile removed).
void CatchInterrupts();

// Whether an interrupt has come since CatchInterrupts.
bool Interrupted();

// The variable's value, or nullopt when it is unset.
std::optional<std::string> Getenv(const char* name);

[[noreturn]] void Exit(int status);

void Sleep(std::chrono::nanoseconds duration);

using Clock = std::chrono::steady_clock;  // monotonic: wall-clock changes don't move it
inline Clock::time_point Now() { return Clock::now(); }

// The user's home folder, or the error "$HOME is not defined" (the variable
// named as this platform names it) when the variable is unset or empty.
Result<std::string> HomeDir();

// Starts `program`, looked up on PATH only (never in the current folder),
// with the arguments, stdio on the null device, without waiting for it.
// Returns false when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

// Opens the URL in the user's default browser without waiting for it
// (xdg-open here). Returns false when no opener could be started.
bool OpenURL(const std::string& url);

// Whether a run started by a double click must stop with a notice. Only the
// Windows build looks at the parent process; elsewhere it is always false.
bool StartedFromExplorer();

// The payload of a file-system error: its system code, and whether it means
// that the file or a folder on its path does not exist.
struct SysError {
  int code = 0;
  bool notFound = false;
};

// The two legacy Chinese encodings a text file may come in: GB18030 (which
// holds GBK and GB2312) and Big5.
enum class Charset { kGB18030, kBig5 };

// The payload of ConvertToUTF8's error when the bytes are not text in the
// charset (a byte sequence it does not define, or one cut short at the end).
struct NotInCharset {};

// The bytes, text in `charset`, as UTF-8: through iconv here (glibc's
// "GB18030" and "BIG5"), through MultiByteToWideChar with code page 54936 or
// 950 on Windows (936, GBK without GB18030's four-byte forms, where the system
// lacks 54936, as Wine 8 does). Bytes that are not text in the charset give an
// error with a NotInCharset payload; an error without one means the system
// cannot convert.
Result<std::string> ConvertToUTF8(std::string_view bytes, Charset charset);

// The whole file; it must be a regular file (a FIFO or a device is refused
// before it is read, so a read cannot hang or run without end) of at most
// `maxBytes` bytes. The error names the file ("open /x/y: No such file or
// directory"), and a SysError payload tells "not found" apart.
Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes);

// What standard input is connected to: a terminal, a pipe, a file, or
// something else (a device such as /dev/null or NUL, a socket, nothing).
enum class InputKind { kTerminal, kPipe, kFile, kOther };
InputKind StdinKind();

// Whether standard error is shown on a terminal (a console on Windows).
bool StderrIsTerminal();

// Whether standard output is a terminal (a console on Windows).
bool StdoutIsTerminal();

// The columns of the terminal (console window) standard error shows on;
// 0 when it is none or does not say.
size_t StderrColumns();

// Standard input to its end, as bytes (no line-end translation), but no
// more than `maxBytes`: a caller that needs to know that more was there
// asks for one byte more than it accepts. "read standard input: message".
Result<std::string> ReadStdin(size_t maxBytes);

// A file or a pipe (a FIFO, /dev/fd/N) to its end, at most `maxBytes`
// bytes; a folder is refused. The errors name the file as ReadRegularFile's do.
Result<std::string> ReadInput(const std::string& path, size_t maxBytes);

// Whether the two names lead to the very same existing file (symbolic links
// followed, hard links alike); false when either cannot be found.
bool SameFile(const std::string& a, const std::string& b);

// Whether standard input reads from the existing file `path` (as for
// SameFile).
bool StdinIsFile(const std::string& path);

// Removes what AtomicFile writers of `target` killed before they finished
// left beside it: the temporary files whose names lead to it.
void RemoveLeftTemporaries(const std::string& target);

// Creates the folder and its missing parents with the given mode.
Result<> MakeDirs(const std::string& path, unsigned mode);

// Creates the folder and its missing parents, and makes the folder itself
// private to the user, also when it existed already with a wider access.
Result<> MakePrivateDirs(const std::string& path);

// Deletes a file.
Result<> RemoveFile(const std::string& path);

// Deletes an empty folder.
Result<> RemoveDir(const std::string& path);

// The names of the entries of a folder, "." and ".." left out, in no order.
Result<std::vector<std::string>> ListDir(const std::string& path);

// Who may use a file that AtomicFile creates.
enum class Access {
  kShared,   // what a new file gets by default (the umask decides)
  kPrivate,  // the user alone, and only ever in a file of the user's own (see Create)
};

// A file that takes the place of its target only once it has been written
// in full. The bytes go to a new temporary file in the target's own folder;
// Commit flushes it to disk and renames it over the target. Until then the
// target keeps its content and its access; an AtomicFile dropped without
// Commit, or a run ended by an interrupt or termination signal, removes the
// temporary file. A symbolic link as target is kept: the file it leads to is
// the one replaced. Concurrent writers to one target each replace it whole.
class AtomicFile {
 public:
  // Creates the temporary file, so a target whose folder is missing or not
  // writable, or that is a folder, fails here ("open path: message"). A new
  // target gets `access`; an existing one keeps its own, but kPrivate always
  // makes the result private to the user. A target that is not a regular
  // file (a device, a FIFO, /dev/stdout) is written into directly, without
  // truncating it and without a temporary file; for kPrivate it is refused
  // instead, naming the file the links lead to ("open path: /dev/null is not
  // a regular file"), since such bytes must land in a file and nowhere else.
  // For kPrivate an existing target must also belong to the user running
  // the program ("open path: /x is owned by another user"); on Windows, where
  // the file's access list decides, it must be one the user may delete, as
  // the rename over it will.
  static Result<AtomicFile> Create(const std::string& path, Access access);

  // The target's name when `name` is that of a temporary file beside it
  // (".<target>.<16 hex digits>.tmp"); an empty name for the short form
  // ".zel-<16 hex digits>.tmp", taken when the long one would not fit in a
  // file name, whose target is not in it; else nullopt. For finding what a
  // process killed while writing could not remove.
  static std::optional<std::string_view> TargetOfTemporary(std::string_view name);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Writes all of `data`; the error reads "write path: message".
  Result<> Write(std::string_view data);

  // Flushes the bytes to disk and puts the file in the target's place.
  Result<> Commit();

 private:
  AtomicFile(int fd, std::string path, std::string temp, std::string target)
      : fd_(fd), path_(std::move(path)), temp_(std::move(temp)), target_(std::move(target)) {}
  int fd_;
  std::string path_;    // as the caller named it, for error texts
  std::string temp_;    // empty when writing into the target directly
  std::string target_;  // the file replaced, symbolic links followed
};

// The SHA-256 digest of `data` (libcrypto here, the system's CNG on Windows).
Result<std::array<unsigned char, 32>> Sha256(std::string_view data);

// A new, empty folder of the user's alone (0700) for files that last one
// run, in the system's folder for temporary files: "$TMPDIR" when that is an
// absolute path, else "/tmp"; "%TEMP%" (else "%TMP%") on Windows, the
// variables read through `getenv`. Its name starts with `prefix` and ends
// in random characters. The caller removes it.
Result<std::string> MakeScratchDir(
    std::string_view prefix, const std::function<std::optional<std::string>(const char*)>& getenv);

// The folder for the cached files of the program named `app`, as the
// system's conventions place it: "$XDG_CACHE_HOME/app" when that variable is
// an absolute path, else "$HOME/.cache/app"; "%LOCALAPPDATA%\app\cache" on
// Windows. The variables come from `getenv`; the error names the missing ones
// ("neither $XDG_CACHE_HOME nor $HOME is defined", "%LocalAppData% is not
// defined"). Nothing is created.
Result<std::string> UserCacheDir(
    std::string_view app, const std::function<std::optional<std::string>(const char*)>& getenv);

// An exclusive lock on a file, held until this value goes (or the process
// ends, however it ends).
class DirLock {
 public:
  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&&) = delete;
  ~DirLock();

 private:
  friend class PrivateDir;
  explicit DirLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor here, a HANDLE on Windows
};

// A folder of the user's own that nobody else may put anything in, opened
// once and then used by name for its entries, none of which is ever reached
// through a symbolic link (or, on Windows, any reparse point). The entries
// are named by one path element each; names with a separator are the
// caller's fault. Safe to use from several threads and processes at once.
class PrivateDir {
 public:
  // One entry as the folder lists it.
  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the last write, in nanoseconds since 1970
    bool regular = false;       // a plain file, not a link, folder or device
  };

  // Opens the folder, creating it and its missing parents when missing, and
  // makes it 0700. Refused, with one line naming it, when it is a symbolic
  // link ("open P: a symbolic link, not a folder"), when it is owned by
  // another user ("open P: owned by another user") or when the group or
  // others may write in it ("open P: writable by other users"), since what
  // is in it could then be anyone's. On Windows, where the folder lies in the
  // user's profile and its access list decides, only the reparse point is
  // refused (an elevated run makes folders the Administrators group owns).
  static Result<PrivateDir> Open(const std::string& path);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();

  const std::string& Path() const { return path_; }

  // The entry's bytes in `data` (its memory reused from one read to the
  // next), and true; false when there is no such entry. An entry that is a
  // link, not a regular file, not the user's own or larger than `maxBytes`
  // is refused, naming it ("open P/name: a symbolic link"), never followed;
  // a refusal carries no SysError, which tells it from a failure of the
  // system's (out of descriptors, a read error), which does. `data` is
  // empty unless true comes back.
  Result<bool> Read(std::string_view name, size_t maxBytes, std::string& data) const;

  // Puts `data` in the entry's place whole: written to a new temporary file
  // (AtomicFile's names), 0600, flushed, then renamed over the entry, so a
  // reader sees the old bytes or the new, never a part. A link standing in
  // the entry's place is replaced, not followed.
  Result<> Write(std::string_view name, std::string_view data) const;

  // Sets the entry's modification time to now, the entry itself, not what
  // a link would lead to.
  Result<> Touch(std::string_view name) const;

  // Deletes the entry (a link itself, never what it leads to); an entry that
  // is not there is no failure.
  Result<> Remove(std::string_view name) const;

  // Every entry but "." and "..", in no order.
  Result<std::vector<Entry>> List() const;

  // An exclusive lock on the entry `name` (created empty when missing), or
  // nullopt at once when another process or thread holds it.
  Result<std::optional<DirLock>> TryLock(std::string_view name) const;

 private:
  PrivateDir(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::string entryPath(std::string_view name) const;
  std::intptr_t handle_;  // the open folder: a descriptor here, a HANDLE on Windows
  std::string path_;
};

}  // namespace zel::platform
