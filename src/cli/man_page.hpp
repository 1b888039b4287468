// A manual page in roff (the man macros) rendered from command records: the
// same usage patterns, summaries, descriptions and flags that help prints.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace zel::cli {

struct ManPageInfo {
  std::string section = "1";
  std::string manual = "User Commands";  // the centre of the page's header
  std::string date{};                    // the centre of the footer; may be empty
  // Further sections in roff (ENVIRONMENT, FILES, ...), appended as they are.
  std::string extraSections{};
};

// The page for the tree under `root`: NAME (root's name and summary),
// SYNOPSIS (the usage line of every listed command), DESCRIPTION (root's
// description), OPTIONS (root's own flags), COMMANDS (every listed command
// and `help`, sorted by name as help lists them, with description and own
// flags), then `info.extraSections`. The footer names the root and its
// version. Attach the root's help flags first to have them listed.
std::string RenderManPage(const Command& root, const ManPageInfo& info);

// `text` as roff text lines: paragraphs split at empty lines, runs of
// indented lines kept as indented literal blocks, everything escaped so
// that no character of `text` is read as a roff request or escape.
std::string RoffText(std::string_view text);

// `text` escaped for use inside one roff line (no line breaks in `text`).
std::string RoffEscape(std::string_view text);

}  // namespace zel::cli
