// The completion scripts loaded into real shells (bash with bash-completion
// and without it, zsh, fish), completing command lines against the built zel
// on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/run.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using zel::test::ReadFile;
using zel::test::Run;
using zel::test::RunResult;
using zel::test::TempDir;
using zel::test::WriteFile;

// A folder holding two files for file-name completion; removed at the end.
struct Workspace {
  TempDir dir{"zel-completion"};
  std::map<std::string, std::string> env;
  Workspace() {
    WriteFile(dir.Path() / "a.mp3", "");
    WriteFile(dir.Path() / "b.txt", "");
    env = {{"PATH", fs::path(zel::test::ZelPath()).parent_path().string() + ":/usr/bin:/bin"},
           {"HOME", dir.Path().string()}};
  }
  RunResult run(const std::string& shell, const std::vector<std::string>& args) {
    return Run({.args = args, .env = env, .cwd = dir.Path().string(), .program = shell});
  }
};

// Calls the script's function as bash would on TAB: COMP_LINE is the line
// up to the cursor, the words are split as readline splits them (at "="
// too), and COMPREPLY is printed one entry a line.
const char kBashDriver[] = R"SH(
source /usr/share/bash-completion/bash_completion
source <(zel completion bash)
COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; shift
COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
COMPREPLY=()
_zel zel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)SH";

TEST(BashCompletion, CompletesCommandsFlagsAndFiles) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {"zel t", {"zel", "t"}, "tts\n"},
      {"zel tts --v", {"zel", "tts", "--v"}, "--voice\n"},
      {"zel completion f", {"zel", "completion", "f"}, "fish\n"},
      {"zel help v", {"zel", "help", "v"}, "voices\n"},
      // Several candidates are listed with their descriptions.
      {"zel lo",
       {"zel", "lo"},
       "login   (通过浏览器完成授权，本地保存 API key)\nlogout  (清除本地登录态)\n"},
      {"zel tts x -o a", {"zel", "tts", "x", "-o", "a"}, "a.mp3\n"},
      {"zel tts x --out=b", {"zel", "tts", "x", "--out", "=", "b"}, "b.txt\n"},
      // No file names where none make sense.
      {"zel tts a", {"zel", "tts", "a"}, "\n"},
      {"zel nosuch ", {"zel", "nosuch", ""}, "\n"},
  };
  Workspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"-c", kBashDriver, "bash", c.line};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = ws.run("/bin/bash", args);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(BashCompletion, InsertsCandidatesQuoted) {
  zel::test::FakeService service;
  service.Handle("GET", "/api/v1/voices", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"J({"voices":[{"id":"a b"},{"id":"$(touch pwned)"},{"id":"云希"}],"total":3})J",
        "application/json");
  });
  struct Case {
    std::string cur, want;
  } cases[] = {
      {"a", "a\\ b\n"},
      {"$", "\\$\\(touch\\ pwned\\)\n"},
      {"云", "云希\n"},
  };
  Workspace ws;
  ws.env["LANG"] = "C.UTF-8";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cur);
    std::string line = "zel --api " + service.URL() + " tts x --voice " + c.cur;
    RunResult r = ws.run("/bin/bash", {"-c", kBashDriver, "bash", line, "zel", "--api",
                                       service.URL(), "tts", "x", "--voice", c.cur});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_FALSE(fs::exists(ws.dir.Path() / "pwned"));
}

// An interactive bash on a pseudo-terminal (zsh's zpty types into it) with a
// clean rc: zel's script without the bash-completion package, so readline
// splits the words itself, at ":" and "=" too. Each line is typed with TAB,
// then a key whose command appends the edited line to $ZEL_TEST_LINES.
const char kBashRc[] = R"SH(
PS1=''
source <(zel completion bash)
if declare -F _get_comp_words_by_ref >/dev/null; then
  echo 'bash-completion is loaded' >>"$ZEL_TEST_LINES"
fi
dump() { printf '%s\n' "$READLINE_LINE" >>"$ZEL_TEST_LINES"; READLINE_LINE=''; }
bind -x '"\C-t": dump'
)SH";

const char kBashReadlineDriver[] = R"SH(
zmodload zsh/zpty || exit 2
rc=$1; shift
zpty b bash --rcfile $rc -i
for line in "$@"; do
  zpty -n -w b "$line"$'\t\x14'
