// The Windows platform layer, run through Wine: file errors in the system's
// words, atomic replaces, the home folder and the config path built from it.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "config/config.hpp"
#include "platform/platform.hpp"

namespace zel::platform {
namespace {

// A fresh folder under the temporary folder, removed with its files.
class TempFolder : public ::testing::Test {
 protected:
  // The process id and the tick count keep the folder apart from those of other runs. GetTempPathW
  // ends its result with a backslash, so the name can be appended directly.
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, base), 0u);
    std::wstring dir = std::wstring(base) + L"zel-test-" +
                       std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(::GetTickCount64()) + L"-\u4e2d\u6587";
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
    dirW_ = dir;
    int n = ::WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // With -1 as the length, n counts the terminator too: the two Chinese characters alone would
    // give n = 7 for 6 bytes. The string gets n - 1, and the second call's terminator falls on the
    // string's own.
    dir_.resize(static_cast<size_t>(n - 1));
    ::WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, dir_.data(), n, nullptr, nullptr);
  }
  // Goes one level deep: files and empty folders are removed, but a folder that still has entries
  // stays. A test that builds a deeper tree has to take it down itself.
  void TearDown() override {
    std::wstring pattern = dirW_ + L"\\*";
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        // In a do loop, continue goes on to the condition, so FindNextFileW still moves to the
        // next entry.
        if (name == L"." || name == L"..") continue;
        std::wstring full = dirW_ + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          ::RemoveDirectoryW(full.c_str());
        else
          ::DeleteFileW(full.c_str());
      } while (::FindNextFileW(h, &found));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(dirW_.c_str());
  }
  std::string dir_;  // UTF-8, with a Chinese name so that conversions show
  // The same folder in UTF-16, for the tests' direct calls to Windows; dir_ goes to the functions
  // under test.
  std::wstring dirW_;
};

// Windows has separate error codes for a missing file and a missing folder, and both must come out
// as notFound. The system's words are checked only for being there, as they depend on the system.
TEST_F(TempFolder, MissingFileAndMissingFolderAreBothNotFound) {
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"missing file", dir_ + "\\nope.toml"},
               {"missing folder", dir_ + "\\no\\nope.toml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> read = ReadRegularFile(c.path, 100);
    ASSERT_FALSE(read);
    const SysError* sys = read.error().Find<SysError>();
    ASSERT_NE(sys, nullptr);
    EXPECT_TRUE(sys->notFound);
    // "open <path>: <the system's words>", the path as given, in UTF-8.
    EXPECT_TRUE(read.error().Text().starts_with("open " + c.path + ": ")) << read.error().Text();
    EXPECT_GT(read.error().Text().size(), ("open " + c.path + ": ").size());
  }
}

TEST_F(TempFolder, AtomicFileReplacesTheTargetWhole) {
  std::string target = dir_ + "\\out.mp3";
  {
    auto first = AtomicFile::Create(target, Access::kShared);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->Write("old content"));
    ASSERT_TRUE(first->Commit());
  }
  // The target exists by now, so this Commit has to replace a file, which a plain rename on
  // Windows would refuse.
  auto second = AtomicFile::Create(target, Access::kShared);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->Write("new\n"));
  // Until the commit the target keeps its content.
  EXPECT_EQ(ReadRegularFile(target, 1 << 20).value_or("?"), "old content");
  ASSERT_TRUE(second->Commit());
  EXPECT_EQ(ReadRegularFile(target, 1 << 20).value_or("?"), "new\n");  // no CR added
}

TEST_F(TempFolder, AtomicFileDroppedLeavesNothing) {
  std::string target = dir_ + "\\never.mp3";
  {
    auto file = AtomicFile::Create(target, Access::kShared);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("partial"));
  }
  WIN32_FIND_DATAW found;
  // Lists the folder through Windows itself, so the check does not lean on the platform layer's
  // own ListDir.
  HANDLE h = ::FindFirstFileW((dirW_ + L"\\*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int entries = 0;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") ++entries;
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  EXPECT_EQ(entries, 0);
}

TEST_F(TempFolder, AtomicFileTemporaryNameLeadsToItsTarget) {
  auto file = AtomicFile::Create(dir_ + "\\k.mp3", Access::kShared);
  ASSERT_TRUE(file);
  auto names = ListDir(dir_);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ(AtomicFile::TargetOfTemporary(names->front()), "k.mp3") << names->front();
}

TEST_F(TempFolder, AtomicFileShortTemporaryNameIsKnownToo) {
  // 250 characters plus the 22 of the long temporary form would pass the 255 that a file name may
  // have, so the short form is used.
  auto file = AtomicFile::Create(dir_ + "\\" + std::string(250, 'n'), Access::kShared);
  ASSERT_TRUE(file);
  auto names = ListDir(dir_);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_TRUE(names->front().starts_with(".zel-")) << names->front();
  EXPECT_EQ(AtomicFile::TargetOfTemporary(names->front()), "") << names->front();
}

