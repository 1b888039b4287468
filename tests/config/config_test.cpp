// The credential store against a temporary home folder: where the file is,
// what it accepts, exactly what it writes, and which API key wins.
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace zel::config;
using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;
using namespace std::string_literals;

namespace {

// Load, Save, Clear and ResolveAPIKey all give this whole text when HOME is unset or empty. The
// part after the full-width colon is also the text of the error's cause, checked separately for
// Load.
const std::string kNoHome = "无法定位 home 目录：$HOME is not defined";
// The answer of ResolveAPIKey when neither the environment nor the file yields a key. A missing
// file and an empty one both end here, while a broken or unreadable file reports its own error
// instead.
const std::string kNotSignedIn = "未登录。运行 `zel login`，或设置环境变量 ZEL_API_KEY";

// Nullopt removes the variable instead of setting it to an empty string, so a variable that was
// absent before a test is absent again after it.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Copies the value at once, because the pointer from getenv may no longer be valid after the
// setenv calls that follow in SetUp.
std::optional<std::string> getenvOpt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The environment a caller hands to ResolveAPIKey: ZEL_API_KEY as `key`
// (unset for nullopt), and nothing else.
std::function<std::optional<std::string>(const char*)> keyEnv(std::optional<std::string> key) {
  // The key is captured by value because the returned function outlives the parameter.
  return [key](const char* name) {
    // The comparison goes through string_view to compare characters; comparing the two char
    // pointers would compare addresses. Any other name counts as unset.
    return std::string_view(name) == "ZEL_API_KEY" ? key : std::nullopt;
  };
}

// Each test gets its own empty home folder. The process's own ZEL_API_KEY
// holds a key that no call may take: the key comes only from the environment
// the caller hands over. The process's environment and umask are put back
// afterwards.
class Store : public ::testing::Test {
 protected:
  // The old values are read before they are overwritten, since TearDown has no other source for
  // them.
  void SetUp() override {
    savedHome_ = getenvOpt("HOME");
    savedKey_ = getenvOpt("ZEL_API_KEY");
    // umask returns the mask it replaces. A fixed 022 keeps the permission checks independent of
    // the shell that started the tests.
    savedMask_ = ::umask(022);
    ::setenv("HOME", home_.Path().c_str(), 1);
    ::setenv("ZEL_API_KEY", "process-key", 1);
  }
  // GoogleTest also runs this after a failed ASSERT in the test body, so tests may repoint HOME
  // and return early without putting it back themselves.
  void TearDown() override {
    setOrUnset("HOME", savedHome_);
    setOrUnset("ZEL_API_KEY", savedKey_);
    ::umask(savedMask_);
  }

  // Both paths are built from home_ and not from the HOME variable, so they keep naming the
  // fixture's own folder while a test points HOME elsewhere.
  fs::path folder() const { return home_.Path() / ".zel"; }
  fs::path file() const { return home_.Path() / ".zel" / "config.toml"; }

  // GoogleTest builds a new fixture object for each test, which is what gives every test a fresh
  // folder.
  TempDir home_{"zel-config"};

 private:
  // Nullopt records that the variable was not set at all, which setOrUnset turns back into an
  // unset variable.
  std::optional<std::string> savedHome_, savedKey_;
  mode_t savedMask_ = 022;
};

// Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the file
// type: 0100600 for a regular file becomes 0600. If stat fails, the zeroed struct gives 0 and the
// failure is recorded with the path.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// --- Location -------------------------------------------------------------

TEST_F(Store, PathIsHomeDotZelConfigInCanonicalForm) {
  // In the third case the doubled slash and the "." vanish and "x/.." cancels out, leaving
  // /home/user. A relative HOME stays relative; it is not joined to the working directory.
  struct Case {
    std::string home, want;
  } cases[] = {
      {"/home/user", "/home/user/.zel/config.toml"},
      {"/home/user/", "/home/user/.zel/config.toml"},
      {"/home//user/./x/..", "/home/user/.zel/config.toml"},
      {"/home/user/../other", "/home/other/.zel/config.toml"},
      {"relative/home", "relative/home/.zel/config.toml"},
      // Formed lexically: a folder that does not exist is no obstacle.
      {"/no/such/folder", "/no/such/folder/.zel/config.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    ::setenv("HOME", c.home.c_str(), 1);
    // HOME changes on each pass within one process, so this also shows that Path looks it up on
    // every call.
    EXPECT_EQ(Path(), c.want);
  }
}

// Unset and empty HOME must behave alike, so both go through the same checks.
TEST_F(Store, WithoutHomeEveryOperationFails) {
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    setOrUnset("HOME", home);

    // Path reports the missing home folder as an empty path, whereas the operations below return
    // an error.
    EXPECT_EQ(Path(), "");

    auto load = Load();
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().Text(), kNoHome);
    // A fatal check, because the next line dereferences the cause.
    ASSERT_NE(load.error().Cause(), nullptr);
    EXPECT_EQ(load.error().Cause()->Text(), "$HOME is not defined");

    auto save = Config{"key"}.Save();
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().Text(), kNoHome);

