// What is the same in both platform layers: AtomicFile's move, the names of
// temporary files (made and recognised here only), and the texts of file errors. Compiled with
// posix.cpp or windows.cpp, whichever the build takes.
#include "platform/common.hpp"

#include <algorithm>
#include <cstdio>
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

namespace {

constexpr std::string_view kTempEnd = ".tmp";
constexpr std::string_view kShortStem = ".zel-";
constexpr size_t kTempRandom = 16;

bool isRandomPart(std::string_view s) {
  return s.size() == kTempRandom && std::all_of(s.begin(), s.end(), IsHexDigit);
}

}  // namespace

std::string temporaryName(std::string_view base, size_t baseLength, size_t longestName,
                          std::uint64_t random) {
  char suffix[kTempRandom + 1];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  // What the long form adds to the name: two dots, the random part, ".tmp".
  constexpr size_t kAdded = 2 + kTempRandom + kTempEnd.size();
  std::string name;
  if (baseLength <= longestName && baseLength + kAdded > longestName)
    name.append(kShortStem);
  else
    name.append(".").append(base).append(".");
  return name.append(suffix).append(kTempEnd);
}

std::optional<std::string_view> AtomicFile::TargetOfTemporary(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTempEnd)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kTempEnd.size());
  if (rest.size() < kTempRandom) return std::nullopt;
  if (!isRandomPart(rest.substr(rest.size() - kTempRandom))) return std::nullopt;
  rest.remove_suffix(kTempRandom);
  if (rest == kShortStem) return std::string_view();
  // ".<target>." with a target of at least one character.
  if (rest.size() < 3 || !rest.ends_with('.')) return std::nullopt;
  return rest.substr(1, rest.size() - 2);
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

std::string_view charsetName(Charset charset) {
  return charset == Charset::kGB18030 ? "GB18030" : "Big5";
}

Error notInCharset(Charset charset) {
  return Error::Of(NotInCharset{}, "不是有效的 " + std::string(charsetName(charset)) + " 文本");
}

}  // namespace zel::platform