TEST_F(TempFolder, PrivateDirKeepsEntriesWholeAndLocks) {
  const std::string path = dir_ + "\\zel";
  {
    auto dir = PrivateDir::Open(path);
    ASSERT_TRUE(dir) << dir.error().Text();
    // Filled beforehand, so that the check after the miss shows that Read clears it.
    std::string bytes = "left from before";
    auto missing = dir->Read("e", 100, bytes);
    // Two layers: the Result tells whether the read worked, the value inside whether the entry
    // exists. A missing entry is a success holding false.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(bytes, "") << "a miss leaves no bytes of an earlier read";
    ASSERT_TRUE(dir->Write("e", "first"));
    ASSERT_TRUE(dir->Write("e", std::string("sec\0nd", 6)));
    auto got = dir->Read("e", 100, bytes);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(bytes, std::string("sec\0nd", 6));
    // The entry has 6 bytes, one over this limit. Here the outer Result fails, and the bytes of
    // the earlier read must be gone.
    auto tooLarge = dir->Read("e", 5, bytes);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().Text(), "read " + path + "\\e: larger than 5 bytes");
    EXPECT_EQ(bytes, "");
    ASSERT_TRUE(dir->Touch("e"));
    {
      auto held = dir->TryLock("lock");
      ASSERT_TRUE(held && *held);
      // A lock that is already held, even by this same process, gives a success without a value
      // and not an error, so callers can tell busy from broken.
      auto second = dir->TryLock("lock");
      ASSERT_TRUE(second);
      EXPECT_FALSE(*second) << "the lock is exclusive";
    }
    auto again = dir->TryLock("lock");
    ASSERT_TRUE(again && *again) << "released with its holder";
    auto listed = dir->List();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u) << "the entry and the lock, no temporary file";
    for (const PrivateDir::Entry& e : *listed) {
      SCOPED_TRACE(e.name);
      EXPECT_TRUE(e.regular);
      EXPECT_EQ(e.size, e.name == "e" ? 6u : 0u);
    }
    // Lets the lock go before its file is removed below, so that the file is not held open at that
    // point.
    again->reset();
    ASSERT_TRUE(dir->Remove("e"));
    ASSERT_TRUE(dir->Remove("e")) << "a missing entry is no failure";
    ASSERT_TRUE(dir->Remove("lock"));
    auto gone = dir->Read("e", 100, bytes);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
  }  // the folder is closed, so that it can go
  // RemoveDirectoryW takes only an empty folder, so this also shows that no entry was left behind.
  EXPECT_TRUE(::RemoveDirectoryW((dirW_ + L"\\zel").c_str()));
}

TEST_F(TempFolder, PrivateDirRefusesALinkForTheFolder) {
  const std::wstring real = dirW_ + L"\\real", link = dirW_ + L"\\link";
  ASSERT_TRUE(::CreateDirectoryW(real.c_str(), nullptr));
  // Wine 8 says yes to CreateSymbolicLinkW and makes nothing: only a link
  // that shows as a reparse point is one to test with.
  bool made = ::CreateSymbolicLinkW(
      link.c_str(), real.c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  DWORD attrs = ::GetFileAttributesW(link.c_str());
  if (!made || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no symbolic links may be made here";
  auto dir = PrivateDir::Open(dir_ + "\\link");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "open " + dir_ + "\\link: a symbolic link, not a folder");
  ::RemoveDirectoryW(link.c_str());
}

// The temporary file is made beside its target, so a missing folder shows at once and not after
// the content has been written.
TEST_F(TempFolder, AtomicFileInMissingFolderFailsAtCreate) {
  auto file = AtomicFile::Create(dir_ + "\\missing\\x.mp3", Access::kShared);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().Text().starts_with("open " + dir_ + "\\missing\\x.mp3: "))
      << file.error().Text();
}

TEST_F(TempFolder, AtomicFileTakesTheLongestNames) {
  // The temporary file beside it must not need a longer name than its own.
  for (size_t length : {233, 234, 255}) {
    SCOPED_TRACE(length);
    // The 4 taken off make room for ".mp3". With the 22 characters of the long temporary form, a
    // name of 233 comes to exactly 255 and still fits, 234 comes to 256 and does not, and 255 is
    // the longest name there is.
    std::string target = dir_ + "\\" + std::string(length - 4, 'x') + ".mp3";
    auto file = AtomicFile::Create(target, Access::kShared);
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_TRUE(file->Write("long"));
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(ReadRegularFile(target, 100).value_or("?"), "long");
  }
}

