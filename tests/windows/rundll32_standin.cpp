// A stand-in for rundll32.exe in the end-to-end tests under Wine: the tests
// copy it into a folder on PATH as rundll32.exe. Started as
// `rundll32 url.dll,FileProtocolHandler URL`, it writes the URL and a line
// feed to the file "opened" beside itself (by way of "opened.tmp", so that a
// reader never sees half of it), as the Linux tests' stand-in xdg-open does.
// Started any other way it writes its arguments behind a "wrong call" line.
#include <windows.h>
// windows.h first: shellapi.h needs its macros.
#include <shellapi.h>

#include <string>

#include "platform/utf16.hpp"

using zel::platform::Utf8;

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string record;
  if (argc != 3 || std::wstring(argv[1]) != L"url.dll,FileProtocolHandler") record = "wrong call\n";
  for (int i = record.empty() ? 2 : 1; i < argc; ++i) record += Utf8(argv[i]) + "\n";

  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  std::wstring temp = dir + L"opened.tmp";
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD done = 0;
  ::WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &done, nullptr);
  ::CloseHandle(h);
  return ::MoveFileExW(temp.c_str(), (dir + L"opened").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
