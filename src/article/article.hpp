// Whole articles: a text from a file or standard input, split into pieces
// that are synthesized side by side and put out in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/run.hpp"

namespace zel::article {

// The longest article taken, in bytes as read; RunJob refuses a longer one,
// so a reader need read no more than one byte past it.
inline constexpr size_t kMaxArticleBytes = 16 << 20;

// What the user asked of one article, as the tts command's flags say it.
struct JobOptions {
  std::string voice;
  double speed = 1;
  // Where the text came from: a file's name, "-" for standard input, "" for
  // neither (a text given on the command line).
  std::string input;
  std::string out;  // "" for URLs on standard output, "-" for the MP3 there
  bool json = false;
  std::int64_t maxChars = 500;
  std::int64_t jobs = 4;
  std::int64_t retries = 3;
  std::vector<std::string> subs;  // subtitle files, one per format
  bool dryRun = false;
  std::string encoding;         // "": found from the bytes; else as split::EncodingNamed reads it
  double pauseParagraph = 0.7;  // seconds of silence a paragraph's end gets at least
  std::int64_t cueChars = 24;   // the longest subtitle cue, in characters
  // Neither read nor write the cache of pieces: what is paid for lasts only
  // as long as the run.
  bool noCache = false;
  // A file or standard input is read as a book (a text on the command line
  // never is): its format ("" by the file's extension, "text", "markdown",
  // "epub"), the plain text's heading rule (book::Options::chapterPattern),
  // and whether bare URLs and code blocks are read ("read") or not ("" or
  // "skip").
  std::string format;
  std::string chapterPattern;
  std::string urls;
  std::string code;
  // The pronunciation list applied to what a book sends: this file, or ""
  // for lexicon.txt in the folder .zel of the home folder when it is there.
  std::string lexicon;
  // The tag of a book's MP3 file (never of standard output, whose total is
  // not known in advance): each "" (and a track of 0) for the book's own
  // (title; author; album: the title; cover) or none. `cover` names an image
  // file. `encoder` is what TSSE says ("zel <version>").
  std::string title;
  std::string artist;
  std::string album;
  std::int64_t track = 0;
  std::string cover;
  std::string encoder;
  // "chapters": a book written as one tagged MP3 per chapter into the folder
  // `out` (made when missing), with playlist.m3u8; `subs` then names formats
  // ("srt", "vtt", "lrc"), one file of each beside every chapter's MP3.
  std::string split;
};

// The most characters the service synthesizes in one request: the ceiling
// of --max-chars.
inline constexpr std::int64_t kMaxPieceChars = 2000;

// Refuses options that no article (and no single text) can run with: speed,
// --max-chars, --jobs and --retries out of range, --subs without an MP3 file
// or with an unknown extension, two of one format, an unknown --format,
// --urls or --code, a negative --track, tag flags without a book written
// to an MP3 file, --split other than "chapters" or without a book written to
// a folder. The error is the one RunJob returns.
Result<> CheckOptions(const JobOptions& opts);

// The exit status of a run the user stopped (as a shell shows one ended by
// SIGINT).
inline constexpr int kInterruptedStatus = 130;

// The payload of the error that ends a stopped run: not a failure to report
// but the end of the process, with this status and the error's text, when
// it has one, on standard error as it is. The user's first Ctrl-C or SIGTERM
// (kInterruptedStatus, with how many pieces are kept), or a reader of
// standard output gone while pieces were still on their way (0, no text).
struct Stopped {
  int status = kInterruptedStatus;
};

// The payload of a failure after which pieces paid for stay in the cache:
// `note` says so, for the line after the failure's own.
struct KeptNote {
  std::string note;
};

// Runs the article in `bytes` (as read: UTF-8, or UTF-16 with a byte-order
// mark) by the options: URLs, JSON, or one MP3 (a file, or standard output
// for "-") with subtitles; `dryRun` prints the plan only. Writes, reads the
// environment and keeps time through `io` alone. The first interrupt stops
// the sending of new pieces and lets those in flight finish (and be kept)
// for up to 30 s; the error then carries Stopped. An MP3's pieces are kept
// in the cache (cache::Locate, capped by ZEL_CACHE_MAX) unless `noCache`;
// a failure that leaves paid pieces there carries KeptNote.
Result<> RunJob(std::string bytes, const JobOptions& opts, const std::string& apiBase,
                const cli::Io& io);

}  // namespace zel::article
