// The platform layer on Windows. Texts and file names cross the interface as
// UTF-8 and are turned into UTF-16 at each Win32 call; system errors keep
// their Win32 code and the system's own message (FormatMessageW).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: these need its types.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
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
#include "platform/system_message.hpp"
#include "platform/utf16.hpp"

namespace zel::platform {

namespace {

// The system's text for a Win32 error code, in English where the system has it.
std::string systemMessage(DWORD code) {
  const DWORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  if (std::optional<std::string> text = SystemMessage(code, nullptr, english)) return *text;
  if (std::optional<std::string> text = SystemMessage(code)) return *text;
  return "Windows error " + std::to_string(code);
}

Error sysError(std::string_view op, std::string_view path, DWORD code) {
  bool notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return fileError(op, path, SysError{static_cast<int>(code), notFound}, systemMessage(code));
}

// The first failed write to standard output; 0 while none failed.
DWORD outError = 0;
// Whether the reader of standard output has gone.
std::atomic<bool> outClosed = false;

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// The bytes at the end of `text` that begin a UTF-8 sequence not complete yet.
size_t incompleteTail(std::string_view text) {
  size_t back = 0;
  for (size_t i = text.size(); i > 0 && back < 4; --i, ++back) {
    auto c = static_cast<unsigned char>(text[i - 1]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back + 1 ? back + 1 : 0;
  }
  return 0;
}

// A console shows UTF-16 whatever its code page; a pipe or a file gets the
// UTF-8 bytes as they are (no CR added). A character split across two writes
// to a console is held back until its last byte comes.
DWORD writeHandle(DWORD which, std::string_view text) {
  static std::string pending[2];
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (isConsole(h)) {
    std::string& held = pending[which == STD_OUTPUT_HANDLE ? 0 : 1];
    std::string all = held + std::string(text);
    size_t tail = incompleteTail(all);
    held = all.substr(all.size() - tail);
    std::wstring w = Wide(std::string_view(all).substr(0, all.size() - tail));
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 8192));
      DWORD done = 0;
      if (!::WriteConsoleW(h, p, chunk, &done, nullptr)) return ::GetLastError();
      if (done == 0) return ERROR_WRITE_FAULT;
      p += done;
      left -= done;
    }
    return 0;
  }
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD done = 0;
    if (!::WriteFile(h, text.data(), chunk, &done, nullptr)) return ::GetLastError();
    if (done == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(done);
  }
  return 0;
}

bool isFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isAbsolute(std::wstring_view dir) {
  return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
         dir.starts_with(L"\\\\");
}

