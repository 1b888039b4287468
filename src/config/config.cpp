// Locating, reading, writing and deleting the config file, and choosing the
// API key. The file is TOML; the reader is toml++, the writer is our own.
#include "config/config.hpp"

#include <toml++/toml.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace zel::config {

namespace {

constexpr std::string_view kKeyName = "api_key";

// A config file holds one short line; anything this large is not one, and a
// device such as /dev/zero must not be read until memory runs out.
constexpr size_t kMaxFileSize = 1 << 20;

// Paths cross the platform interface as UTF-8; std::filesystem would take a
// narrow string in the system code page on Windows, so the bytes go in and
// come out as char8_t.
std::filesystem::path fromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
std::string toUtf8(const std::filesystem::path& p) {
  std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// The config file: <home>/.zel/config.toml (backslashes on Windows), put in
// canonical form without touching the disk.
Result<std::string> path() {
  Result<std::string> home = platform::HomeDir();
  if (!home) return std::unexpected(Wrap("无法定位 home 目录：", std::move(home.error())));
  return toUtf8((fromUtf8(*home) / ".zel" / "config.toml").lexically_normal());
}

bool isNotFound(const Error& err) {
  const platform::SysError* sys = err.Find<platform::SysError>();
  return sys != nullptr && sys->notFound;
}

Error decodeError(int64_t line, std::string_view key, std::string_view message) {
  std::string text = "toml: line " + std::to_string(line);
  if (!key.empty()) text += " (last key \"" + std::string(key) + "\")";
  return Error(text + ": " + std::string(message));
}

// The key, among `table` and everything below it, defined furthest into the
// document, written in dotted form; "" when there is none.
void lastKey(const toml::table& table, const std::string& prefix, toml::source_position& best,
             std::string& name) {
  for (const auto& [key, node] : table) {
    std::string full =
        prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
    if (key.source().begin > best) {
      best = key.source().begin;
      name = full;
    }
    if (const toml::table* inner = node.as_table()) {
      lastKey(*inner, full, best, name);
    } else if (const toml::array* array = node.as_array()) {
      for (const toml::node& element : *array)
        if (const toml::table* item = element.as_table()) lastKey(*item, full, best, name);
    }
  }
}

// The last key read before the line of a syntax fault, found by reading the
// lines above it again; "" when they do not stand on their own (say, they end
// inside a multi-line string) or hold no key.
std::string lastKeyBefore(std::string_view text, int64_t faultLine) {
  size_t end = 0;
  for (int64_t line = 1; line < faultLine; ++line) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return "";
    ++end;
  }
  if (end == 0) return "";
  try {
    toml::table above = toml::parse(text.substr(0, end));
    toml::source_position best{};
    std::string name;
    lastKey(above, "", best, name);
    return name;
  } catch (const toml::parse_error&) {
    return "";
  }
}

const char* typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a local date";
    case toml::node_type::time:
      return "a local time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    default:
      return "not a string";
  }
}

// Reads the config file's content by the accepted form: optional byte-order
// mark, no NUL near the start, a valid TOML document whose top-level api_key
// (in any letter case) is a string. Everything else in the file is ignored.
Result<Config> decode(std::string_view text) {
  for (std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (text.starts_with(mark)) {
      text.remove_prefix(mark.size());
      break;
    }
  }
  // Only one mark is allowed, and only before everything else. The reader
  // would skip a UTF-8 mark at the start of what it is given, so a second one
  // is caught here; one at the start of a later line it refuses itself.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(decodeError(1, "", "a second byte-order mark"));
  // A NUL this early means UTF-16 or UTF-32, which the reader would only
  // report as a confusing syntax error.
  std::string_view head = text.substr(0, 6);
  if (size_t nul = head.find('\0'); nul != std::string_view::npos) {
    int64_t line = 1;
    for (size_t i = 0; i < nul; ++i)
      if (head[i] == '\n') ++line;
    return std::unexpected(
        decodeError(line, "", "the file is not UTF-8 (NUL byte near the start)"));
  }

  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& err) {
    int64_t line = err.source().begin.line;
    return std::unexpected(decodeError(line, lastKeyBefore(text, line), err.description()));
  }

  // With the key under several letter cases the exact lower-case spelling
  // wins, else the first in key order; each one must be a string all the same.
  Config cfg;
  bool exact = false;
  bool found = false;
  for (const auto& [key, node] : doc) {
    if (!EqualFold(key.str(), kKeyName)) continue;
    const toml::value<std::string>* value = node.as_string();
    if (value == nullptr) {
      std::string message =
          std::string(key.str()) + " must be a string, not " + typeName(node.type());
      return std::unexpected(decodeError(key.source().begin.line, key.str(), message));
    }
    if (!found || (!exact && key.str() == kKeyName)) {
      cfg.APIKey = value->get();
      exact = key.str() == kKeyName;
      found = true;
    }
  }
  return cfg;
}