    auto clear = Clear();
    ASSERT_FALSE(clear);
    EXPECT_EQ(clear.error().Text(), kNoHome);

    // With no key in the environment the file has to be consulted, so the missing home folder
    // surfaces here and not the "not signed in" text.
    auto resolve = ResolveAPIKey(keyEnv(std::nullopt));
    ASSERT_FALSE(resolve);
    EXPECT_EQ(resolve.error().Text(), kNoHome);

    // The environment's key needs no home folder.
    auto fromEnv = ResolveAPIKey(keyEnv("env-key"));
    ASSERT_TRUE(fromEnv) << fromEnv.error().Text();
    EXPECT_EQ(*fromEnv, "env-key");
  }
}

// A home folder that is not there yet counts as "nothing stored" for reading and clearing, and
// only Save creates it.
TEST_F(Store, HomeThatDoesNotExist) {
  fs::path missing = home_.Path() / "not" / "yet";
  ::setenv("HOME", missing.c_str(), 1);

  auto load = Load();
  ASSERT_TRUE(load) << load.error().Text();
  EXPECT_EQ(load->APIKey, "");
  auto resolve = ResolveAPIKey(keyEnv(std::nullopt));
  ASSERT_FALSE(resolve);
  EXPECT_EQ(resolve.error().Text(), kNotSignedIn);
  EXPECT_TRUE(Clear());
  // Checked before Save runs: Load, ResolveAPIKey and Clear must not create folders as a side
  // effect.
  EXPECT_FALSE(fs::exists(missing));

  // Save has to make three levels here: "not", "yet" and ".zel".
  ASSERT_TRUE(Config{"k"}.Save());
  EXPECT_TRUE(fs::is_regular_file(missing / ".zel" / "config.toml"));
  auto again = Load();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->APIKey, "k");
}

// --- Accepted form ----------------------------------------------------------

