// Streams a large MP3 through `zel tts -o` from a local server and reports the
// transfer rate and zel's peak memory, which must not grow with the file.
//
//   build/release/bench/download_memory [MiB]    (default 1024)
//
// Exits with status 1 when zel fails, writes the wrong number of bytes, or
// its peak resident memory exceeds kMaxRssMiB.
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Compared with a body of 1024 MiB by default, so a zel that kept the whole download in memory
// would end far above it.
constexpr long kMaxRssMiB = 32;
constexpr size_t kChunk = 64 * 1024;

}  // namespace

int main(int argc, char** argv) {
  // The argument counts MiB: 1 gives 1048576 bytes.
  const size_t total = (argc > 1 ? std::stoul(argv[1]) : 1024) * 1024 * 1024;
  const std::string zel = ZEL_BINARY;

  httplib::Server server;
  std::string base;
  // The handler captures `base` by reference because the port is not known yet; `base` gets its
  // value before the serving thread starts.
  server.Post("/api/v1/tts", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"url\":\"" + base + "/big.mp3\"}", "application/json");
  });
  server.Get("/big.mp3", [&](const httplib::Request&, httplib::Response& res) {
    // The provider runs after this handler has returned, so the chunk is static to outlive it.
    static const std::string chunk(kChunk, '\x55');
    res.set_content_provider(total, "audio/mpeg",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               (void)offset;
                               // Each call hands over at most 64 KiB and httplib asks again until
                               // `total` is reached, so the server never holds the whole body. 1
                               // MiB takes 16 calls.
                               return sink.write(chunk.data(), std::min(length, kChunk));
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  base = "http://127.0.0.1:" + std::to_string(port);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The process id keeps runs side by side apart. The folder is also the child's HOME.
  auto dir = std::filesystem::temp_directory_path() / ("zel-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string out = (dir / "big.mp3").string();
  std::string home = "HOME=" + dir.string();
  std::vector<std::string> args{zel, "--api", base, "tts", "bench", "-o", out};
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn; the
  // null ends the list.
  std::vector<char*> argvChild;
  for (auto& a : args) argvChild.push_back(a.data());
  argvChild.push_back(nullptr);
  // The child sees these three variables and nothing of the caller's environment.
  std::vector<char*> envChild{home.data(), const_cast<char*>("ZEL_API_KEY=bench"),
                              const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, zel.c_str(), nullptr, nullptr, argvChild.data(), envChild.data()) != 0) {
    std::perror("spawn zel");
    return 1;
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so the server's own memory is not counted.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.stop();
  serving.join();

  // Read before the folder is removed. A missing file counts as 0 bytes and so fails the size
  // check.
  auto size = std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0;
  std::filesystem::remove_all(dir);
  // Linux gives ru_maxrss in KiB. The division rounds down, so 33791 KiB still counts as 32 MiB
  // and passes.
  long rssMiB = usage.ru_maxrss / 1024;
  std::printf("downloaded %zu bytes in %.2f s (%.0f MiB/s); zel peak RSS %ld MiB (limit %ld)\n",
              static_cast<size_t>(size), seconds, static_cast<double>(size) / seconds / 1048576,
              rssMiB, kMaxRssMiB);
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && size == total && rssMiB <= kMaxRssMiB;
  // -1 stands for a child that did not exit by itself, such as one ended by a signal.
  if (!ok) std::printf("FAILED (exit status %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return ok ? 0 : 1;
}
