// What is the same in both platform layers: AtomicFile's move and its
// temporary files' names, and the texts of file errors. Compiled with
// posix.cpp or windows.cpp, whichever the build takes.
#include "platform/common.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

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

std::optional<std::string_view> AtomicFile::TargetOfTemporary(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr size_t kRandom = 16;
  if (name.size() <= 1 + 1 + kRandom + kEnd.size() || !name.starts_with('.') ||
      !name.ends_with(kEnd))
    return std::nullopt;
  std::string_view random = name.substr(name.size() - kEnd.size() - kRandom, kRandom);
  std::string_view target = name.substr(1, name.size() - 1 - 1 - kRandom - kEnd.size());
  if (name[1 + target.size()] != '.' || !std::all_of(random.begin(), random.end(), IsHexDigit))
    return std::nullopt;
  return target;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, "")),
      target_(std::move(other.target_)) {}

std::string_view charsetName(Charset charset) {
  return charset == Charset::kGB18030 ? "GB18030" : "Big5";
}

Error notInCharset(Charset charset) {
  return Error::Of(NotInCharset{}, "不是有效的 " + std::string(charsetName(charset)) + " 文本");
}

}  // namespace zel::platform