TEST_F(Store, LoadAcceptsTomlWithApiKeyAtTopLevel) {
  // The byte-order marks stand in string pieces of their own because a hex escape takes every hex
  // digit after it: "\xBF" directly followed by "a" would be read as one longer escape.
  struct Case {
    std::string name, content, want;
  } cases[] = {
      {"empty file", "", ""},
      {"comments only", "# nothing here\n\n# still nothing\n", ""},
      {"other keys only", "name = \"x\"\ncount = 3\n", ""},
      {"plain", "api_key = \"sk-123\"\n", "sk-123"},
      {"no final line break", "api_key = \"sk-123\"", "sk-123"},
      {"CRLF lines", "# c\r\napi_key = \"sk\"\r\n", "sk"},
      {"empty string", "api_key = \"\"\n", ""},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "api_key = \"bom\"\n",
       "bom"},
      {"FF FE mark",
       "\xFF\xFE"
       "api_key = \"le\"\n",
       "le"},
      {"FE FF mark",
       "\xFE\xFF"
       "api_key = \"be\"\n",
       "be"},
      {"upper case", "API_KEY = \"upper\"\n", "upper"},
      {"mixed case", "Api_Key = \"mixed\"\n", "mixed"},
      {"quoted key", "\"api_key\" = \"quoted\"\n", "quoted"},
      {"exact spelling wins over another case", "API_KEY = \"b\"\napi_key = \"a\"\n", "a"},
      {"literal string", "api_key = 'C:\\no\\escapes'\n", "C:\\no\\escapes"},
      {"multi-line basic", "api_key = \"\"\"\nline1\\n\\\n    joined\"\"\"\n", "line1\njoined"},
      {"multi-line literal", "api_key = '''\nraw\\t\nnext'''\n", "raw\\t\nnext"},
      {"basic escapes", "api_key = \"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u00e9 \\U0001F600 \\u001b\"\n",
       "q\" b\\ \b\t\n\f\r \u00e9 \U0001F600 \x1b"},
      {"non-ASCII text", "api_key = \"密钥\"\n", "密钥"},
      {"comments and other keys around it",
       "# signed in\ntitle = 'x'\napi_key = \"k\" # trailing\n[server]\nport = 8080\n", "k"},
      {"api_key inside a table is ignored", "[auth]\napi_key = \"nested\"\n", ""},
      {"api_key in an inline table is ignored", "auth = { api_key = \"nested\" }\n", ""},
      {"api_key in an array of tables is ignored", "[[a]]\napi_key = 1\n", ""},
      {"top-level key before a table", "api_key = \"top\"\n[auth]\napi_key = \"nested\"\n", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing here creates .zel first, so the test relies on WriteFile to make the parent folder.
    // Each pass replaces the file of the pass before.
    WriteFile(file(), c.content);
    auto got = Load();
    // A refused case ends the whole test here, since got holds no value to compare; a wrong key
    // only fails its own case and the loop goes on.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->APIKey, c.want);
  }
}

