// Shell completion: the `completion` command with its scripts, and the
// hidden request command through which the scripts ask for candidates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/run.hpp"

namespace zel::cli {

inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

// Appends `completion` with one child per shell (bash, fish, powershell, zsh).
void AddCompletionCommand(Command& root, const Io& io);

// Appends the hidden request command when `word` names it (either spelling)
// and it is not there yet. Descriptions are left out when the word is the
// NoDesc spelling or when <ROOT>_COMPLETION_DESCRIPTIONS holds a false value.
void AddCompletionRequest(Command& root, std::string_view word, const Io& io);

// The candidates for a command line whose last word is being completed
// (`words` holds the words after the program name, the last one included).
Completions Complete(Command& root, std::vector<std::string> words);

// The listed children of `command` (and its help command) whose names start
// with `toComplete`, described by their summaries.
std::vector<Candidate> ChildCandidates(const Command& command, std::string_view toComplete);

// A flag completer that offers no values and lets the shell complete file
// names, for flags that take a path.
FlagCompleter CompleteFileNames();

}  // namespace zel::cli
