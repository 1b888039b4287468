// Runs the built zel binary as a child process for end-to-end tests and
// captures everything it says.
//
//   zel::test::RunResult r = zel::test::RunZel({.args = {"tts", "--help"}});
//   EXPECT_EQ(r.status, 0);
//
// The child gets only the environment in RunOptions::env (a bare PATH by
// default, so the caller's HOME, ZEL_API_KEY and proxy settings never leak
// in), the working folder in RunOptions::cwd, and RunOptions::stdinText on
// standard input (or an empty, closed input).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel::test {

// The path of the zel binary under test: ZEL_TEST_BINARY when set (zel.exe
// for the Windows build), else the one built beside the tests.
std::string ZelPath();

// Whether zel runs through ZEL_TEST_RUNNER ("wine zel-wine-launcher.exe").
// Run then starts the runner with zel's path and arguments after its own
// words, and hands the child's HOME and PATH over as Windows paths
// (ZEL_TEST_USERPROFILE, ZEL_TEST_PATH), which the launcher puts in place.
bool UnderRunner();

// A path as zel shows it: unchanged, or as Wine's Windows path ("Z:\...").
std::string ShownPath(const std::string& path);

// The environment a child starts from: PATH=/usr/local/bin:/usr/bin:/bin.
std::map<std::string, std::string> BaseEnv();

struct RunOptions {
  std::vector<std::string> args{};                     // after the program name
  std::map<std::string, std::string> env = BaseEnv();  // the child's whole environment
  std::string cwd{};                                   // empty: the test's own
  std::optional<std::string> stdinText{};              // nullopt: empty input
  std::string program{};                               // empty: ZelPath()
  // A guard against a hung child, which is then killed and reported with
  // status -1; no test should come near it.
  std::chrono::seconds killAfter{60};
  // When set, checked while the child runs: once it holds, the child gets
  // `signal` (once), as a user's Ctrl-C or a kill would send it.
  std::function<bool()> signalWhen{};
  int signal = 15;  // SIGTERM
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; 128 + n after signal n; -1 if it could not run or hung
  std::chrono::microseconds cpu{0};  // user and system time the child used
};

// Runs the program and waits for it; both streams are read as they come,
// so a child that writes much to either never blocks.
RunResult Run(const RunOptions& options);

// Run with the default program: zel.
inline RunResult RunZel(const RunOptions& options) { return Run(options); }

}  // namespace zel::test
