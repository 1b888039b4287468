// The credential store: the per-user file ~/.zel/config.toml that keeps the
// API key between runs, and the choice of the key a command uses.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace zel::config {

// The stored settings. Every call reads the environment and the file afresh;
// nothing is cached between calls.
struct Config {
  std::string APIKey;

  // Replaces the config file with the record, all at once: a failed save
  // leaves the old file whole. The folder is created when needed; folder and
  // file are left private to the user, also when they existed with a wider
  // access. A symbolic link as the file is kept and the file it leads to is
  // replaced; that must be a regular file of the user's own (or not exist
  // yet): a link to a device, a stream or another user's file is refused,
  // naming where it leads. An empty key leaves an empty file.
  Result<> Save() const;
};

// Tries everything Save does short of writing (the home folder, the folder,
// what the config file is, a file beside the one replaced), with the same
// errors, and leaves no file.
// Login calls it before it asks the service for anything.
Result<> CheckSave();

// The config file's path for display, or "" when the home folder is unknown.
std::string Path();

// The stored settings; an empty Config when the file or its folder is missing.
Result<Config> Load();

// Deletes the config file; a missing file is no error. The folder stays.
Result<> Clear();

// ZEL_API_KEY as `getenv` gives it, when it is set and not empty (the file is
// then not read), else the stored key, else an error telling the user how to
// sign in.
Result<std::string> ResolveAPIKey(
    const std::function<std::optional<std::string>(const char* name)>& getenv);

}  // namespace zel::config
