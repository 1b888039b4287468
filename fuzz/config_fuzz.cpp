// Fuzz target for the config-file loader: the input is written as
// ~/.zel/config.toml under a throw-away home folder and loaded; any content
// loads or fails with an error, never a crash.
// Built and run by scripts/fuzz.sh; sample files in fuzz/corpus/config/.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.hpp"

namespace {

std::filesystem::path configFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zel-config-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  ::setenv("HOME", pattern, 1);
  std::filesystem::create_directories(std::filesystem::path(pattern) / ".zel");
  configFile = std::filesystem::path(pattern) / ".zel" / "config.toml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(configFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto cfg = zel::config::Load();
  if (cfg) {
    auto key = zel::config::ResolveAPIKey([](const char*) { return std::optional<std::string>(); });
    if (!cfg->APIKey.empty() && (!key || *key != cfg->APIKey)) std::abort();
  } else if (cfg.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
