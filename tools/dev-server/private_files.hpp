// The data folder holds key hashes, sign-ins and everyone's speech: what the
// server makes there is its owner's alone, folders 0700 and files 0600,
// whatever the umask.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "result.hpp"

namespace zel::devserver {

// Makes the folder and any missing folders above it, each 0700. Folders that
// exist already are left as they are: they may be the user's own.
Result<> MakePrivateFolder(const std::filesystem::path& dir);

// Sets an existing file of ours to 0600; a missing file is no error.
Result<> MakePrivate(const std::filesystem::path& file);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Creates a new file, 0600, and opens it for reading and writing; fails when
// the name is taken.
Result<File> CreatePrivateFile(const std::filesystem::path& file);

}  // namespace zel::devserver
