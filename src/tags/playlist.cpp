// The M3U8 playlist beside a book's chapter files, which players open to
// play the chapters in order.
#include <string>

#include "base/text.hpp"
#include "tags/tags.hpp"

namespace zel::tags {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One line's worth of title: controls, line breaks among them, as blanks.
std::string titleLine(std::string_view title) {
  std::string out;
  for (std::size_t at = 0; at < title.size();) {
    const Rune r = DecodeRune(title, at);
    at += r.size;
    if (!r.valid) continue;
    if (isControl(r.code))
      out += ' ';
    else
      AppendUTF8(out, r.code);
  }
  return out;
}

Result<> checkFile(std::string_view file) {
  const std::string shown = "播放列表的文件名“" + EscapeControls(file) + "”";
  if (file.empty()) return Fail("播放列表的文件名是空的");
  if (!IsValidUTF8(file)) return Fail(shown + "不是有效的 UTF-8 文本");
  if (file.front() == '#') return Fail(shown + "以 # 开头");
  for (std::size_t at = 0; at < file.size();) {
    const Rune r = DecodeRune(file, at);
    at += r.size;
    if (r.code == '/' || r.code == '\\') return Fail(shown + "含有路径分隔符");
    if (isControl(r.code)) return Fail(shown + "含有控制字符");
  }
  return {};
}

}  // namespace

Result<std::string> Playlist(const std::vector<PlaylistEntry>& entries) {
  std::string out = "#EXTM3U\n";
  for (const PlaylistEntry& e : entries) {
    if (auto ok = checkFile(e.file); !ok) return std::unexpected(ok.error());
    out += "#EXTINF:" + std::to_string((e.ms + 500) / 1000) + "," + titleLine(e.title) + "\n";
    out += e.file + "\n";
  }
  return out;
}

}  // namespace zel::tags