TEST_F(Store, LoadRefusesWhatIsNotAcceptedNamingTheLine) {
  struct Case {
    // Contents with a NUL carry the s suffix. Without it the string would be built from a char
    // pointer and stop at the first NUL, so "abcde\0" would lose the very byte under test.
    std::string name, content;
    std::string want;  // the whole text, or its start when wantPrefix
    // True where the rest of the message is the TOML reader's own wording, which is not pinned
    // here; the line number and the last key still are.
    bool wantPrefix;
  } cases[] = {
      {"NUL at the start", "\0api_key = \"k\"\n"s,
       "解析配置失败：toml: line 1: the file is not UTF-8 (NUL byte near the start)", false},
      {"NUL after lines", "\n\n\0x = 1\n"s,
       "解析配置失败：toml: line 3: the file is not UTF-8 (NUL byte near the start)", false},
      {"UTF-16 with its mark",
       "\xFF\xFE"
       "a\0p\0i\0"s,
       "解析配置失败：toml: line 1: the file is not UTF-8 (NUL byte near the start)", false},
      {"UTF-8 mark then NUL",
       "\xEF\xBB\xBF"
       "ab\0"s,
       "解析配置失败：toml: line 1: the file is not UTF-8 (NUL byte near the start)", false},
      {"second UTF-8 mark at the start",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "api_key = \"k\"\n"s,
       "解析配置失败：toml: line 1: a second byte-order mark", false},
      {"UTF-8 mark after a UTF-16 mark",
       "\xFE\xFF\xEF\xBB\xBF"
       "api_key = \"k\"\n"s,
       "解析配置失败：toml: line 1: a second byte-order mark", false},
      {"mark at the start of a later line",
       "\xEF\xBB\xBF"
       "a = 1\n\xEF\xBB\xBF"
       "api_key = \"k\"\n"s,
       "解析配置失败：toml: line 2 (last key \"a\"): ", true},
      {"NUL as sixth byte", "abcde\0"s,
       "解析配置失败：toml: line 1: the file is not UTF-8 (NUL byte near the start)", false},
      {"NUL as sixth byte after the mark",
       "\xEF\xBB\xBF"
       "abcde\0"s,
       "解析配置失败：toml: line 1: the file is not UTF-8 (NUL byte near the start)", false},
      // Past the sixth byte a NUL is left to the TOML reader, which refuses it too.
      {"NUL as seventh byte", "k = 1\n\0"s, "解析配置失败：toml: line 2 (last key \"k\"): ", true},
      {"NUL in a later string", "k = 1\nx = \"ab\0c\"\n"s,
       "解析配置失败：toml: line 2 (last key \"k\"): ", true},
      {"integer", "api_key = 42\n",
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not an "
       "integer",
       false},
      {"float", "a = 1\napi_key = 4.2\n",
       "解析配置失败：toml: line 2 (last key \"api_key\"): api_key must be a string, not a float",
       false},
      {"boolean in capitals", "\n\n\nAPI_KEY = true\n",
       "解析配置失败：toml: line 4 (last key \"API_KEY\"): API_KEY must be a string, not a boolean",
       false},
      {"offset date-time", "api_key = 1979-05-27T07:32:00Z\n",
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not a "
       "date-time",
       false},
      {"local date", "api_key = 1979-05-27\n",
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not a local "
       "date",
       false},
      {"local time", "api_key = 07:32:00\n",
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not a local "
       "time",
       false},
      {"array", "api_key = [\"a\"]\n",
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not an array",
       false},
      {"inline table", "api_key = { v = \"a\" }\n",
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not a table",
       false},
      {"table header", "x = 1\n[api_key]\nv = \"a\"\n",
       "解析配置失败：toml: line 2 (last key \"api_key\"): api_key must be a string, not a table",
       false},
      {"string and another case not a string", "api_key = \"a\"\nAPI_KEY = 1\n",
       "解析配置失败：toml: line 2 (last key \"API_KEY\"): API_KEY must be a string, not an "
       "integer",
       false},
      {"syntax error on a line after the key", "api_key = \"k\"\nname = \n",
       "解析配置失败：toml: line 2 (last key \"api_key\"): ", true},
      {"syntax error inside a table", "api_key = \"k\"\n[server]\nport = 1\n= bad\n",
       "解析配置失败：toml: line 4 (last key \"server.port\"): ", true},
      {"syntax error on the first line", "api_key = \"unterminated\n",
       "解析配置失败：toml: line 1: ", true},
      {"duplicate key", "api_key = \"a\"\napi_key = \"b\"\n",
       "解析配置失败：toml: line 2 (last key \"api_key\"): ", true},
      {"invalid UTF-8", "api_key = \"\xC3\x28\"\n", "解析配置失败：toml: line 1: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file(), c.content);
    auto got = Load();
    // The streamed key is evaluated only when the assertion fails, which is exactly when got holds
    // a value.
    ASSERT_FALSE(got) << "key " << got->APIKey;
    const std::string& text = got.error().Text();
    if (c.wantPrefix) {
      EXPECT_TRUE(text.starts_with(c.want)) << text;
      // The text must be longer than the expected start, or the position would be reported without
      // a reason.
      EXPECT_GT(text.size(), c.want.size()) << "the reader's own message is missing";
      // Keeps the two NUL rules apart: a NUL as seventh byte must be refused by the reader, not by
      // the check on the first six bytes.
      EXPECT_EQ(text.find("not UTF-8"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
    ASSERT_NE(got.error().Cause(), nullptr);
    // The cause holds everything after the prefix, beginning with "toml: line", so a caller can
    // show it without the prefix.
    EXPECT_EQ("解析配置失败：" + got.error().Cause()->Text(), text);
  }
}

// A missing file is a success with an empty key, not an error, whether .zel itself is missing or
// only the file in it.
TEST_F(Store, LoadOfFileOrFolderThatIsMissing) {
  auto none = Load();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->APIKey, "");

  fs::create_directories(folder());
  auto noFile = Load();
  ASSERT_TRUE(noFile) << noFile.error().Text();
  EXPECT_EQ(noFile->APIKey, "");
}

TEST_F(Store, LoadOfUnreadableFile) {
  // A folder where the file should be cannot be read, even by root.
  fs::create_directories(file());
  auto got = Load();
  ASSERT_FALSE(got);
  // The text says "read", not "open": a folder can be opened for reading, and only the read then
  // fails.
  EXPECT_EQ(got.error().Text(), "读取配置失败：read " + file().string() + ": Is a directory");
}

TEST_F(Store, LoadRefusesWhatIsNotARegularFileOfSaneSize) {
  // Needed because neither mkfifo nor create_symlink makes parent folders.
  fs::create_directories(folder());
  struct Case {
    std::string name;
    // Run only when its case comes up, since all of them use the same path and it must be free
    // first.
    std::function<void()> make;
    std::string wantCause;
  };
  // A plain open of a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so
  // a Load that simply read to the end would hang on either one.
  const std::vector<Case> cases = {
      {"FIFO", [&] { ::mkfifo(file().c_str(), 0600); }, ": not a regular file"},
      {"device", [&] { fs::create_symlink("/dev/zero", file()); }, ": not a regular file"},
      {"over 1 MiB",
       [&] { WriteFile(file(), "# " + std::string(1 << 20, 'x') + "\napi_key = \"k\"\n"); },
       ": larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself and not the device it points to. On the first pass there is nothing
    // to remove, which is no error.
    fs::remove(file());
    c.make();
    auto got = Load();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "读取配置失败：read " + file().string() + c.wantCause);
  }
  fs::remove(file());
  // The text before the filler is 16 bytes: 14 for the api_key line with its line break and 2 for
  // "# ". Adding 1048576 - 16 filler bytes gives exactly 1048576, the largest size accepted.
  WriteFile(file(), "api_key = \"k\"\n# " + std::string((1 << 20) - 16, 'x'));
  // Guards the arithmetic above, so that a wrong filler length cannot pass for a test of the
  // limit.
  ASSERT_EQ(fs::file_size(file()), 1u << 20);
  EXPECT_TRUE(Load()) << "exactly 1 MiB is fine";
}

TEST_F(Store, LoadOfFileWithoutReadPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  WriteFile(file(), "api_key = \"k\"\n");
  // Mode 0 does not hinder the later removal of the file, which depends on the permissions of its
  // folder.
  fs::permissions(file(), fs::perms::none);
  auto got = Load();
  ASSERT_FALSE(got);
  // Here opening already fails, so the text says "open" where the folder case says "read".
  EXPECT_EQ(got.error().Text(), "读取配置失败：open " + file().string() + ": Permission denied");
}

// --- Written form -----------------------------------------------------------

TEST_F(Store, SaveWritesOneEscapedLineThatReadsBack) {
  struct Case {
    std::string name, key, want;
  } cases[] = {
      {"plain", "sk-abc123", "api_key = \"sk-abc123\"\n"},
      {"double quote", "a\"b", "api_key = \"a\\\"b\"\n"},
      {"backslash", "C:\\key\\", "api_key = \"C:\\\\key\\\\\"\n"},
      {"named controls", "\b\t\n\f\r", "api_key = \"\\b\\t\\n\\f\\r\"\n"},
      {"other controls", "\x01\x1b\x1f"s, "api_key = \"\\u0001\\u001b\\u001f\"\n"},
      {"NUL", "a\0b"s, "api_key = \"a\\u0000b\"\n"},
      {"DEL", "x\x7fy", "api_key = \"x\\u007fy\"\n"},
      {"Chinese", "中文密钥", "api_key = \"中文密钥\"\n"},
      {"other non-ASCII", "é€😀", "api_key = \"é€😀\"\n"},
      {"spaces and TOML punctuation", " a = 'b' # c ", "api_key = \" a = 'b' # c \"\n"},
      {"single quotes", "'''", "api_key = \"'''\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = Config{c.key}.Save();
    ASSERT_TRUE(saved) << saved.error().Text();
    // A missing file reads as an empty string here, which matches none of the expected lines and
    // so fails the case.
    EXPECT_EQ(ReadFile(file()).value_or(""), c.want);
    auto back = Load();
    ASSERT_TRUE(back) << back.error().Text();
    // The comparison covers the full length of the string, so the key with a NUL inside must come
    // back whole.
    EXPECT_EQ(back->APIKey, c.key);
  }
}

TEST_F(Store, SaveCreatesFolderAndFileOwnerOnly) {
  ASSERT_TRUE(Config{"k"}.Save());
  // Under the fixture's mask of 022 the usual 0777 and 0666 would end as 0755 and 0644, so these
  // modes appear only if Save narrows them itself.
  EXPECT_EQ(modeOf(folder()), 0700);
  EXPECT_EQ(modeOf(file()), 0600);
}

TEST_F(Store, SaveIntoExistingFolder) {
  fs::create_directories(folder());
  ASSERT_TRUE(Config{"k"}.Save());
  EXPECT_EQ(ReadFile(file()).value_or(""), "api_key = \"k\"\n");
}

TEST_F(Store, SaveReplacesTheContent) {
  // The old content is longer than the new on purpose: if Save wrote over it without cutting it
  // off, the tail would remain and show in the comparison.
  WriteFile(file(),
            "# an old comment that is much longer than the new content\napi_key = \"old\"\n");
  ASSERT_TRUE(Config{"new"}.Save());
  EXPECT_EQ(ReadFile(file()).value_or(""), "api_key = \"new\"\n");
}

// An empty key is stored as a file of zero bytes, not as a line with an empty string. Unlike after
// Clear, the file stays, yet it resolves as not signed in.
TEST_F(Store, SaveOfEmptyKeyLeavesEmptyFile) {
  ASSERT_TRUE(Config{"old"}.Save());
  ASSERT_TRUE(Config{}.Save());
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(fs::file_size(file()), 0u);
  auto resolve = ResolveAPIKey(keyEnv(std::nullopt));
  ASSERT_FALSE(resolve);
  EXPECT_EQ(resolve.error().Text(), kNotSignedIn);
}

TEST_F(Store, SaveFailures) {
  // The home folder is a file, so .zel cannot be made under it.
  fs::path homeFile = home_.Path() / "plain-file";
  // The temporary stream closes at the end of this statement, so the file is in place before Save
  // runs.
  std::ofstream(homeFile) << "x";
  ::setenv("HOME", homeFile.c_str(), 1);
  auto noFolder = Config{"k"}.Save();
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().Text(),
            "创建配置目录失败：mkdir " + (homeFile / ".zel").string() + ": Not a directory");
  ::setenv("HOME", home_.Path().c_str(), 1);

  // A folder where the file should be cannot be opened for writing.
  fs::create_directories(file());
  // Opening a folder for writing fails at once, so the error names "open", unlike Load on the same
  // folder.
  auto noOpen = Config{"k"}.Save();
  ASSERT_FALSE(noOpen);
  EXPECT_EQ(noOpen.error().Text(), "写入配置失败：open " + file().string() + ": Is a directory");
}

TEST_F(Store, SaveWriteErrorHasNoPrefix) {
  // The config file is a regular file or nothing, so a write fails here by
  // the process's file size limit (its signal ignored, the write then fails).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, which lets an unprivileged process raise
  // the soft one again afterwards. Four bytes are too few for the 14 that Save has to write.
  small.rlim_cur = 4;
  // Comes before the limit takes effect, because the default action of SIGXFSZ ends the process.
  auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Nothing but Save runs under the limit, since it applies to every file the process writes. The
  // limit and the signal are restored before the assertions, which may return early.
  auto got = Config{"k"}.Save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedSignal);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "write " + file().string() + ": File too large");
  // No file existed before, so a truncated one must not stay behind after the failed write.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Store, SaveAndCheckSaveRefuseALinkToWhatIsNoFile) {
  fs::create_directories(folder());
  fs::create_symlink("/dev/full", file());
  const std::string want =
      "写入配置失败：open " + file().string() + ": /dev/full is not a regular file";
  // CheckSave runs first and must predict the very error that Save then returns, word for word.
  auto check = CheckSave();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().Text(), want);
  auto saved = Config{"k"}.Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), want);
  // is_symlink looks at the link itself, so this shows that the refusal neither replaced nor
  // removed it.
  EXPECT_TRUE(fs::is_symlink(file()));
}

