// The text Windows keeps for a message code, for the Windows platform layer
// and the WinHTTP backend, which both name system errors in its words.
// Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/utf16.hpp"

namespace zel::platform {

// The message for `code` from the system's table, or from `module`'s where one
// is given, in `language` (0: as the system chooses), without the line break
// that FormatMessageW ends it with; nullopt when there is no such message.
inline std::optional<std::string> SystemMessage(DWORD code, HMODULE module = nullptr,
                                                DWORD language = 0) {
  const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) {
    if (buffer != nullptr) ::LocalFree(buffer);
    return std::nullopt;
  }
  std::wstring text(buffer, n);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return Utf8(text);
}

}  // namespace zel::platform
