// The command files of zel's tree: each adds its record to the root, with
// flags bound to its own options record, and declares the handler that the
// record runs. A handler gets its options, the service's base URL and the
// Io (output, environment, clock), so that a test can run it in process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/run.hpp"
#include "cmd/root.hpp"

namespace zel::cmd {

struct TTSOptions {
  std::string voice;
  double speed = 1;
  std::string out;  // "-": standard output
  bool json = false;
  // Articles: the text from a file ("-": standard input), in pieces.
  std::string file;
  std::int64_t maxChars = 500;
  std::int64_t jobs = 4;
  std::int64_t retries = 3;
  std::vector<std::string> subs;  // one file per format
  bool dryRun = false;
  std::string encoding;         // "": found from the bytes; else as split::EncodingNamed reads it
  double pauseParagraph = 0.7;  // seconds
  std::int64_t cueChars = 24;
  bool noCache = false;
  // Books: how a file or standard input is read.
  std::string format;  // "": by the file's extension
  std::string chapterPattern;
  std::string urls;  // "read" or "skip"
  std::string code;  // "read" or "skip"
  std::string lexicon;
  std::string title;
  std::string artist;
  std::string album;
  std::int64_t track = 0;
  std::string cover;
  std::string split;  // "chapters"
};

struct VoicesOptions {
  bool json = false;
};

struct BalanceOptions {
  bool json = false;
};

void addBalanceCmd(Tree& tree);
void addLoginCmd(Tree& tree);
void addLogoutCmd(Tree& tree);
void addTTSCmd(Tree& tree);
void addVoicesCmd(Tree& tree);

Result<> runBalance(const BalanceOptions& opts, const std::string& apiBase, const cli::Io& io);
// Waits between polls on the Io's clock.
Result<> runLogin(const std::string& apiBase, const cli::Io& io);
Result<> runLogout(const cli::Io& io);
Result<> runTTS(const std::string& text, const TTSOptions& opts, const std::string& apiBase,
                const cli::Io& io);
Result<> runVoices(const VoicesOptions& opts, const std::string& apiBase, const cli::Io& io);

}  // namespace zel::cmd
