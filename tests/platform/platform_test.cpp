// The POSIX platform layer: file errors, folders, file modes, home folder, PATH lookup.
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace zel::platform;

namespace {

using zel::test::ReadFile;
using zel::test::TempDir;

// The mask drops the file type and keeps the permission, set-id and sticky bits. stat follows
// symbolic links, so a link yields the mode of its target.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// A missing file and a missing parent folder give the same system error, and callers can tell it
// from other failures by notFound without parsing the text.
TEST(Files, ReadMissingFileIsNotFound) {
  TempDir dir;
  for (auto p : {dir.Path() / "none", dir.Path() / "no-dir" / "none"}) {
    auto r = ReadRegularFile(p, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "open " + p.string() + ": No such file or directory");
    ASSERT_NE(r.error().Find<SysError>(), nullptr);
    EXPECT_TRUE(r.error().Find<SysError>()->notFound);
  }
}

// A folder can be opened for reading; it is the read that is refused. Hence the text begins with
// "read", and notFound must stay false because something is there.
TEST(Files, ReadFolderIsAnotherFailure) {
  TempDir dir;
  auto r = ReadRegularFile(dir.Path(), 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "read " + dir.Path().string() + ": Is a directory");
  EXPECT_FALSE(r.error().Find<SysError>()->notFound);
}

// The inner scopes matter: the first file is committed inside its scope, the second is destroyed
// without Commit, and that destruction has to remove its temporary file.
TEST(Files, AtomicFileReplacesTheTargetOnlyOnCommit) {
  TempDir dir;
  auto path = (dir.Path() / "f").string();
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0640);
  {
    auto f = AtomicFile::Create(path, Access::kShared);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("hello "));
    // The explicit length keeps the zero byte and what follows it; a plain literal would end at
    // the zero and write nothing.
    ASSERT_TRUE(f->Write(std::string("\0world", 6)));
    EXPECT_EQ(*ReadFile(path), "old") << "untouched before Commit";
    ASSERT_TRUE(f->Commit());
  }
  EXPECT_EQ(*ReadFile(path), std::string("hello \0world", 12));
  EXPECT_EQ(modeOf(path), 0640u) << "a replaced file keeps its access";
  {
    auto f = AtomicFile::Create(path, Access::kShared);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("dropped"));
  }
  EXPECT_EQ(*ReadFile(path), std::string("hello \0world", 12)) << "no Commit, no change";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
      << "no temporary file left";
}

// The name a killed process leaves behind is known for what it is, and
// nothing else is taken for one.
TEST(Files, AtomicFileTemporaryNamesLeadToTheirTarget) {
  TempDir dir;
  // f stays alive through the listing, so its temporary file is the one entry in the folder.
  auto f = AtomicFile::Create((dir.Path() / "k.mp3").string(), Access::kShared);
  ASSERT_TRUE(f);
  auto names = ListDir(dir.Path().string());
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ(AtomicFile::TargetOfTemporary(names->front()), "k.mp3") << names->front();
  // Near misses, each wrong in one way: the target itself, no random part, no leading dot, a digit
  // that is not hexadecimal, a dash for the dot, an empty target name, and a character after the
  // ending.
  for (std::string_view other :
       {"k.mp3", ".k.mp3.tmp", "k.mp3.0123456789abcdef.tmp", ".k.mp3.0123456789abcdeg.tmp",
        ".k.mp3-0123456789abcdef.tmp", "..0123456789abcdef.tmp", ".k.mp3.0123456789abcdef.tmp~"})
    EXPECT_EQ(AtomicFile::TargetOfTemporary(other), std::nullopt) << other;
}

// A target whose name leaves no room for the long form gets the short one,
// and that too is known for a temporary file (of a target it cannot name).
TEST(Files, AtomicFileShortTemporaryNameIsKnownToo) {
  TempDir dir;
  // File names end at 255 bytes on the usual Linux file systems. The long form adds two dots, 16
  // digits and ".tmp", 22 in all, and 250 + 22 = 272 would not fit.
  const std::string base(250, 'n');
  auto f = AtomicFile::Create((dir.Path() / base).string(), Access::kShared);
  ASSERT_TRUE(f);
  auto names = ListDir(dir.Path().string());
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_TRUE(names->front().starts_with(".zel-")) << names->front();
  // An empty string means a temporary file whose target is unknown; nullopt means not a temporary
  // file. Code that cleans up must keep the two apart.
  EXPECT_EQ(AtomicFile::TargetOfTemporary(names->front()), "") << names->front();
  for (std::string_view other :
       {".zel-0123456789abcdef", ".zel-0123456789abcde.tmp", "zel-0123456789abcdef.tmp"})
    EXPECT_EQ(AtomicFile::TargetOfTemporary(other), std::nullopt) << other;
}