// `name` in `dir`, as given when it names a file, else with each extension of
// PATHEXT (.COM;.EXE;.BAT;.CMD when unset) in turn.
std::optional<std::wstring> findIn(const std::wstring& dir, const std::wstring& name) {
  std::wstring base = dir;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  base += name;
  std::wstring exts = Wide(Getenv("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
  size_t start = 0;
  while (start <= exts.size()) {
    size_t end = exts.find(L';', start);
    if (end == std::wstring::npos) end = exts.size();
    std::wstring ext = exts.substr(start, end - start);
    start = end + 1;
    if (ext.empty()) continue;
    if (isFile(base + ext)) return base + ext;
  }
  if (name.find(L'.') != std::wstring::npos && isFile(base)) return base;
  return std::nullopt;
}

// Whether two names lead to the very same file.
bool sameFile(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!identity(a, x) || !identity(b, y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// The program on PATH (absolute entries only). A program of that name in the
// current folder, which Windows itself would try first, must be the very file
// found on PATH, else nothing is run; NoDefaultCurrentDirectoryInExePath
// leaves the current folder out altogether.
std::optional<std::wstring> lookPath(const std::string& program) {
  std::wstring name = Wide(program);
  std::optional<std::wstring> found;
  std::wstring path = Wide(Getenv("PATH").value_or(""));
  size_t start = 0;
  while (!found && start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty() || !isAbsolute(dir)) continue;
    found = findIn(dir, name);
  }
  if (!found) return std::nullopt;
  if (!Getenv("NoDefaultCurrentDirectoryInExePath")) {
    if (std::optional<std::wstring> here = findIn(L".", name); here && !sameFile(*here, *found))
      return std::nullopt;
  }
  return found;
}

// One argument on a command line by the rules CommandLineToArgvW and the C
// runtime read it back with: quoted when it holds a blank, a tab or a double
// quote (or is empty), backslashes doubled only before a quote.
void appendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace

void Init() {
  // Our writes go to the handles directly, but the C runtime's streams must
  // not turn "\n" into "\r\n" either if anything reaches them.
  (void)::_setmode(_fileno(stdout), _O_BINARY);
  (void)::_setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> Args(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (argv == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(Utf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

void WriteOut(std::string_view text) {
  DWORD code = writeHandle(STD_OUTPUT_HANDLE, text);
  // A closed pipe is a reader that has all it wants, as on Linux.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) outClosed = true;
  if (code != 0 && code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA && outError == 0)
    outError = code;
}

bool OutputClosed() { return outClosed; }

void WriteErr(std::string_view text) { (void)writeHandle(STD_ERROR_HANDLE, text); }

std::optional<Error> OutputError() {
  if (outError == 0) return std::nullopt;
  return sysError("write", "/dev/stdout", outError);
}

std::optional<std::string> Getenv(const char* name) {
  std::wstring wname = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(0);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Utf8(value);
    }
    value.resize(n);
  }
}

void Exit(int status) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(status));
}

void Sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

Result<std::string> HomeDir() {
  std::string home = Getenv("USERPROFILE").value_or("");
  if (home.empty()) return Fail("%userprofile% is not defined");
  return home;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  std::optional<std::wstring> file = lookPath(program);
  if (!file) return false;

  std::wstring line;
  appendArg(line, *file);
  for (const std::string& a : args) appendArg(line, Wide(a));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return false;

  // Only the null device is handed down: the child must not hold our
  // standard streams open (a reader of our output would wait for it).
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrStore(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  bool haveList = size != 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) != 0 &&
                  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul,
                                              sizeof nul, nullptr, nullptr) != 0;

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = haveList ? sizeof info : sizeof info.StartupInfo;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = nul;
  info.StartupInfo.hStdOutput = nul;
  info.StartupInfo.hStdError = nul;
  if (haveList) info.lpAttributeList = attrs;
  // Without a handle list, our standard handles are made non-inheritable so
  // that the child cannot keep them open.
  if (!haveList) {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
      if (HANDLE h = ::GetStdHandle(which); h != nullptr && h != INVALID_HANDLE_VALUE)
        ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  PROCESS_INFORMATION proc{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
                (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = ::CreateProcessW(file->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                  nullptr, nullptr, &info.StartupInfo, &proc);
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  ::CloseHandle(nul);
  if (!started) return false;
  ::CloseHandle(proc.hThread);
  ::CloseHandle(proc.hProcess);
  return true;
}

bool OpenURL(const std::string& url) {
  return StartDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

bool StartedFromExplorer() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool haveParent = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      haveParent = true;
      break;
    }
  }
  bool explorer = false;
  if (haveParent) {
    entry.dwSize = sizeof entry;
    for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == parent) {
        explorer = std::wstring_view(entry.szExeFile) == L"explorer.exe";
        break;
      }
    }
  }
  ::CloseHandle(snap);
  return explorer;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Reads to the end, appending to `data`; more than `maxBytes` fails with
// tooLarge(). `size` is what the file holds, for one allocation rather than
// a doubling series.
Result<> readAll(HANDLE h, const std::string& path, size_t maxBytes, size_t size,
                 std::string& data) {
  data.reserve(data.size() + size);
  std::vector<char> buf(16384);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return std::unexpected(sysError("read", path, code));
    }
    if (n == 0) break;
    data.append(buf.data(), n);
    if (data.size() > maxBytes)
      return Fail("read " + EscapeControls(path) + ": larger than " + std::to_string(maxBytes) +
                  " bytes");
  }
  return {};
}