// The written form: one line `api_key = "..."` with the key as a TOML basic
// string, or nothing at all for an empty key. It is built by hand because
// toml++'s formatter neither escapes exactly this set of characters nor
// writes exactly this layout.
std::string encode(const Config& cfg) {
  if (cfg.APIKey.empty()) return "";
  std::string out(kKeyName);
  out += " = \"";
  for (char c : cfg.APIKey) {
    if (std::string_view esc = ShortEscape(c); !esc.empty()) {
      out += esc;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char esc[7];
      std::snprintf(esc, sizeof esc, "\\u%04x", byte);
      out += esc;
    } else {
      out += c;
    }
  }
  out += "\"\n";
  return out;
}

}  // namespace

namespace {

// The config file opened for replacing: its folder made (private to the
// user), and a temporary file beside it, so everything that can stop a save
// short of writing has been tried.
Result<platform::AtomicFile> openForSave() {
  ZEL_TRY_ASSIGN(std::string file, path());

  std::string folder = toUtf8(fromUtf8(file).parent_path());
  if (Result<> made = platform::MakePrivateDirs(folder); !made)
    return std::unexpected(Wrap("创建配置目录失败：", std::move(made.error())));

  Result<platform::AtomicFile> out = platform::AtomicFile::Create(file, platform::Access::kPrivate);
  if (!out) return std::unexpected(Wrap("写入配置失败：", std::move(out.error())));
  return out;
}

}  // namespace

Result<> Config::Save() const {
  ZEL_TRY_ASSIGN(platform::AtomicFile out, openForSave());
  ZEL_TRY(out.Write(encode(*this)));
  return out.Commit();
}

Result<> CheckSave() {
  ZEL_TRY(openForSave());  // the temporary file goes with the discarded result
  return {};
}

std::string Path() { return path().value_or(""); }

Result<Config> Load() {
  ZEL_TRY_ASSIGN(std::string file, path());

  Result<std::string> content = platform::ReadRegularFile(file, kMaxFileSize);
  if (!content) {
    if (isNotFound(content.error())) return Config{};
    return std::unexpected(Wrap("读取配置失败：", std::move(content.error())));
  }
  Result<Config> cfg = decode(*content);
  if (!cfg) return std::unexpected(Wrap("解析配置失败：", std::move(cfg.error())));
  return cfg;
}

Result<> Clear() {
  ZEL_TRY_ASSIGN(std::string file, path());

  Result<> removed = platform::RemoveFile(file);
  if (!removed && !isNotFound(removed.error()))
    return std::unexpected(Wrap("清除配置失败：", std::move(removed.error())));
  return {};
}

Result<std::string> ResolveAPIKey(
    const std::function<std::optional<std::string>(const char* name)>& getenv) {
  std::string env = getenv("ZEL_API_KEY").value_or("");
  if (!env.empty()) return env;

  ZEL_TRY_ASSIGN(Config cfg, Load());
  if (!cfg.APIKey.empty()) return std::move(cfg.APIKey);
  return Fail("未登录。运行 `zel login`，或设置环境变量 ZEL_API_KEY");
}

}  // namespace zel::config
