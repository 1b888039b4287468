// zel-wine-launcher.exe: runs zel.exe under Wine with the environment an
// end-to-end test asked for. Wine sets USERPROFILE and PATH itself (the
// profile folder of the prefix, and system32 with Wine's own rundll32 on the
// path), so the Linux test runner passes them as ZEL_TEST_USERPROFILE and
// ZEL_TEST_PATH, which this launcher puts in place (a ZEL_TEST_USERPROFILE
// that is unset leaves USERPROFILE unset), then runs the rest of its command
// line unchanged with its own standard handles and returns the exit status.
#include <windows.h>

#include <string>

namespace {

void move(const wchar_t* from, const wchar_t* to) {
  DWORD n = ::GetEnvironmentVariableW(from, nullptr, 0);
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    ::SetEnvironmentVariableW(to, nullptr);
    return;
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(from, value.data(), n);
  value.resize(n);
  ::SetEnvironmentVariableW(to, value.c_str());
  ::SetEnvironmentVariableW(from, nullptr);
}

}  // namespace

int main() {
  move(L"ZEL_TEST_USERPROFILE", L"USERPROFILE");
  move(L"ZEL_TEST_PATH", L"PATH");

  // Our own name is the first word: skip it by the rules the system read it with.
  const wchar_t* line = ::GetCommandLineW();
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  std::wstring rest = line;

  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  info.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION proc{};
  // Wine's CreateProcessW now and then fails on a busy machine with nothing
  // started; a second try then starts the program as asked.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    started = ::CreateProcessW(nullptr, rest.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &info, &proc) != 0;
  }
  if (!started) return 125;
  ::CloseHandle(proc.hThread);
  ::WaitForSingleObject(proc.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(proc.hProcess, &status);
  ::CloseHandle(proc.hProcess);
  return static_cast<int>(status);
}