Result<std::string> readAll(HANDLE h, const std::string& path, size_t maxBytes, size_t size) {
  std::string data;
  ZEL_TRY(readAll(h, path, maxBytes, size, data));
  return data;
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  Handle f(::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.ok()) return std::unexpected(sysError("open", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.h, &info)) {
    // A device (CON, NUL, a pipe) has no such information: no regular file.
    if (::GetFileType(f.h) != FILE_TYPE_DISK)
      return Fail("read " + EscapeControls(path) + ": not a regular file");
    return std::unexpected(sysError("read", path, ::GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(sysError("read", path, ERROR_INVALID_FUNCTION));
  if (::GetFileType(f.h) != FILE_TYPE_DISK)
    return Fail("read " + EscapeControls(path) + ": not a regular file");
  unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes)
    return Fail("read " + EscapeControls(path) + ": larger than " + std::to_string(maxBytes) +
                " bytes");
  return readAll(f.h, path, maxBytes, static_cast<size_t>(size));
}

namespace {

// Reads to the end or to `maxBytes`; a closed pipe is the end.
DWORD readUpTo(HANDLE h, size_t maxBytes, std::string& data) {
  std::vector<char> buf(65536);
  while (data.size() < maxBytes) {
    DWORD want = static_cast<DWORD>(std::min(buf.size(), maxBytes - data.size()));
    DWORD n = 0;
    if (!::ReadFile(h, buf.data(), want, &n, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return code;
    }
    if (n == 0) break;
    data.append(buf.data(), n);
  }
  return 0;
}

}  // namespace

InputKind StdinKind() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return InputKind::kOther;
  if (isConsole(h)) return InputKind::kTerminal;
  switch (::GetFileType(h)) {
    case FILE_TYPE_PIPE:
      return InputKind::kPipe;
    case FILE_TYPE_DISK:
      return InputKind::kFile;
    default:
      return InputKind::kOther;  // NUL and other character devices
  }
}

bool StderrIsTerminal() { return isConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

const std::string_view kPathSeparators = "\\/";

bool StdoutIsTerminal() { return isConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

bool SameFile(const std::string& a, const std::string& b) { return sameFile(Wide(a), Wide(b)); }

bool StdinIsFile(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!::GetFileInformationByHandle(::GetStdHandle(STD_INPUT_HANDLE), &x)) return false;
  HANDLE h =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = ::GetFileInformationByHandle(h, &y) != 0;
  ::CloseHandle(h);
  return ok && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

size_t StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 0;
}

Result<std::string> ReadStdin(size_t maxBytes) {
  // ReadFile on the handle: bytes as they are, whatever the C runtime's
  // text mode would make of CR LF and Ctrl-Z.
  std::string data;
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return data;
  if (DWORD code = readUpTo(h, maxBytes, data); code != 0)
    return Fail("read standard input: " + systemMessage(code));
  return data;
}

Result<std::string> ReadInput(const std::string& path, size_t maxBytes) {
  Handle f(::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.ok()) return std::unexpected(sysError("open", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = ::GetFileInformationByHandle(f.h, &info) != 0;
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(sysError("read", path, ERROR_INVALID_FUNCTION));
  std::string data;
  if (known && ::GetFileType(f.h) == FILE_TYPE_DISK) {
    unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    data.reserve(static_cast<size_t>(std::min<unsigned long long>(size, maxBytes)));
  }
  if (DWORD code = readUpTo(f.h, maxBytes, data); code != 0)
    return std::unexpected(sysError("read", path, code));
  return data;
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the part of `path` that names no folder to create: "C:\",
// "\\server\share\", "\" or nothing.
size_t rootLength(const std::string& path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    size_t server = path.find_first_of("\\/", 2);
    if (server == std::string::npos) return path.size();
    size_t share = path.find_first_of("\\/", server + 1);
    return share == std::string::npos ? path.size() : share + 1;
  }
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  if (!path.empty() && isSeparator(path[0])) return 1;
  return 0;
}

bool isFolder(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<> MakeDirs(const std::string& path, unsigned) {
  // Walk down from the root, creating each missing element.
  size_t pos = rootLength(path);
  while (pos < path.size()) {
    size_t end = path.find_first_of("\\/", pos);
    if (end == std::string::npos) end = path.size();
    std::string prefix = path.substr(0, end);
    pos = end + 1;
    if (end == 0 || isSeparator(prefix.back())) continue;
    if (::CreateDirectoryW(Wide(prefix).c_str(), nullptr)) continue;
    DWORD code = ::GetLastError();
    if (isFolder(prefix)) continue;
    if (code == ERROR_ALREADY_EXISTS) code = ERROR_DIRECTORY;  // a file stands there
    return std::unexpected(sysError("mkdir", prefix, code));
  }
  if (!isFolder(path)) return std::unexpected(sysError("mkdir", path, ERROR_DIRECTORY));
  return {};
}

// On Windows a new folder takes its access from the folder it is made in. The
// config folder lives in the user's profile, which only the user (and the
// system's administrators) may open, so it is as private as the profile.
Result<> MakePrivateDirs(const std::string& path) { return MakeDirs(path, 0700); }

Result<> RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Wide(path).c_str()))
    return std::unexpected(sysError("remove", path, ::GetLastError()));
  return {};
}

Result<> RemoveDir(const std::string& path) {
  if (!::RemoveDirectoryW(Wide(path).c_str()))
    return std::unexpected(sysError("remove", path, ::GetLastError()));
  return {};
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(Wide(path + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", path, ::GetLastError()));
  std::vector<std::string> names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8(name));
  } while (::FindNextFileW(h, &found));
  DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(sysError("read", path, code));
  return names;
}

namespace {

// The temporary files that Ctrl-C or closing the console must not leave
// behind, one per file being written by any thread.
std::mutex pendingMutex;
std::vector<std::wstring> pendingTemps;

BOOL WINAPI removePendingTemps(DWORD) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  for (const std::wstring& temp : pendingTemps) ::DeleteFileW(temp.c_str());
  return FALSE;  // the default handler ends the process
}

void installCleanup() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(removePendingTemps, TRUE); });
}

