// What is the same in both platform layers: AtomicFile's move and the texts
// of file errors. Compiled with posix.cpp or windows.cpp, whichever the build takes.
#include "platform/common.hpp"

#include <utility>

namespace zel::platform {

Error fileError(std::string_view op, std::string_view path, SysError sys,
                std::string_view message) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(message);
  return Error::Of(sys, std::move(text));
}

Error refusal(const std::string& path, const std::string& target, std::string_view what) {
  std::string text = "open " + path + ": ";
  if (target != path) text += target + " is ";
  return Error(text.append(what));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, "")),
      target_(std::move(other.target_)) {}

}  // namespace zel::platform
