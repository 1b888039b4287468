// posix_spawn with the standard output on a pipe, read up to the first line.
#include "dev_server/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// Runs the server as a child process with its standard output on a pipe and its standard error in
// a log file. The constructor spawns it and reads the pipe until a newline, the end of the output
// or a deadline; the address cut from that line is what marks the start as a success. Stop ends
// and reaps the child, and the destructor goes through it too.
extern char** environ;

namespace zel::test {

std::string DevServerPath() { return ZEL_DEV_SERVER_BINARY; }

DevServerProcess::DevServerProcess(const std::filesystem::path& dataDir,
                                   std::vector<std::string> extraArgs,
                                   std::vector<std::string> launcher)
    : log_(dataDir / "server.log") {
  std::filesystem::create_directories(dataDir);
  std::vector<std::string> args = std::move(launcher);
  for (std::string a :
       {DevServerPath(), std::string("serve"), std::string("--data"), dataDir.string()})
    args.push_back(std::move(a));
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must be complete by now and outlive the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With a write end still open here, a child that exits without printing would never show as end
  // of file.
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char c = 0;
  while (line_.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    if (read(out[0], &c, 1) != 1) break;
    line_ += c;
  }
  close(out[0]);  // the server writes nothing more on standard output
  constexpr std::string_view kPrefix = "listening on ";
  // A line cut short by the deadline or the child's exit has no newline and leaves url_ empty.
  if (line_.starts_with(kPrefix) && line_.ends_with("\n"))
    url_ = line_.substr(kPrefix.size(), line_.size() - kPrefix.size() - 1);
}

DevServerProcess::~DevServerProcess() { Stop(); }

int DevServerProcess::Stop() {
  if (pid_ < 0) return status_;
  kill(pid_, SIGTERM);
  int raw = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  while ((done = waitpid(pid_, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
  }
  // The child is reaped; a second Stop must not signal a number the system may have given away.
  pid_ = -1;
  // A child ended by SIGKILL (9) yields 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

std::string DevServerProcess::Log() const {
  std::ifstream in(log_);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace zel::test
