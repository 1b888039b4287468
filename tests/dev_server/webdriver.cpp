// chromedriver as a child process and the W3C WebDriver commands over HTTP.
#include "dev_server/webdriver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

// Runs a chromedriver child process and turns each browser command into one blocking HTTP request
// to it. The constructor spawns the driver, polls until it is ready and opens a session, in that
// order; a failed step leaves session_ empty and the reason in error_. Later commands put session_
// into their paths, so they need a constructor that got through. Reading or clicking first looks
// the element up, and the destructor ends the session before it stops the process group.
extern char** environ;

namespace zel::test {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A port nobody listens on right now; chromedriver takes it a moment later.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // Binding to port 0 makes the kernel choose a free port, which getsockname reads back; if either
  // fails, the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// WebDriver wraps an element's id under this fixed key; the id then goes into the paths of
// commands on that element.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

Browser::Browser(const std::filesystem::path& profileDir) {
  port_ = freePort();
  std::string portArg = "--port=" + std::to_string(port_);
  std::string log = (profileDir / "chromedriver.log").string();
  std::filesystem::create_directories(profileDir);
  std::vector<std::string> args = {"/usr/bin/chromedriver", portArg, "--log-path=" + log};
  // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
  // returns; the null marks the end of the array.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Its own process group, so that stopping it also stops the browser it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 gives the child a group numbered by its own pid, which the destructor's kill(-driver_)
  // relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&driver_, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // -1 keeps the destructor from signalling or waiting for a process that never started.
    driver_ = -1;
    error_ = "cannot start /usr/bin/chromedriver";
    return;
  }

  auto deadline = Clock::now() + std::chrono::seconds(15);
  bool up = false;
  // Until chromedriver listens, call() returns nullopt and the loop tries again after 100 ms.
  while (!up && Clock::now() < deadline) {
    auto status = call("GET", "/status");
    up = status && status->value("/value/ready"_json_pointer, false);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    error_ = "chromedriver did not become ready within 15 s";
    return;
  }

  json options = {
      {"binary", "/usr/bin/chromium"},
      {"args",
       {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", "--window-size=900,720",
        "--user-data-dir=" + (profileDir / "profile").string()}},
  };
  auto session =
      call("POST", "/session",
           {{"capabilities",
             {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}});
  // An error reply has a "value" too, so only the sessionId inside it proves a session.
  if (!session || !session->contains("value") || !(*session)["value"].contains("sessionId")) {
    error_ = "no browser session: " + (session ? session->dump() : std::string("no reply"));
    return;
  }
  session_ = (*session)["value"]["sessionId"];
  // A page load gives up after 15 s, inside call()'s 30 s read time-out, so the driver can still
  // report it. No implicit wait is set because element() does its own polling.
  call("POST", "/session/" + session_ + "/timeouts",
       {{"pageLoad", 15000}, {"script", 5000}, {"implicit", 0}});
}

Browser::~Browser() {
  if (!session_.empty()) call("DELETE", "/session/" + session_);
  if (driver_ > 0) {
    kill(-driver_, SIGTERM);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // waitpid returns 0 while the driver still runs. SIGKILL cannot be caught, so the blocking
    // wait after it ends.
    while (waitpid(driver_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(-driver_, SIGKILL);
        waitpid(driver_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Returns nullopt for no HTTP reply or a body that is not JSON. An error status still returns the
// reply, so callers must look at its "value"; error_ keeps the last one even after later
// successes.
std::optional<json> Browser::call(const std::string& method, const std::string& path,
                                  const json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(30, 0);  // a session start includes the browser's own start
  client.set_write_timeout(5, 0);
  httplib::Result r = method == "GET"      ? client.Get(path)
                      : method == "DELETE" ? client.Delete(path)
                                           : client.Post(path, body.is_null() ? "{}" : body.dump(),
                                                         "application/json");
  if (!r) return std::nullopt;
  json reply = json::parse(r->body, nullptr, false);
  if (reply.is_discarded()) return std::nullopt;
  if (r->status != 200) error_ = reply.dump();
  return reply;
}

bool Browser::Open(const std::string& url) {
  auto r = call("POST", "/session/" + session_ + "/url", {{"url", url}});
  // WebDriver answers a successful navigation with a null value and an error with an object.
  return r && (*r)["value"].is_null();
}

std::optional<std::string> Browser::element(const std::string& css, int waitMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // Looks at least once, even when waitMs is 0.
  do {
    auto r = call("POST", "/session/" + session_ + "/element",
                  {{"using", "css selector"}, {"value", css}});
    if (r && (*r)["value"].is_object() && (*r)["value"].contains(kElementKey))
      return (*r)["value"][kElementKey].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

std::optional<std::string> Browser::Text(const std::string& css, int waitMs) {
  auto id = element(css, waitMs);
  if (!id) return std::nullopt;
  auto r = call("GET", "/session/" + session_ + "/element/" + *id + "/text");
  if (!r || !(*r)["value"].is_string()) return std::nullopt;
  return (*r)["value"].get<std::string>();
}

bool Browser::Click(const std::string& css) {
  auto id = element(css, 5000);
  if (!id) return false;
  auto r = call("POST", "/session/" + session_ + "/element/" + *id + "/click", json::object());
  return r && (*r)["value"].is_null();
}

bool Browser::Screenshot(const std::filesystem::path& path) {
  auto r = call("GET", "/session/" + session_ + "/screenshot");
  if (!r || !(*r)["value"].is_string()) return false;
  std::string b64 = (*r)["value"];
  // Four base64 characters decode to three bytes, plus three spare. For "QUI=" the buffer has 6
  // bytes, n is 3, and dropping one for the padding leaves 2.
  std::string png(b64.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding bytes too.
  size_t size = static_cast<size_t>(n);
  if (b64.ends_with("=="))
    size -= 2;
  else if (b64.ends_with("="))
    size -= 1;
  png.resize(size);
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace zel::test
