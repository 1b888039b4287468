// mkdir and open with explicit modes, then chmod: the umask may take bits
// away at creation but never adds any, and chmod ignores it.
#include "private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zel::devserver {

namespace {

// Reads errno itself, so call it straight after the failing call, before anything else can change
// errno.
std::string failure(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

Result<> MakePrivateFolder(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Climbs from dir towards the root, collecting what is missing, deepest first. A relative "a/b"
  // ends at the empty parent; the root is its own parent, so the break stops the climb there.
  for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Reversed, so that each parent exists before its child. EEXIST is tolerated because "a/b/" is
  // collected as both "a/b/" and "a/b", and the second mkdir finds the folder there.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(failure("mkdir", *it));
    if (::chmod(it->c_str(), 0700) != 0) return std::unexpected(failure("chmod", *it));
  }
  // Catches a plain file called dir: it exists, so the loops above had nothing to make.
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected("mkdir " + dir.string() + ": not a folder");
  return {};
}

Result<> MakePrivate(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT)
    return std::unexpected(failure("chmod", file));
  return {};
}

Result<File> CreatePrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure("create", file));
  // On success the stream owns fd, and closing it closes fd; on failure fd must be closed by hand.
  File out(::fdopen(fd, "w+b"));
  if (!out) {
    // The text is built first, since close may overwrite errno.
    std::string text = failure("open", file);
    ::close(fd);
    return std::unexpected(text);
  }
  if (::fchmod(fd, 0600) != 0) return std::unexpected(failure("chmod", file));
  return out;
}

}  // namespace zel::devserver
