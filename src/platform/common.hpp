// What the two platform layers, posix.cpp and windows.cpp, share: the texts
// of file errors and the names of temporary files (common.cpp, compiled for
// both). Only platform/ includes it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The name of a temporary file for the target named `base` in the same
// folder: ".<base>.<random as 16 hex digits>.tmp", or ".zel-<16 hex>.tmp"
// when the first would be longer than `longestName` while `base` itself is
// not, so that any name the system takes can be written (a name too long
// already keeps the first form and fails as the target itself would).
// `baseLength` is `base`'s length in the units `longestName` counts (bytes
// here, UTF-16 units on Windows). AtomicFile::TargetOfTemporary reads both.
std::string temporaryName(std::string_view base, size_t baseLength, size_t longestName,
                          std::uint64_t random);
// The characters that end a folder's name in a path on this system: "/" on
// POSIX, "\\/" on Windows (each half defines it).
extern const std::string_view kPathSeparators;
// The name of a charset as errors show it ("GB18030", "Big5"), and
// ConvertToUTF8's error for bytes that are not text in it.
std::string_view charsetName(Charset charset);
Error notInCharset(Charset charset);

}  // namespace zel::platform
