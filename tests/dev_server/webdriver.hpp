// A headless Chromium driven over the WebDriver protocol through chromedriver,
// with cpp-httplib as the client: just the commands the sign-in tests need.
// Every call is bounded by a time-out, so a stuck browser fails the test
// instead of hanging it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zel::test {

class Browser {
 public:
  // Starts chromedriver on a free loopback port and a headless Chromium
  // session with a fresh profile under `profileDir`. Error() says what failed.
  explicit Browser(const std::filesystem::path& profileDir);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool Ready() const { return !session_.empty(); }
  const std::string& Error() const { return error_; }

  bool Open(const std::string& url);
  // The visible text of the first element matching the CSS selector, or
  // nullopt when there is none within `waitMs`.
  std::optional<std::string> Text(const std::string& css, int waitMs = 5000);
  bool Click(const std::string& css);
  // A PNG of the window, written to `path`.
  bool Screenshot(const std::filesystem::path& path);

 private:
  std::optional<nlohmann::json> call(const std::string& method, const std::string& path,
                                     const nlohmann::json& body = nullptr);
  std::optional<std::string> element(const std::string& css, int waitMs);

  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_, error_;
};

}  // namespace zel::test
