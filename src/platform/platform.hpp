// What zel needs from the operating system, behind one small interface.
// posix.cpp implements it for Linux and the other POSIX systems; a Windows
// build adds windows.cpp. No other folder tests the platform.
#pragma once

#include <chrono>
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
// Write failures are ignored.
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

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

// "op path: system message", e.g. "open /x/y: No such file or directory".
Error FileError(std::string_view op, std::string_view path, int code);

// The whole file; a SysError payload tells "not found" apart.
Result<std::string> ReadFile(const std::string& path);

// Creates the folder and its missing parents with the given mode.
Result<> MakeDirs(const std::string& path, unsigned mode);

// Deletes a file.
Result<> RemoveFile(const std::string& path);

// A file open for writing, closed when the object goes away (close failures
// are not reported).
class OutputFile {
 public:
  // Creates or truncates the file, read-write, with `mode` less the umask.
  static Result<OutputFile> Create(const std::string& path, unsigned mode);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes all of `data`; the error reads "write path: message".
  Result<> Write(std::string_view data);

 private:
  OutputFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::string path_;
};

}  // namespace zel::platform
