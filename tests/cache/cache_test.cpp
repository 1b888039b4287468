// The store of pieces kept between runs: its keys and names, where it lives,
// eviction, damaged entries, writers at once, and the folder's safety rules.
#include "cache/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace zel::cache;
using zel::test::ReadFile;
using zel::test::TempDir;

namespace {

// lstat looks at a link itself and not at its target. The structure starts zeroed, so a path that
// is not there gives mode 0, which none of the expected modes equals. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so a stray one fails the comparison.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

fs::path entryPath(const Store& store, std::string_view key) {
  return fs::path(store.Dir()) / *EntryName(key);
}

// Sets the file's modification time to `secondsAgo` in the past.
void age(const fs::path& p, int secondsAgo) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

// Looks at the folder and does not call Get, since a read marks its entry as used and would change
// the order of eviction under test.
std::set<std::string> keysHeld(const Store& store, std::initializer_list<std::string> keys) {
  std::set<std::string> held;
  for (const std::string& k : keys)
    if (fs::exists(entryPath(store, k))) held.insert(k);
  return held;
}

}  // namespace

TEST(CacheKey, FieldsAreSeparatedAndNumbersHaveOneForm) {
  // A field is a letter for its kind, the length in bytes, a colon and the bytes: 你好。 is three
  // characters of three bytes, hence t9. A number takes a short form that still reads back as the
  // same value. The bytes with a NUL inside are given with their length, as a string built from
  // the literal alone would end at the NUL.
  struct Case {
    std::string name, key, want;
  } cases[] = {
      {"the article's fields",
       KeyOf({"v1", "https://api.example.com", "zh-female", 1.5, std::string("你好。")}),
       "t2:v1t23:https://api.example.comt9:zh-femalen3:1.5t9:你好。"},
      {"a whole number", KeyOf({1.0}), "n1:1"},
      {"a number the help would round", KeyOf({1.0000000000000002}), "n18:1.0000000000000002"},
      {"a short fraction", KeyOf({0.75}), "n4:0.75"},
      {"a tiny number, shorter with an exponent", KeyOf({1e-7}), "n5:1e-07"},
      {"an empty text and bytes no text holds", KeyOf({"", std::string("\xff\0:", 3)}),
       std::string("t0:t3:\xff\0:", 9)},
      {"no fields", KeyOf({}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key, c.want);
  }
  // A set drops equal keys, so its size shows that all seven differ. The lengths keep ab, c
  // (t2:abt1:c) apart from a, bc (t1:at2:bc), and the kind letter keeps the text 1 (t1:1) apart
  // from the number (n1:1).
  std::set<std::string> distinct = {KeyOf({"ab", "c"}), KeyOf({"a", "bc"}), KeyOf({"abc"}),
                                    KeyOf({"1"}),       KeyOf({1.0}),       KeyOf({"t1:a"}),
                                    KeyOf({"a", ""})};
  EXPECT_EQ(distinct.size(), 7u) << "different tuples, different keys";
}

TEST(CacheKey, EntryNameIsTheKeysSha256) {
  struct Case {
    // The name is 64 hex digits whatever the key holds, so the slashes and colons of a URL in a
    // key do not reach the file name.
    std::string key, want;
  } cases[] = {
      {"t2:v1t23:https://api.example.comt9:zh-femalen3:1.5t9:你好。",
       "ed0ad3d58140d80b4a9e2c82c1b77324b9ff70b03da83c0b5ec9dd58906a4686"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto name = EntryName(c.key);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, c.want);
  }
}

// A folder from ZEL_CACHE_DIR is taken as it stands; the other two variables get a zel folder
// below them. An empty variable counts as unset, which is why HOME set to nothing ends in an
// error.
TEST(CacheLocation, FromTheEnvironmentGiven) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string want;  // the folder, or "error: " and the text
  } cases[] = {
      {"ZEL_CACHE_DIR moves it",
       {{"ZEL_CACHE_DIR", "/srv/c"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}},
       "/srv/c"},
      {"an empty ZEL_CACHE_DIR is unset", {{"ZEL_CACHE_DIR", ""}, {"HOME", "/h"}}, "/h/.cache/zel"},
      {"XDG_CACHE_HOME", {{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}}, "/x/cache/zel"},
      {"a relative XDG_CACHE_HOME is ignored",
       {{"XDG_CACHE_HOME", "cache"}, {"HOME", "/h"}},
       "/h/.cache/zel"},
      {"HOME alone", {{"HOME", "/h"}}, "/h/.cache/zel"},
      {"nothing", {{"HOME", ""}}, "error: neither $XDG_CACHE_HOME nor $HOME is defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Locate reads variables through the function it is given, so the cases leave the process
    // environment alone. nullopt stands for unset and an empty string for set but empty, two
    // states Locate must treat alike.
    auto got = Locate([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got ? *got : "error: " + got.error().Text(), c.want);
  }
}

TEST(CacheLocation, CapFromItsVariable) {
  // The default is 1 << 30 bytes, 1 GiB. 18446744073709551615 is the largest 64-bit value; one
  // more is refused and not wrapped round to 0, which would be a cap that keeps nothing.
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> want;  // nullopt: refused
  } cases[] = {
      {std::nullopt, std::uint64_t{1} << 30},
      {"", std::uint64_t{1} << 30},
      {"0", 0},
      {"1048576", 1048576},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"1G", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    auto got = MaxBytesOf(c.value);
    // Tests whether a value is expected, not what it is: a cap of 0 takes this branch. In the
    // other one c.value is set, since an unset variable is accepted.
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "ZEL_CACHE_MAX 必须是字节数（十进制整数）：" + *c.value);
    }
  }
}