// NUL is a device under this name in whatever folder it is opened. A private file must refuse it,
// while a shared one may write into it.
TEST(Files, PrivateFileIsNeverADevice) {
  auto file = AtomicFile::Create("NUL", Access::kPrivate);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().Text().starts_with("open NUL: ")) << file.error().Text();
  auto shared = AtomicFile::Create("NUL", Access::kShared);
  ASSERT_TRUE(shared) << shared.error().Text();
  EXPECT_TRUE(shared->Write("into the device"));
}

TEST_F(TempFolder, MakeDirsCreatesParentsAndAcceptsExisting) {
  // Both kinds of separator are mixed in one path, and both must split it into folders. The three
  // levels are removed again below from the inside out, since TearDown does not go that deep.
  std::string deep = dir_ + "\\a\\b/c";
  ASSERT_TRUE(MakeDirs(deep, 0700));
  ASSERT_TRUE(MakeDirs(deep, 0700));
  DWORD attrs = ::GetFileAttributesW((dirW_ + L"\\a\\b\\c").c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
  ::RemoveDirectoryW((dirW_ + L"\\a\\b\\c").c_str());
  ::RemoveDirectoryW((dirW_ + L"\\a\\b").c_str());
  ::RemoveDirectoryW((dirW_ + L"\\a").c_str());

  // A file where a folder should be fails, naming that element.
  auto file = AtomicFile::Create(dir_ + "\\plain", Access::kShared);
  // Commit without a Write makes an empty file, which is enough to stand in the way of a folder.
  ASSERT_TRUE(file && file->Commit());
  Result<> made = MakeDirs(dir_ + "\\plain\\sub", 0700);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().Text().starts_with("mkdir " + dir_ + "\\plain")) << made.error().Text();
}

TEST_F(TempFolder, RemoveMissingFileIsNotFound) {
  Result<> removed = RemoveFile(dir_ + "\\gone.toml");
  ASSERT_FALSE(removed);
  ASSERT_NE(removed.error().Find<SysError>(), nullptr);
  EXPECT_TRUE(removed.error().Find<SysError>()->notFound);
  EXPECT_TRUE(removed.error().Text().starts_with("remove " + dir_ + "\\gone.toml: "));
}

// GetEnvironmentVariableW returns 0 both for a variable that is unset and for one that is empty,
// so Getenv needs more than the length to tell them apart. Setting nullptr deletes the variable.
TEST(Environment, UnsetAndEmptyAreToldApart) {
  ::SetEnvironmentVariableW(L"ZEL_TEST_VAR", nullptr);
  EXPECT_FALSE(Getenv("ZEL_TEST_VAR").has_value());
  ::SetEnvironmentVariableW(L"ZEL_TEST_VAR", L"");
  EXPECT_EQ(Getenv("ZEL_TEST_VAR"), std::optional<std::string>(""));
  ::SetEnvironmentVariableW(L"ZEL_TEST_VAR", L"\u4f60\u597d");
  EXPECT_EQ(Getenv("ZEL_TEST_VAR"), std::optional<std::string>("你好"));
  ::SetEnvironmentVariableW(L"ZEL_TEST_VAR", nullptr);
}

TEST(Environment, HomeFolderAndConfigPath) {
  // Windows limits a variable to 32767 characters, so the value always fits with its terminator.
  wchar_t saved[32768];
  DWORD had = ::GetEnvironmentVariableW(L"USERPROFILE", saved, 32768);

  struct Case {
    const wchar_t* profile;  // nullptr: unset
    const char* path;        // what config::Path gives
  } cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"C:\\Users\\\u5f20\u4e09", "C:\\Users\\张三\\.zel\\config.toml"},
      {L"C:/Users/x//y/./z/..", "C:\\Users\\x\\y\\.zel\\config.toml"},
  };
  // In the last case the slashes turn into backslashes, the doubled one becomes one, "." goes and
  // "z/.." cancels out, which leaves C:\Users\x\y before the config's own part is added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ::SetEnvironmentVariableW(L"USERPROFILE", c.profile);
    EXPECT_EQ(config::Path(), c.path);
    // An unset and an empty profile are treated alike: config::Path gives an empty string, and
    // HomeDir says why.
    if (c.path[0] == '\0') {
      Result<std::string> home = HomeDir();
      ASSERT_FALSE(home);
      EXPECT_EQ(home.error().Text(), "%userprofile% is not defined");
    }
  }
  ::SetEnvironmentVariableW(L"USERPROFILE", had != 0 ? saved : nullptr);
}

}  // namespace
}  // namespace zel::platform
