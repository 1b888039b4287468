// The process runner for end-to-end tests: posix_spawn with three pipes,
// read and written together through poll.
#include "e2e/support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zel::test {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A Linux path as a Windows program under Wine sees it: "/" is drive Z:.
std::string winePath(const std::string& path) {
  std::string out = path.starts_with('/') ? "Z:" + path : path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The first word of the runner as a path: spawn does not search PATH, and the
// child's PATH is the test's, not ours.
std::string onOurPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start) + "/" + program;
    start = end + 1;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

}  // namespace

// ZEL_TEST_BINARY names another zel to test (zel.exe for the Windows build),
// ZEL_TEST_RUNNER the program that runs it ("wine launcher.exe").
std::string ZelPath() {
  const char* other = std::getenv("ZEL_TEST_BINARY");
  return other != nullptr && *other != '\0' ? other : ZEL_BINARY;
}

bool UnderRunner() {
  const char* runner = std::getenv("ZEL_TEST_RUNNER");
  return runner != nullptr && *runner != '\0';
}

std::string ShownPath(const std::string& path) { return UnderRunner() ? winePath(path) : path; }

std::map<std::string, std::string> BaseEnv() { return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}; }

RunResult Run(const RunOptions& options) {
  // A child that exits before reading its input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::string program = options.program.empty() ? ZelPath() : options.program;

  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::map<std::string, std::string> env = options.env;
  if (UnderRunner() && program == ZelPath()) {
    // zel.exe through Wine: the runner goes first, and the home folder and
    // the search path go over as Windows paths for the launcher to put in
    // place; Wine itself gets its prefix and a plain PATH.
    std::vector<std::string> runner = words(std::getenv("ZEL_TEST_RUNNER"));
    runner[0] = onOurPath(runner[0]);
    argStore.insert(argStore.begin(), runner.begin(), runner.end());
    program = runner[0];
    if (auto home = env.find("HOME"); home != env.end()) {
      env["ZEL_TEST_USERPROFILE"] = winePath(home->second);
      env.erase(home);
    }
    std::string pathList;
    if (auto path = env.find("PATH"); path != env.end()) {
      size_t start = 0;
      const std::string& list = path->second;
      while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (start > 0) pathList += ';';
        pathList += winePath(list.substr(start, end - start));
        start = end + 1;
      }
    }
    env["ZEL_TEST_PATH"] = pathList;
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    // Wine reads the Linux arguments and environment in the locale's charset.
    env["LANG"] = "C.UTF-8";
    for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINESERVER", "WINELOADER"})
      if (const char* value = std::getenv(name)) env[name] = value;
  }
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (!options.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The child starts with the usual signal dispositions and nothing blocked,
  // whatever the test runner ignores or blocks.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  if (spawned != 0) {
    closeFd(in.write);
    closeFd(out.read);
    closeFd(err.read);
    result.err = "spawn failed: " + std::to_string(spawned);
    return result;
  }

  std::string input = options.stdinText.value_or("");
  size_t written = 0;
  if (input.empty())
    closeFd(in.write);
  else
    ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + options.killAfter;
  bool hung = false;
  bool signalled = false;
  while (out.read >= 0 || err.read >= 0) {
    std::vector<pollfd> fds;
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int wait = static_cast<int>(left.count());
    if (options.signalWhen && !signalled) {
      if (options.signalWhen()) {
        ::kill(pid, options.signal);
        signalled = true;
      } else {
        wait = std::min(wait, 10);
      }
    }
    int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.write) {
        ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) closeFd(in.write);  // the child closed its input
        if (written == input.size()) closeFd(in.write);
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = p.fd == out.read ? result.out : result.err;
      if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
      } else {
        closeFd(p.fd == out.read ? out.read : err.read);
      }
    }
  }
  closeFd(in.write);
  closeFd(out.read);
  closeFd(err.read);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  result.cpu = micros(usage.ru_utime) + micros(usage.ru_stime);
  if (hung)
    result.status = -1;
  else if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace zel::test