TEST(CacheStore, KeepsBytesPrivatelyAndReplacesThemWhole) {
  TempDir tmp;
  const fs::path dir = tmp.Path() / "new" / "zel";
  auto store = Store::Open(dir.string(), 1 << 20);
  ASSERT_TRUE(store) << store.error().Text();
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(store->Get("k"), std::nullopt);
  ASSERT_TRUE(store->Put("k", std::string("one\0two", 7)));
  EXPECT_EQ(store->Get("k"), std::string("one\0two", 7));
  EXPECT_EQ(modeOf(entryPath(*store, "k")), 0600u);
  ASSERT_TRUE(store->Put("k", "three"));
  EXPECT_EQ(store->Get("k"), "three");
  EXPECT_EQ(store->Get("other"), std::nullopt);

  EXPECT_EQ(store->GetNote("k"), std::nullopt);
  ASSERT_TRUE(store->PutNote("k", "https://cdn/a.mp3"));
  EXPECT_EQ(store->GetNote("k"), "https://cdn/a.mp3");
  EXPECT_EQ(store->Get("k"), "three") << "a note stands apart from its entry";
  store->DropNote("k");
  EXPECT_EQ(store->GetNote("k"), std::nullopt);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{*EntryName("k"), "lock"})) << "no temporary file left";
}

// A damaged entry (here cut short) is never handed out: the validator turns
// it away, it goes, and the next Put puts a whole one in its place.
TEST(CacheStore, DamagedEntryIsIgnoredAndReplaced) {
  TempDir tmp;
  auto store = Store::Open(tmp.Path().string() + "/c", 1 << 20);
  ASSERT_TRUE(store);
  // The store leaves the format of its bytes to the caller's check. Cut to five bytes, the entry
  // fails both conditions.
  auto whole = [](std::string_view b) { return b.size() == 8 && b.ends_with("END"); };
  ASSERT_TRUE(store->Put("piece", "12345END"));
  EXPECT_EQ(store->Get("piece", whole), "12345END");
  const fs::path file = entryPath(*store, "piece");
  fs::resize_file(file, 5);
  EXPECT_EQ(store->Get("piece", whole), std::nullopt);
  EXPECT_FALSE(fs::exists(file)) << "removed";
  ASSERT_TRUE(store->Put("piece", "54321END"));
  EXPECT_EQ(store->Get("piece", whole), "54321END");
}