// 0: interrupts end the process; 1: the first one is to be noted; 2: noted.
std::atomic<int> interrupts{0};

// Called before removePendingTemps (handlers run last added first): the
// first Ctrl-C or Ctrl-Break is noted and goes no further.
BOOL WINAPI noteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int armed = 1;
  return interrupts.compare_exchange_strong(armed, 2) ? TRUE : FALSE;
}

void registerTemp(const std::wstring& temp) {
  installCleanup();
  std::lock_guard<std::mutex> lock(pendingMutex);
  pendingTemps.push_back(temp);
}

}  // namespace

void CatchInterrupts() {
  installCleanup();
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(noteInterrupt, TRUE); });
  int off = 0;
  interrupts.compare_exchange_strong(off, 1);
}

bool Interrupted() { return interrupts.load() == 2; }

namespace {

void forgetTemp(const std::wstring& temp) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  auto it = std::find(pendingTemps.begin(), pendingTemps.end(), temp);
  if (it != pendingTemps.end()) pendingTemps.erase(it);
}

struct TempFile {
  HANDLE handle;
  std::wstring path;
};

// A new temporary file, under the first of a hundred random names that
// `pathFor` makes (temporaryName's, in the target's folder) that is free.
// It is registered before it exists, so that no Ctrl-C can leave it behind,
// and shared for deletion, so that the Ctrl-C handler can remove it while
// open. Errors name `shown`, the file it stands for.
Result<TempFile> createTemporary(const std::function<std::wstring(std::uint64_t)>& pathFor,
                                 const std::string& shown) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = pathFor(random());
    registerTemp(temp);
    // The new file takes the access its folder hands down, as the file it
    // replaces did unless someone changed that by hand.
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{h, std::move(temp)};
    DWORD code = ::GetLastError();
    forgetTemp(temp);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return std::unexpected(sysError("open", shown, code));
  }
  return std::unexpected(sysError("open", shown, ERROR_FILE_EXISTS));
}

