// What zel needs from the operating system, behind one small interface.
// posix.cpp implements it for Linux and other POSIX systems, windows.cpp for
// Windows; the build compiles one of the two, with common.cpp, which holds
// what they share. No other folder tests the platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::platform {

// Prepares the process once at start: writes to a closed pipe fail quietly
// instead of ending the process.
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

// Standard input to its end, as bytes (no line-end translation), but no
// more than `maxBytes`: a caller that needs to know that more was there
// asks for one byte more than it accepts. "read standard input: message".
Result<std::string> ReadStdin(size_t maxBytes);

// A file or a pipe (a FIFO, /dev/fd/N) to its end, at most `maxBytes`
// bytes; a folder is refused. The errors name the file as ReadRegularFile's do.
Result<std::string> ReadInput(const std::string& path, size_t maxBytes);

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
  // (".<target>.<16 hex digits>.tmp"), else nullopt: for finding what a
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

}  // namespace zel::platform