TEST(CacheStore, EvictsTheLeastRecentlyUsedPastTheCap) {
  TempDir tmp;
  const std::string dir = tmp.Path().string() + "/c";
  const std::string hundred(100, 'x');
  auto store = Store::Open(dir, 350);
  ASSERT_TRUE(store);
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(store->Put(k, hundred));
  EXPECT_EQ(keysHeld(*store, {"a", "b", "c"}), (std::set<std::string>{"a", "b", "c"}));
  // Times are set by hand, which spares the test any waiting. a starts as the oldest, and the Get
  // below moves it to now, leaving b and then c next in line.
  age(entryPath(*store, "a"), 300);
  age(entryPath(*store, "b"), 200);
  age(entryPath(*store, "c"), 100);
  ASSERT_TRUE(store->Get("a")) << "a read makes `a` the most recent";

  // The steps build on each other. Three entries hold 300 bytes; d makes 400, over the cap of 350,
  // so b goes and 300 are left. e does the same to c. f alone is over the cap and is dropped
  // without costing another entry. g brings the total to 350, which is still within the cap.
  struct Step {
    std::string name, put;
    size_t size;
    std::set<std::string> want;
  } steps[] = {
      {"the oldest, b, goes", "d", 100, {"a", "c", "d"}},
      {"then c, the next oldest", "e", 100, {"a", "d", "e"}},
      {"one larger than the cap is not kept", "f", 351, {"a", "d", "e"}},
      {"what fits the cap exactly stays", "g", 50, {"a", "d", "e", "g"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(store->Put(s.put, std::string(s.size, 'y')));
    EXPECT_EQ(keysHeld(*store, {"a", "b", "c", "d", "e", "f", "g"}), s.want);
  }

  // A smaller cap takes effect when the store is opened; a killed run's old
  // temporary file goes then too, one being written now does not.
  std::ofstream(dir + "/.0123.0123456789abcdef.tmp") << "old";
  age(dir + "/.0123.0123456789abcdef.tmp", 7200);
  std::ofstream(dir + "/.0124.0123456789abcdef.tmp") << "new";
  // The order the entries were used in, a second apart: a file system's
  // clock may give entries made within a few milliseconds one time.
  age(entryPath(*store, "d"), 50);
  age(entryPath(*store, "a"), 40);
  age(entryPath(*store, "e"), 30);
  age(entryPath(*store, "g"), 20);
  // The four entries hold 350 bytes. Without d 250 are left, still over 200, so a goes too, and e
  // and g stay with 150.
  auto smaller = Store::Open(dir, 200);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(keysHeld(*smaller, {"a", "d", "e", "g"}), (std::set<std::string>{"e", "g"}));
  EXPECT_FALSE(fs::exists(dir + "/.0123.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(dir + "/.0124.0123456789abcdef.tmp"));

  auto none = Store::Open(dir, 0);
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->Put("h", "x"));
  EXPECT_EQ(keysHeld(*none, {"e", "g", "h"}), (std::set<std::string>{})) << "a cap of 0 keeps none";
}

// Eviction runs in one process at a time: while another holds the lock,
// a Put leaves the folder over its cap rather than wait, and the next pass
// brings it back.
TEST(CacheStore, EvictionWaitsForNoOtherProcess) {
  TempDir tmp;
  const std::string dir = tmp.Path().string() + "/c";
  auto store = Store::Open(dir, 250);
  ASSERT_TRUE(store);
  // A second handle on the folder plays the other process. TryLock answers twice: the outer result
  // says whether the attempt worked, the inner one whether the lock was won.
  auto other = zel::platform::PrivateDir::Open(dir);
  ASSERT_TRUE(other);
  {
    auto held = other->TryLock("lock");
    ASSERT_TRUE(held && *held);
    auto second = other->TryLock("lock");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "the lock is exclusive";
    // 300 bytes against a cap of 250, and all three stay since the lock is taken. It is released
    // at the closing brace.
    for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(store->Put(k, std::string(100, 'x')));
    EXPECT_EQ(keysHeld(*store, {"a", "b", "c"}).size(), 3u);
  }
  // With a as the oldest, the pass after d starts from 310 bytes and stops at 210 once a is gone.
  age(entryPath(*store, "a"), 100);
  ASSERT_TRUE(store->Put("d", std::string(10, 'x')));
  EXPECT_EQ(keysHeld(*store, {"a", "b", "c", "d"}), (std::set<std::string>{"b", "c", "d"}));
}

// Two runs writing the same pieces at once: each reader sees one whole
// version or the other, never a mixture or a part.
TEST(CacheStore, TwoWritersOfOneKeyLeaveItWhole) {
  TempDir tmp;
  const std::string dir = tmp.Path().string() + "/c";
  auto first = Store::Open(dir, 1 << 30);
  auto second = Store::Open(dir, 1 << 30);
  ASSERT_TRUE(first && second);
  // Each version repeats one character and has its own length, so a mixture or a part equals
  // neither. The cap of 1 GiB keeps eviction out of the test.
  const std::string one(200000, '1'), two(300000, '2');
  std::atomic<int> bad = 0, writing = 2;
  auto writer = [&](const Store& s, const std::string& bytes) {
    for (int i = 0; i < 40; ++i)
      if (!s.Put("same", bytes)) ++bad;
    --writing;
  };
  std::thread a(writer, std::cref(*first), std::cref(one));
  std::thread b(writer, std::cref(*second), std::cref(two));
  int seen = 0;
  // Reads go on until both writers have finished. Finding no entry yet is no failure, only other
  // bytes are; the count of hits later proves that something was read at all.
  while (writing > 0) {
    if (std::optional<std::string> got = first->Get("same")) {
      ++seen;
      if (*got != one && *got != two) ++bad;
    }
  }
  a.join();
  b.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(seen, 0) << "read while being written";
  std::optional<std::string> last = second->Get("same");
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == one || *last == two);
  size_t files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  EXPECT_EQ(files, 2u) << "the entry and the lock, no temporary file";
}

// Of two makers of one key's bytes, one holds the claim while the other is
// told to wait; the claim's file goes with the entry put, or, left by a
// killed run, with eviction.
TEST(CacheStore, OneClaimOfAKeyAtATime) {
  TempDir tmp;
  const std::string dir = tmp.Path().string() + "/c";
  auto store = Store::Open(dir, 1 << 20);
  auto other = Store::Open(dir, 1 << 20);  // as another run opens it
  ASSERT_TRUE(store && other);
  const fs::path claimFile = entryPath(*store, "k").string() + ".lock";
  {
    auto first = store->Claim("k");
    ASSERT_TRUE(first && *first);
    auto second = other->Claim("k");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "held by the first";
    auto unrelated = other->Claim("j");
    ASSERT_TRUE(unrelated);
    EXPECT_TRUE(*unrelated) << "a claim holds one key only";
  }
  auto again = other->Claim("k");
  ASSERT_TRUE(again && *again) << "free once the first claim has gone";
  EXPECT_TRUE(fs::exists(claimFile));
  // again is still held here: Put removes the claim's file all the same, and the release further
  // down finds the file already gone.
  ASSERT_TRUE(other->Put("k", "bytes"));
  EXPECT_FALSE(fs::exists(claimFile)) << "the entry is there: the claim's file has served";
  again->reset();

  // Left by a killed run long ago: cleared; one held, however old, stays.
  auto stale = store->Claim("s");
  // Both files are made two hours old below, so age alone cannot tell them apart: only the lock
  // still held keeps h's. Opening the store runs the pass that clears s's.
  auto held = store->Claim("h");
  ASSERT_TRUE(stale && *stale && held && *held);
  stale->reset();
  for (const char* k : {"s", "h"}) age(entryPath(*store, k).string() + ".lock", 2 * 3600);
  ASSERT_TRUE(Store::Open(dir, 1 << 20));
  EXPECT_FALSE(fs::exists(entryPath(*store, "s").string() + ".lock"));
  EXPECT_TRUE(fs::exists(entryPath(*store, "h").string() + ".lock"));
}

TEST(CacheStore, RefusesAFolderOthersControl) {
  TempDir tmp;
  const fs::path real = tmp.Path() / "real";
  fs::create_directories(real);
  ::chmod(real.c_str(), 0755);
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string want;  // after "open <path>: "
  } cases[] = {
      {"a link to a folder of the user's",
       [&] {
         fs::create_symlink(real, tmp.Path() / "link");
         return tmp.Path() / "link";
       },
       "a symbolic link, not a folder"},
      {"a link to nowhere",
       [&] {
         fs::create_symlink(tmp.Path() / "nowhere", tmp.Path() / "dangling");
         return tmp.Path() / "dangling";
       },
       "a symbolic link, not a folder"},
      {"a folder the group may write in",
       [&] {
         fs::create_directory(tmp.Path() / "group");
         ::chmod((tmp.Path() / "group").c_str(), 0770);
         return tmp.Path() / "group";
       },
       "writable by other users"},
      {"a folder anyone may write in, sticky",
       [&] {
         // The sticky bit only stops users from removing each other's files; others could still
         // add their own, so the folder is refused.
         fs::create_directory(tmp.Path() / "world");
         ::chmod((tmp.Path() / "world").c_str(), 01777);
         return tmp.Path() / "world";
       },
       "writable by other users"},
      {"another user's folder",
       [&] {
         fs::create_directory(tmp.Path() / "theirs");
         ::chmod((tmp.Path() / "theirs").c_str(), 0700);
         // ADD_FAILURE and not an ASSERT, which returns no value and so does not compile in a
         // function that returns a path.
         if (::chown((tmp.Path() / "theirs").c_str(), ::geteuid() + 1, ::getegid()) != 0)
           ADD_FAILURE() << "chown needs root";
         return tmp.Path() / "theirs";
       },
       "owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "another user's folder" && ::geteuid() != 0) continue;  // only root can make one
    fs::path path = c.make();
    auto store = Store::Open(path.string(), 1 << 20);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Text(), "open " + path.string() + ": " + c.want);
  }
  // real still has 0755 and no lock file, so Open turned the link away before it changed anything
  // behind it.
  EXPECT_EQ(modeOf(real), 0755u) << "nothing done to the folder a link leads to";
  EXPECT_TRUE(fs::is_empty(real));

  // Last, because this succeeds and changes the mode: opened by its own path, the same folder goes
  // from 0755 to 0700.
  auto readable = Store::Open(real.string(), 1 << 20);
  ASSERT_TRUE(readable) << "a folder others may only read is the user's to make private";
  EXPECT_EQ(modeOf(real), 0700u);
}

// An entry that is a link, or a file another user put there, is neither
// read nor written through: it goes, and the store's own file takes its place.
TEST(CacheStore, NeverFollowsALinkForAnEntry) {
  TempDir tmp;
  auto store = Store::Open((tmp.Path() / "c").string(), 1 << 20);
  ASSERT_TRUE(store);
  const fs::path mine = tmp.Path() / "mine.txt";
  std::ofstream(mine) << "the user's own file";
  struct Case {
    std::string name;
    // Returns nothing, as the ASSERT macros inside need. The FIFO matters for Get: a plain
    // blocking open for reading would wait for a writer and hang the test.
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a link to a file of the user's", [&](const fs::path& at) { fs::create_symlink(mine, at); }},
      {"a link to nowhere",
       [&](const fs::path& at) { fs::create_symlink(tmp.Path() / "nowhere", at); }},
      {"a FIFO", [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"another user's file",
       [&](const fs::path& at) {
         std::ofstream(at) << "planted";
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(at.c_str(), 12345, 12345), 0);
         }
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "another user's file" && ::geteuid() != 0) continue;
    const std::string key = "key " + std::to_string(n++);
    const fs::path at = entryPath(*store, key);
    c.plant(at);
    EXPECT_EQ(store->Get(key), std::nullopt);
    // symlink_status looks at the link itself. Plain exists follows it and would report a dangling
    // link as gone while it is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "what stood there went";
    // Get has cleared the first one, so it is planted again for Put to meet.
    c.plant(at);
    ASSERT_TRUE(store->Put(key, "cached"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_EQ(store->Get(key), "cached");
  }
  EXPECT_EQ(*ReadFile(mine), "the user's own file");
  // A Put that wrote through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(tmp.Path() / "nowhere"));
}