// --- Clear ------------------------------------------------------------------

TEST_F(Store, ClearDeletesTheFileAndKeepsTheFolder) {
  ASSERT_TRUE(Config{"k"}.Save());
  ASSERT_TRUE(Clear());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::is_directory(folder()));

  // Gone already, and with the folder gone too: still fine.
  EXPECT_TRUE(Clear());
  // fs::remove throws on a folder that still holds something, so this step also relies on Clear
  // having left .zel empty.
  fs::remove(folder());
  EXPECT_TRUE(Clear());
}

// The folder in the file's place is empty, and a general remove call would delete it without
// complaint. Clear must refuse it as a folder and leave it there.
TEST_F(Store, ClearFailure) {
  fs::create_directories(file());
  auto got = Clear();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "清除配置失败：remove " + file().string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(file()));
}

// --- Which key ----------------------------------------------------------------

TEST_F(Store, ResolveAPIKey) {
  // The states the stored file can be in. The switch below builds each one from an empty start.
  enum class File { kNone, kKey, kEmpty, kBroken, kFolder };
  struct Case {
    std::string name;
    // Nullopt leaves the variable unset and "" sets it empty; both fall through to the file. Any
    // other value wins and is returned untrimmed.
    std::optional<std::string> env;
    File file;
    std::string want;  // the key, or the error text when wantError
    bool wantError;
  } cases[] = {
      {"environment over stored key", "env-key", File::kKey, "env-key", false},
      {"environment kept as is", "  spaced key \t", File::kNone, "  spaced key \t", false},
      // Neither a broken file nor an unreadable one matters: it is never read.
      {"environment with broken file", "env-key", File::kBroken, "env-key", false},
      {"environment with unreadable file", "env-key", File::kFolder, "env-key", false},
      {"stored key", std::nullopt, File::kKey, "stored-key", false},
      {"empty environment is unset", "", File::kKey, "stored-key", false},
      {"nothing anywhere", std::nullopt, File::kNone, kNotSignedIn, true},
      {"empty environment and no file", "", File::kNone, kNotSignedIn, true},
      {"empty file", std::nullopt, File::kEmpty, kNotSignedIn, true},
      {"broken file", std::nullopt, File::kBroken,
       "解析配置失败：toml: line 1 (last key \"api_key\"): api_key must be a string, not an "
       "integer",
       true},
      {"unreadable file", std::nullopt, File::kFolder,
       "读取配置失败：read " + file().string() + ": Is a directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears what the previous case left, be it a file or a folder in its place. With the error
    // code passed in, a failure does not throw.
    fs::remove_all(folder(), ec);
    switch (c.file) {
      case File::kNone:
        break;
      case File::kKey:
        // Written in capitals and single quotes, unlike the line Save produces, so the stored key
        // passes through the wider form that Load accepts.
        WriteFile(file(), "API_KEY = 'stored-key'\n");
        break;
      case File::kEmpty:
        WriteFile(file(), "");
        break;
      case File::kBroken:
        // Valid TOML with a value of the wrong type, which gives an error text that can be
        // compared in full.
        WriteFile(file(), "api_key = 12\n");
        break;
      case File::kFolder:
        fs::create_directories(file());
        break;
    }
    auto got = ResolveAPIKey(keyEnv(c.env));
    if (c.wantError) {
      // As in the Load test, the key is printed only when one came back against expectation.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Text(), c.want);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Saving, resolving, saving again and clearing within one process shows that no key is remembered
// between calls. A failed call would turn into "" and match neither expected key.
TEST_F(Store, ResolveAPIKeyReadsTheFileAfresh) {
  ASSERT_TRUE(Config{"first"}.Save());
  ASSERT_EQ(ResolveAPIKey(keyEnv(std::nullopt)).value_or(""), "first");
  ASSERT_TRUE(Config{"second"}.Save());
  EXPECT_EQ(ResolveAPIKey(keyEnv(std::nullopt)).value_or(""), "second");
  ASSERT_TRUE(Clear());
  // After Clear, the previously returned key must not come back either.
  EXPECT_FALSE(ResolveAPIKey(keyEnv(std::nullopt)));
}

}  // namespace
