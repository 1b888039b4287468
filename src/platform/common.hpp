// What the two platform layers, posix.cpp and windows.cpp, share: the texts
// of file errors (common.cpp, compiled for both). Only platform/ includes it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace zel::platform {

// "op path: message", the system's words for `sys.code` as `message`, with
// `sys` as the payload.
Error fileError(std::string_view op, std::string_view path, SysError sys, std::string_view message);

// The refusal of a target that no file may be written into, naming the file
// the links lead to when that is not the name the caller gave: "open P:
// not a regular file", or "open P: T is not a regular file".
Error refusal(const std::string& path, const std::string& target, std::string_view what);

// The name of a charset as errors show it ("GB18030", "Big5"), and
// ConvertToUTF8's error for bytes that are not text in it.
std::string_view charsetName(Charset charset);
Error notInCharset(Charset charset);

}  // namespace zel::platform