TEST(Files, AtomicFilePrivateAndThroughASymbolicLink) {
  TempDir dir;
  fs::create_directories(dir.Path() / "dotfiles");
  auto real = dir.Path() / "dotfiles" / "config.toml";
  auto link = dir.Path() / "config.toml";
  std::ofstream(real) << "old";
  ::chmod(real.c_str(), 0644);
  // The link text is relative, so it has to be resolved from the link's own folder and not from
  // the current one. The file behind it is replaced, and the link stays a link.
  fs::create_symlink("dotfiles/config.toml", link);
  auto f = AtomicFile::Create(link.string(), Access::kPrivate);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("new"));
  ASSERT_TRUE(f->Commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*ReadFile(real.string()), "new");
  // Unlike the shared file above, which kept 0640, a private one does not inherit the 0644 of the
  // file it replaces.
  EXPECT_EQ(modeOf(real), 0600u);
}

TEST(Files, AtomicFilePrivateIsOnlyEverARegularFile) {
  TempDir dir;
  const std::string fifo = (dir.Path() / "fifo").string();
  // Nobody reads from this FIFO, so an ordinary blocking open for writing would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name, linkTo, wantErr;  // wantErr after "open <path>: "
  } cases[] = {
      {"a FIFO itself", "", "not a regular file"},
      {"a link to a FIFO", fifo, fifo + " is not a regular file"},
      {"a link to a device", "/dev/null", "/dev/null is not a regular file"},
      {"a link to this process's output", "/dev/stdout", "/dev/stdout is not a regular file"},
      {"a link to a descriptor", "/proc/self/fd/2", "/proc/self/fd/2 is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fifo;
    if (!c.linkTo.empty()) {
      path = (dir.Path() / "link").string();
      fs::remove(path);
      fs::create_symlink(c.linkTo, path);
    }
    auto f = AtomicFile::Create(path, Access::kPrivate);
    ASSERT_FALSE(f);
    // For a link the error gives both the path asked for and the link's target as written, so
    // /dev/stdout is not followed further in the text.
    EXPECT_EQ(f.error().Text(), "open " + path + ": " + c.wantErr);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2)
      << "no temporary file left";
}

TEST(Files, AtomicFilePrivateNeverTakesAnotherUsersFile) {
  TempDir dir;
  const fs::path theirs = dir.Path() / "theirs";
  std::ofstream(theirs) << "theirs";
  // Giving a file to another user takes privileges, so the test is skipped for an ordinary user.
  if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file away";
  const fs::path link = dir.Path() / "link";
  fs::create_symlink(theirs, link);
  struct Case {
    std::string path, wantErr;
  } cases[] = {
      {theirs.string(), "open " + theirs.string() + ": owned by another user"},
      {link.string(),
       "open " + link.string() + ": " + theirs.string() + " is owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = AtomicFile::Create(c.path, Access::kPrivate);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Text(), c.wantErr);
  }
  EXPECT_EQ(*ReadFile(theirs), "theirs");
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2)
      << "no temporary file left";
  // A shared file is replaced as before: the owner rule is the private one's.
  auto shared = AtomicFile::Create(theirs.string(), Access::kShared);
  ASSERT_TRUE(shared) << shared.error().Text();
}

TEST(Files, ReadRegularFileRefusesOtherKindsAndLargeFiles) {
  TempDir dir;
  auto fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = ReadRegularFile(fifo, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "read " + fifo + ": not a regular file");

  auto big = (dir.Path() / "big").string();
  // One byte over the limit of 100 is refused, and the same file passes with a limit of 101: the
  // limit itself is still allowed.
  std::ofstream(big) << std::string(101, 'x');
  r = ReadRegularFile(big, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "read " + big + ": larger than 100 bytes");
  EXPECT_EQ(*ReadRegularFile(big, 101), std::string(101, 'x'));
}

