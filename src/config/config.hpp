// The credential store: the per-user file ~/.zel/config.toml that keeps the
// API key between runs, and the choice of the key a command uses.
#pragma once

#include <string>

#include "base/error.hpp"

namespace zel::config {

// The stored settings. Every call reads the environment and the file afresh;
// nothing is cached between calls.
struct Config {
  std::string APIKey;

  // Writes the record to the config file (mode 0600), creating its folder
  // (mode 0700) when needed. An empty key leaves an empty file.
  Result<> Save() const;
};

// The config file's path for display, or "" when the home folder is unknown.
std::string Path();

// The stored settings; an empty Config when the file or its folder is missing.
Result<Config> Load();

// Deletes the config file; a missing file is no error. The folder stays.
Result<> Clear();

// ZEL_API_KEY when it is set and not empty (the file is then not read),
// else the stored key, else an error telling the user how to sign in.
Result<std::string> ResolveAPIKey();

}  // namespace zel::config