std::wstring folderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return L".";
  }
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::wstring baseOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int adopt(HANDLE h) { return ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0); }

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

Result<AtomicFile> AtomicFile::Create(const std::string& path, Access access) {
  // The streams this process already holds, for the names a Linux user would
  // give them; written through a copy of the handle, never replaced.
  if (access == Access::kShared && (path == "/dev/stdout" || path == "/dev/stderr")) {
    HANDLE stream = ::GetStdHandle(path == "/dev/stdout" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), stream, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
      return std::unexpected(sysError("open", path, ::GetLastError()));
    return AtomicFile(adopt(copy), path, "", path);
  }

  std::wstring target = Wide(path);
  bool exists = false;
  DWORD attrs = ::GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
      return std::unexpected(sysError("open", path, ERROR_ACCESS_DENIED));
    exists = true;
  }
  // A device (NUL, CON, COM1) is a way out, not a file to swap: it is
  // written into directly. A private file must be one the rename may
  // replace, which asks for the right to delete it: tried here, before
  // anything is written, rather than found out at the commit.
  const DWORD rights = GENERIC_WRITE | (access == Access::kPrivate ? DELETE : 0);
  HANDLE existing = ::CreateFileW(target.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (::GetFileType(existing) != FILE_TYPE_DISK) {
      // Private bytes must land in a file, never in a device.
      if (access == Access::kPrivate) {
        ::CloseHandle(existing);
        return std::unexpected(refusal(path, path, "not a regular file"));
      }
      return AtomicFile(adopt(existing), path, "", path);
    }
    // A symbolic link is kept: the file it leads to is the one replaced.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
      std::wstring final(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(existing, final.data(),
                                            static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
      if (n > 0 && n < final.size()) {
        final.resize(n);
        target = final;
      }
    }
    ::CloseHandle(existing);
  } else if (exists) {
    return std::unexpected(sysError("open", path, ::GetLastError()));
  }

  std::wstring stem = folderOf(target);
  if (stem.back() != L'\\' && stem.back() != L'/' && stem.back() != L':') stem += L'\\';
  // A name may have 255 UTF-16 units.
  const std::wstring base = baseOf(target);
  constexpr size_t kLongestName = 255;
  ZEL_TRY_ASSIGN(TempFile temp, createTemporary(
                                    [&](std::uint64_t random) {
                                      return stem + Wide(temporaryName(Utf8(base), base.size(),
                                                                       kLongestName, random));
                                    },
                                    path));
  return AtomicFile(adopt(temp.handle), path, Utf8(temp.path), Utf8(target));
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::_close(fd_);
  if (!temp_.empty()) {
    ::DeleteFileW(Wide(temp_).c_str());
    forgetTemp(Wide(temp_));
  }
}

Result<> AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return std::unexpected(sysError("write", path_, ERROR_INVALID_HANDLE));
  HANDLE h = handleOf(fd_);
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 24));
    DWORD done = 0;
    if (!::WriteFile(h, data.data(), chunk, &done, nullptr))
      return std::unexpected(sysError("write", path_, ::GetLastError()));
    if (done == 0) return std::unexpected(sysError("write", path_, ERROR_WRITE_FAULT));
    data.remove_prefix(done);
  }
  return {};
}

Result<> AtomicFile::Commit() {
  if (fd_ < 0) return std::unexpected(sysError("write", path_, ERROR_INVALID_HANDLE));
  if (temp_.empty()) {  // written into directly: nothing to put in place
    ::_close(std::exchange(fd_, -1));
    return {};
  }
  if (!::FlushFileBuffers(handleOf(fd_))) {
    DWORD code = ::GetLastError();
    return std::unexpected(sysError("write", path_, code));
  }
  ::_close(std::exchange(fd_, -1));

  if (!::MoveFileExW(Wide(temp_).c_str(), Wide(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(sysError("rename", path_, ::GetLastError()));
  forgetTemp(Wide(temp_));
  temp_.clear();
  return {};
}

Result<std::array<unsigned char, 32>> Sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
    return Fail("SHA-256: the system's provider is missing");
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  // Fed in slices, since one call takes at most 4 GiB.
  while (ok && !data.empty()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), 1 << 30));
    ok =
        ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0) >= 0;
    data.remove_prefix(n);
  }
  ok = ok && ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return Fail("SHA-256: the system's provider failed");
  return digest;
}

