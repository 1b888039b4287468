// zel-dev-server run as a child process for the end-to-end tests: started on a
// free loopback port with a fresh data folder, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::test {

// The path of the zel-dev-server binary under test.
std::string DevServerPath();

class DevServerProcess {
 public:
  // Starts `zel-dev-server serve --data DIR` with `extraArgs` and waits (at
  // most 20 seconds) for its "listening on" line; Started() says whether it came.
  // With a `launcher` (a program and its arguments, which must end by running
  // the rest of its command line in its own process), that runs the server.
  DevServerProcess(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs = {},
                   std::vector<std::string> launcher = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  bool Started() const { return !url_.empty(); }
  const std::string& URL() const { return url_; }         // "http://127.0.0.1:PORT"
  const std::string& FirstLine() const { return line_; }  // as printed
  // Sends SIGTERM and waits (at most 10 seconds, then SIGKILL); the exit status
  // or 128 + the signal. Safe to call twice.
  int Stop();
  // What the server wrote on standard error so far.
  std::string Log() const;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::filesystem::path log_;
  std::string line_, url_;
};

}  // namespace zel::test