TEST(Files, MakeDirsCreatesParentsWithMode) {
  TempDir dir;
  auto deep = dir.Path() / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirs(deep, 0700));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_TRUE(MakeDirs(deep, 0700)) << "an existing folder is fine";

  std::ofstream(dir.Path() / "file") << "x";
  // The error gives the whole path asked for, although the element that is in the way is its
  // parent.
  auto r = MakeDirs(dir.Path() / "file" / "sub", 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "mkdir " + (dir.Path() / "file" / "sub").string() + ": Not a directory");
}

TEST(Files, RemoveFile) {
  TempDir dir;
  auto path = dir.Path() / "f";
  std::ofstream(path) << "x";
  EXPECT_TRUE(RemoveFile(path));
  auto again = RemoveFile(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "remove " + path.string() + ": No such file or directory");
  EXPECT_TRUE(again.error().Find<SysError>()->notFound);
}

TEST(Environment, HomeDir) {
  const char* saved = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer hold it once setenv has
  // changed the variable.
  std::string keep = saved ? saved : "";
  ::setenv("HOME", "/somewhere", 1);
  EXPECT_EQ(*HomeDir(), "/somewhere");
  for (bool unset : {true, false}) {
    unset ? ::unsetenv("HOME") : ::setenv("HOME", "", 1);
    auto r = HomeDir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "$HOME is not defined");
  }
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(Processes, StartDetachedNeverRunsFromTheCurrentFolder) {
  TempDir dir;
  auto marker = dir.Path() / "ran";
  auto script = dir.Path() / "opener";
  // Records its argument and the signals it was started with ignored.
  std::ofstream(script) << "#!/bin/sh\n{ echo \"$1\"; grep SigIgn /proc/$$/status; } > "
                        << marker.string() << ".tmp && mv " << marker.string() << ".tmp "
                        << marker.string() << "\n";
  Init();  // zel ignores SIGPIPE; the browser it starts must not
  fs::permissions(script, fs::perms::owner_all);

  const char* savedPath = std::getenv("PATH");
  std::string keep = savedPath ? savedPath : "";
  auto cwd = fs::current_path();
  // The current folder now holds a program called opener, so a lookup that fell back to it would
  // succeed and the checks below would fail.
  fs::current_path(dir.Path());

  // An empty PATH and the empty elements around a colon traditionally mean the current folder, as
  // a dot does. None of these values, nor a relative folder, may lead to a start.
  for (const char* path : {"", ".", ":", "relative"}) {
    ::setenv("PATH", path, 1);
    EXPECT_FALSE(StartDetached("opener", {"x"})) << "PATH=" << path;
  }
  ::setenv("PATH", (dir.Path().string() + ":/usr/bin:/bin").c_str(), 1);
  // The & and ? would mean something to a shell; the marker shows whether the argument arrived in
  // one piece.
  EXPECT_TRUE(StartDetached("opener", {"https://a.example/?x=1&y=2"}));

  fs::current_path(cwd);
  ::setenv("PATH", keep.c_str(), 1);
  // The child is detached and cannot be waited for, so the marker is polled for up to 500 * 10 ms
  // = 5 s. The script renames it into place, so once it exists it is complete.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) Sleep(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string got, ignored;
  std::getline(in, got);
  EXPECT_EQ(got, "https://a.example/?x=1&y=2");
  in >> ignored >> ignored;
  ASSERT_FALSE(ignored.empty());
  // Bit n - 1 of the mask stands for signal n. SIGPIPE is 13 on Linux, so the bit tested is
  // 0x1000.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u)
      << "SIGPIPE ignored in the child: " << ignored;
}

// The signals are raised in a forked child, so the test process keeps its own handling. The
// child's exit codes 2 to 5 tell which step went wrong; success is death by the signal itself.
TEST(Signals, TheFirstInterruptIsNotedAndTheSecondEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir{"zel-signals"};
    std::string target = (dir.Path() / "out").string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CatchInterrupts();
      if (Interrupted()) _exit(2);
      // The file is still open when the second signal ends the process. Destructors do not run
      // then, so the temporary file must be removed on the way out by other means.
      zel::Result<AtomicFile> file = AtomicFile::Create(target, Access::kShared);
      if (!file) _exit(3);
      raise(sig);
      if (!Interrupted()) _exit(4);
      raise(sig);
      _exit(5);  // still running: the second one was lost
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "the temporary file was left";
  }
}