Result<std::string> MakeScratchDir(
    std::string_view prefix, const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::string base = getenv("TEMP").value_or("");
  if (base.empty()) base = getenv("TMP").value_or("");
  if (base.empty()) return Fail("%TEMP% is not defined");
  if (!isSeparator(base.back())) base += '\\';
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(random()));
    std::string path = base + std::string(prefix) + name;
    // Within the user's profile, the folder has the profile's access: the user's alone.
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
    DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt >= 16)
      return std::unexpected(sysError("mkdir", path, code));
  }
}

Result<std::string> UserCacheDir(
    std::string_view app, const std::function<std::optional<std::string>(const char*)>& getenv) {
  std::string base = getenv("LOCALAPPDATA").value_or("");
  if (base.empty()) return Fail("%LocalAppData% is not defined");
  if (!isSeparator(base.back())) base += '\\';
  return base + std::string(app) + "\\cache";
}

DirLock::DirLock(DirLock&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {
}

DirLock::~DirLock() {
  // Closing the handle releases the lock.
  if (HANDLE h = reinterpret_cast<HANDLE>(handle_); h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

namespace {

HANDLE dirHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
std::int64_t nanosOf(FILETIME t) {
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  auto ticks = static_cast<std::int64_t>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                         t.dwLowDateTime);
  return (ticks - kTicksTo1970) * 100;
}

bool isReparse(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// An entry opened as itself: a reparse point (a symbolic link, a junction)
// is opened, not followed, and then refused by the caller.
HANDLE openEntry(const std::string& path, DWORD rights, DWORD disposition) {
  return ::CreateFileW(Wide(path).c_str(), rights, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

Result<PrivateDir> PrivateDir::Open(const std::string& path) {
  auto refuse = [&](std::string_view what) { return std::unexpected(refusal(path, path, what)); };
  DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && isReparse(attrs))
    return refuse("a symbolic link, not a folder");
  ZEL_TRY(MakeDirs(path, 0700));
  // Held open without sharing deletion, so the folder cannot be renamed away
  // and replaced by a link while this run uses it.
  HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    DWORD code = ::GetLastError();
    ::CloseHandle(h);
    return std::unexpected(sysError("open", path, code));
  }
  if (isReparse(info.dwFileAttributes) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return refuse("a symbolic link, not a folder");
  }
  return PrivateDir(reinterpret_cast<std::intptr_t>(h), path);
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))),
      path_(std::move(other.path_)) {}

PrivateDir::~PrivateDir() {
  if (HANDLE h = dirHandle(handle_); h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

std::string PrivateDir::entryPath(std::string_view name) const {
  std::string path = path_;
  if (path.empty() || !isSeparator(path.back())) path += '\\';
  return path.append(name);
}

Result<bool> PrivateDir::Read(std::string_view name, size_t maxBytes, std::string& data) const {
  data.clear();
  const std::string shown = entryPath(name);
  Handle f(openEntry(shown, GENERIC_READ, OPEN_EXISTING));
  if (!f.ok()) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return false;
    return std::unexpected(sysError("open", shown, code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.h, &info))
    return std::unexpected(sysError("read", shown, ::GetLastError()));
  if (isReparse(info.dwFileAttributes))
    return std::unexpected(refusal(shown, shown, "a symbolic link"));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(f.h) != FILE_TYPE_DISK)
    return std::unexpected(refusal(shown, shown, "not a regular file"));
  unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes)
    return Fail("read " + shown + ": larger than " + std::to_string(maxBytes) + " bytes");
  if (Result<> read = readAll(f.h, shown, maxBytes, static_cast<size_t>(size), data); !read) {
    data.clear();
    return std::unexpected(std::move(read.error()));
  }
  return true;
}

Result<> PrivateDir::Write(std::string_view name, std::string_view data) const {
  const std::string shown = entryPath(name);
  const std::wstring wide = Wide(name);
  constexpr size_t kLongestName = 255;
  ZEL_TRY_ASSIGN(TempFile created, createTemporary(
                                       [&](std::uint64_t random) {
                                         return Wide(entryPath(temporaryName(
                                             name, wide.size(), kLongestName, random)));
                                       },
                                       shown));
  HANDLE h = created.handle;
  const std::wstring& temp = created.path;
  auto fail = [&](std::string_view op, DWORD code) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::DeleteFileW(temp.c_str());
    forgetTemp(temp);
    return std::unexpected(sysError(op, shown, code));
  };
  for (std::string_view left = data; !left.empty();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left.size(), 1 << 24));
    DWORD done = 0;
    if (!::WriteFile(h, left.data(), chunk, &done, nullptr)) return fail("write", ::GetLastError());
    if (done == 0) return fail("write", ERROR_WRITE_FAULT);
    left.remove_prefix(done);
  }
  if (!::FlushFileBuffers(h)) return fail("write", ::GetLastError());
  ::CloseHandle(std::exchange(h, INVALID_HANDLE_VALUE));
  // A link in the entry's place is itself replaced, not followed.
  if (!::MoveFileExW(temp.c_str(), Wide(shown).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("rename", ::GetLastError());
  forgetTemp(temp);
  return {};
}

Result<> PrivateDir::Touch(std::string_view name) const {
  const std::string shown = entryPath(name);
  Handle f(openEntry(shown, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING));
  if (!f.ok()) return std::unexpected(sysError("touch", shown, ::GetLastError()));
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  if (!::SetFileTime(f.h, nullptr, nullptr, &now))
    return std::unexpected(sysError("touch", shown, ::GetLastError()));
  return {};
}

Result<> PrivateDir::Remove(std::string_view name) const {
  const std::string shown = entryPath(name);
  // DeleteFileW removes a symbolic link itself.
  if (!::DeleteFileW(Wide(shown).c_str())) {
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return std::unexpected(sysError("remove", shown, code));
  }
  return {};
}

Result<std::vector<PrivateDir::Entry>> PrivateDir::List() const {
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(Wide(entryPath("*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", path_, ::GetLastError()));
  std::vector<Entry> entries;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    bool regular = !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                               FILE_ATTRIBUTE_REPARSE_POINT));
    entries.push_back(Entry{
        Utf8(name), (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
        nanosOf(found.ftLastWriteTime), regular});
  } while (::FindNextFileW(h, &found));
  DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(sysError("read", path_, code));
  return entries;
}

