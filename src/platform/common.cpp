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
  // The name may be anything a user typed or a text held: it must not
  // drive the terminal it is shown on.
  text.append(op).append(" ").append(EscapeControls(path)).append(": ").append(message);
  return Error::Of(sys, std::move(text));
}

Error refusal(const std::string& path, const std::string& target, std::string_view what) {
  std::string text = "open " + EscapeControls(path) + ": ";
  if (target != path) text += EscapeControls(target) + " is ";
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

void RemoveLeftTemporaries(const std::string& target) {
  size_t cut = target.find_last_of(kPathSeparators);
  std::string folder = cut == std::string::npos ? "." : target.substr(0, cut + 1);
  std::string_view name = cut == std::string::npos ? std::string_view(target)
                                                   : std::string_view(target).substr(cut + 1);
  Result<std::vector<std::string>> entries = ListDir(folder);
  if (!entries) return;
  for (const std::string& entry : *entries)
    if (AtomicFile::TargetOfTemporary(entry) == name)
      (void)RemoveFile(cut == std::string::npos ? entry : folder + entry);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, "")),
      target_(std::move(other.target_)) {}

}  // namespace zel::platform