done
zpty -w b "echo '<done>' >>\"\$ZEL_TEST_LINES\""
for i in {1..400}; do
  [[ -f $ZEL_TEST_LINES ]] && grep -q '<done>' $ZEL_TEST_LINES && break
  sleep 0.05
done
zpty -d b
)SH";

TEST(BashCompletion, WithoutThePackageKeepsURLsAndFlagValuesWhole) {
  zel::test::FakeService service;
  service.Handle("GET", "/api/v1/voices", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"J({"voices":[{"id":"zh-female","display_name":"普通话女声"},
                                   {"id":"zh-male","display_name":"普通话男声"},
                                   {"id":"zh:yue","display_name":"粤语"}],"total":3})J",
                    "application/json");
  });
  const std::string api = service.URL();  // http://127.0.0.1:PORT, split by readline at ':'
  struct Case {
    std::string line, want;
  } cases[] = {
      // All three voices are offered: their common beginning is inserted.
      {"zel --api " + api + " tts --voice ", "zel --api " + api + " tts --voice zh"},
      {"zel --api=" + api + " tts --voice zh-f", "zel --api=" + api + " tts --voice zh-female "},
      // Readline replaces only what follows the ':' of the word being completed.
      {"zel --api " + api + " tts --voice zh:", "zel --api " + api + " tts --voice zh:yue "},
  };
  Workspace ws;
  fs::path rc = ws.dir.Path() / "rc", lines = ws.dir.Path() / "lines";
  WriteFile(rc, kBashRc);
  ws.env["ZEL_TEST_LINES"] = lines.string();
  ws.env["LANG"] = "C.UTF-8";
  std::vector<std::string> args = {"-f", "-c", kBashReadlineDriver, "zsh", rc.string()};
  std::string want;
  for (const Case& c : cases) {
    args.push_back(c.line);
    want += c.want + "\n";
  }
  RunResult r = ws.run("/usr/bin/zsh", args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(lines).value_or(""), want + "<done>\n");
  // Each TAB asked the service named by --api for its voices.
  EXPECT_EQ(service.Requests("GET", "/api/v1/voices").size(), std::size(cases));
}

TEST(FishCompletion, CompletesCommandsFlagsAndFiles) {
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"zel t", "tts\t把文本合成为 mp3，返回 URL（默认）或下载到本地\n"},
      {"zel tts --v", "--voice\t音色 ID（省略则用 voices 列表第一个，平台当前推荐）\n"},
      {"zel tts x -o a", "a.mp3\n"},
      {"zel tts x --out=b", "--out=b.txt\n"},
      {"zel tts a", ""},
  };
  Workspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r =
        ws.run("/usr/bin/fish",
               {"--no-config", "-c", "zel completion fish | source; complete -C$argv[1]", c.line});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Types each line followed by TAB into an interactive zsh on a pseudo-
// terminal, then a key whose widget appends the edited line to a file.
const char kZshDriver[] = R"SH(
zmodload zsh/zpty || exit 2
out=$1; shift
zpty z zsh -f -i
zpty -w z "PS1=''; autoload -Uz compinit && compinit -u -D && source <(zel completion zsh)"
zpty -w z "dump() { print -r -- \"\$BUFFER\" >> ${(q)out}; BUFFER='' }; zle -N dump; bindkey '^T' dump"
for line in "$@"; do
  zpty -n -w z "$line"$'\t\x14'
done
zpty -w z "print -r -- '<done>' >> ${(q)out}"
for i in {1..400}; do
  [[ -f $out ]] && grep -q '<done>' $out && break
  sleep 0.05
done
zpty -d z
)SH";

TEST(ZshCompletion, CompletesCommandsFlagsAndFiles) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"zel t", "zel tts "},
      {"zel tts --v", "zel tts --voice "},
      {"zel lo", "zel log"},  // login and logout share "log"
      {"zel completion z", "zel completion zsh "},
      {"zel tts x -o a", "zel tts x -o a.mp3 "},
      {"zel tts x --out=b", "zel tts x --out=b.txt "},
  };
  Workspace ws;
  fs::path out = ws.dir.Path() / "lines";
  std::vector<std::string> args = {"-f", "-c", kZshDriver, "zsh", out.string()};
  std::string want;
  for (const Case& c : cases) {
    args.push_back(c.line);
    want += c.want + "\n";
  }
  RunResult r = ws.run("/usr/bin/zsh", args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out).value_or(""), want + "<done>\n");
}

}  // namespace