Result<std::optional<DirLock>> PrivateDir::TryLock(std::string_view name) const {
  const std::string shown = entryPath(name);
  HANDLE h = openEntry(shown, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", shown, ::GetLastError()));
  DirLock lock(reinterpret_cast<std::intptr_t>(h));
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<DirLock>();
    return std::unexpected(sysError("lock", shown, code));
  }
  return std::optional<DirLock>(std::move(lock));
}

// --- legacy Chinese encodings ---------------------------------------------

Result<std::string> ConvertToUTF8(std::string_view bytes, Charset charset) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::unexpected(notInCharset(charset));
  UINT page = charset == Charset::kGB18030 ? 54936 : 950;
  const int size = static_cast<int>(bytes.size());
  // MB_ERR_INVALID_CHARS makes a byte the code page does not define an error
  // instead of a U+FFFD in the text.
  int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n == 0 && page == 54936 && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system without GB18030's code page (Wine 8) still has GBK's.
    page = 936;
    n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  }
  if (n == 0) {
    DWORD code = ::GetLastError();
    if (code == ERROR_NO_UNICODE_TRANSLATION) return std::unexpected(notInCharset(charset));
    return Fail("无法转换 " + std::string(charsetName(charset)) + " 编码：" + systemMessage(code));
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n);
  return Utf8(wide);
}

}  // namespace zel::platform
