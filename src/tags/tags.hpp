// What makes an MP3 a player files as a book: its ID3v2.4 tag with chapter
// marks (made with TagLib), the safe names of a book's chapter files and their
// M3U8 playlist. Knows no service and does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::tags {

// --- the ID3v2.4 tag ---------------------------------------------------------

// The largest cover image a tag takes.
inline constexpr std::size_t kMaxCoverBytes = 8 * 1024 * 1024;

// A chapter mark. Times are milliseconds from the start of the audio, the
// first frame after the tag (the tag itself takes no time).
struct Chapter {
  std::string title{};  // UTF-8; its CHAP's embedded TIT2, none when empty
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;
};

// What one MP3's tag says. Empty texts (and a track of 0) leave their frame out.
struct TagInfo {
  std::string title{};              // TIT2
  std::string artist{};             // TPE1
  std::string album{};              // TALB
  std::size_t track = 0;            // TRCK: "N", or "N/M" when trackTotal is not 0
  std::size_t trackTotal = 0;       //   (a total needs a track, and is not below it)
  std::string cover{};              // APIC, front cover: JPEG or PNG bytes, at most kMaxCoverBytes
  std::string encoder{};            // TSSE, e.g. "zel 0.2.0"
  std::vector<Chapter> chapters{};  // in order, none overlapping the next
};

// The MIME type of a cover image by its magic bytes, "image/jpeg" or
// "image/png"; an error naming why for anything else, an empty image or one
// of more than kMaxCoverBytes. What Render checks, for a caller that checks a
// cover before any work.
Result<std::string_view> CoverType(std::string_view image);

// The bytes of an ID3v2.4 tag (header, frames and TagLib's zero padding) to be
// written in front of an MP3's first frame: TIT2, TPE1, TALB, TRCK, TSSE and
// APIC as TagInfo says, the texts in UTF-8; then, when there are chapters,
// CHAP "ch1", "ch2"… in order (start and end times as given, byte offsets
// unused, the title as an embedded TIT2) and CTOC "toc", top-level and
// ordered, listing them. A CTOC lists at most 255 entries, so past 255
// chapters "toc" lists CTOCs "toc1", "toc2"… (not top-level, ordered) of up
// to 255 chapters each. Fails, naming the field and why, for a text that is
// not UTF-8 or holds a NUL, a bad cover, a total below the track or without
// one, a chapter ending before it starts, starting before the one before it
// ends, or a time past 2^32 - 1 ms; and for more than 255 × 255 chapters.
Result<std::string> Render(const TagInfo& info);

// --- the files of a book split into chapters -----------------------------------

// The longest file name made here, in bytes, extension included.
inline constexpr std::size_t kMaxFileNameBytes = 120;

// How many digits the chapter numbers of a book of `count` chapters take: 2,
// or more for 100 chapters and up, so that the files sort in order.
std::size_t NumberWidth(std::size_t count);

// A file name for chapter `number`: the number with leading zeros to `width`
// digits, a blank and the title, then `extension` (".mp3": "01 第一章 风起.mp3"),
// safe on Windows and Linux. In the title each of <>:"/\|? and * and each
// control character (C0, DEL, C1) becomes a blank, a byte that is not UTF-8
// and each invisible one (zero-width marks, bidirectional controls, the BOM)
// are dropped, runs of blanks and U+3000 become one blank, and blanks and dots
// are trimmed at both ends. A title left empty gives the number alone
// ("01.mp3"). The name is at most kMaxFileNameBytes, the title cut at a UTF-8
// character boundary (and trimmed again) to keep the extension; it never ends
// in a dot or blank before the extension and is never a reserved Windows
// device name. The extension is the caller's: a dot and a few ASCII letters.
std::string ChapterFileName(std::string_view title, std::size_t number, std::size_t width,
                            std::string_view extension);

// Any text as a file name by the same rules, `extension` kept: the one step
// ChapterFileName ends with. A device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any letter case, alone or before a dot) gets a "_" in front;
// a name left empty is "_".
std::string SafeFileName(std::string_view stem, std::string_view extension);

// The names given to the files of one folder, kept unique as Windows sees
// them (ASCII letter case aside).
class UniqueNames {
 public:
  // The name itself when no name taken before is the same; else the name
  // with " (2)", " (3)"… before its extension (from its last dot), the
  // stem cut to stay within kMaxFileNameBytes. Either way the name is taken.
  std::string Take(std::string_view name);

 private:
  std::set<std::string> taken_;  // folded to lower case
};

// --- the playlist ------------------------------------------------------------

struct PlaylistEntry {
  std::string file{};   // a file name in the playlist's folder: no path
  std::string title{};  // UTF-8
  std::uint64_t ms = 0;
};

// An extended M3U playlist in UTF-8 (playlist.m3u8) listing the files in
// order: "#EXTM3U\n", then per entry "#EXTINF:<seconds>,<title>\n<file>\n",
// the seconds rounded to the nearest whole one, line breaks and other
// controls in a title written as blanks, the file name as it is (relative to
// the playlist, so blanks and Chinese need no escape). Fails for a file
// name that is empty, holds a / or \, a control or a byte that is not UTF-8,
// or starts with # (which a reader would take for a comment).
Result<std::string> Playlist(const std::vector<PlaylistEntry>& entries);

}  // namespace zel::tags
