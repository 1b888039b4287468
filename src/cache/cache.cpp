// The store: entries named by a hash of their keys in a platform::PrivateDir,
// each replaced whole by a rename, and an eviction pass under a lock file
// that only one process runs at a time.
#include "cache/cache.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace zel::cache {

namespace {

constexpr std::string_view kNoteEnd = ".note";
constexpr std::string_view kLockName = "lock";
constexpr std::string_view kClaimEnd = ".lock";
constexpr size_t kMaxNoteBytes = 64 << 10;
// A temporary file this old is a killed run's, not one being written.
constexpr std::chrono::hours kStaleTemporary{1};

// A key's name as EntryName makes it: 64 lowercase hex digits.
bool isHexName(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// An entry's or a note's name, as EntryName makes them.
bool isEntryName(std::string_view name) {
  if (name.ends_with(kNoteEnd)) name.remove_suffix(kNoteEnd.size());
  return isHexName(name);
}

// A claim's lock file, as Claim names them.
bool isClaimName(std::string_view name) {
  return name.ends_with(kClaimEnd) && isHexName(name.substr(0, name.size() - kClaimEnd.size()));
}

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<std::string> Locate(const Getenv& getenv) {
  if (std::optional<std::string> dir = getenv("ZEL_CACHE_DIR"); dir && !dir->empty()) return *dir;
  return platform::UserCacheDir("zel", getenv);
}

Result<std::uint64_t> MaxBytesOf(const std::optional<std::string>& value) {
  if (!value || value->empty()) return kDefaultMaxBytes;
  std::uint64_t n = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, n);
  if (ec != std::errc() || ptr != end)  // from_chars takes no sign, blank or other base
    return Fail("ZEL_CACHE_MAX 必须是字节数（十进制整数）：" + EscapeControls(*value));
  return n;
}

Field::Field(double number) : kind_('n') {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, number);
  text_.assign(buf, ec == std::errc() ? ptr : buf);
}

std::string KeyOf(std::initializer_list<Field> fields) {
  std::string key;
  for (const Field& f : fields)
    key.append(1, f.kind_).append(std::to_string(f.text_.size())).append(":").append(f.text_);
  return key;
}

Result<std::string> EntryName(std::string_view key) {
  ZEL_TRY_ASSIGN(auto digest, platform::Sha256(key));
  std::string name;
  for (unsigned char b : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    name.append(hex, 2);
  }
  return name;
}

struct Store::State {
  State(platform::PrivateDir d, std::uint64_t max, size_t maxEntry)
      : dir(std::move(d)), maxBytes(max), maxEntryBytes(maxEntry) {}

  platform::PrivateDir dir;
  std::uint64_t maxBytes;
  size_t maxEntryBytes;
  std::mutex mu;            // guards `total` and one eviction at a time in this process
  std::uint64_t total = 0;  // the entries' bytes at the last pass, and what was put since

  // Brings the folder's entries within the cap, least recently used out
  // first, and clears the temporary files of killed runs. When another
  // process holds the lock it is doing the same, and this one leaves it be.
  void evict() {
    std::lock_guard<std::mutex> hold(mu);
    Result<std::optional<platform::DirLock>> lock = dir.TryLock(kLockName);
    if (!lock || !*lock) return;
    Result<std::vector<platform::PrivateDir::Entry>> listed = dir.List();
    if (!listed) return;
    std::vector<platform::PrivateDir::Entry> entries;
    const std::int64_t staleBefore = nowNanos() - std::chrono::nanoseconds(kStaleTemporary).count();
    std::uint64_t sum = 0;
    for (platform::PrivateDir::Entry& e : *listed) {
      if (platform::AtomicFile::TargetOfTemporary(e.name) && e.modified < staleBefore) {
        (void)dir.Remove(e.name);
      } else if (isClaimName(e.name) && e.modified < staleBefore) {
        // A claim a killed or failed run left; one still held stays.
        Result<std::optional<platform::DirLock>> free = dir.TryLock(e.name);
        if (free && *free) (void)dir.Remove(e.name);
      } else if (e.regular && isEntryName(e.name)) {
        sum += e.size;
        entries.push_back(std::move(e));
      }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    for (const platform::PrivateDir::Entry& e : entries) {
      if (sum <= maxBytes) break;
      if (dir.Remove(e.name)) sum -= e.size;
    }
    total = sum;
  }

  // Adds `size` bytes just put to the count; true when a pass is due.
  bool grew(std::uint64_t size) {
    std::lock_guard<std::mutex> hold(mu);
    total += size;
    return total > maxBytes;
  }

  bool read(const std::string& name, size_t limit, const Validator& whole, std::string& bytes) {
    Result<bool> got = dir.Read(name, limit, bytes);
    // A link, another's file, one too large, a damaged one: no entry of
    // ours, and in the way of the one that will be put. One the system
    // failed to read may well be whole and stays: it was paid for.
    bool refused = !got && got.error().Find<platform::SysError>() == nullptr;
    if (refused || (got && *got && whole && !whole(bytes))) {
      (void)dir.Remove(name);
      bytes.clear();
      return false;
    }
    if (!got || !*got) return false;
    (void)dir.Touch(name);
    return true;
  }

  std::optional<std::string> read(const std::string& name, size_t limit, const Validator& whole) {
    std::string bytes;
    if (!read(name, limit, whole, bytes)) return std::nullopt;
    return bytes;
  }

  Result<> write(const std::string& name, std::string_view bytes) {
    // Bytes that cannot fit would only push everything else out.
    if (bytes.size() > maxBytes) return {};
    ZEL_TRY(dir.Write(name, bytes));
    if (grew(bytes.size())) evict();
    return {};
  }
};

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store> Store::Open(const std::string& dir, std::uint64_t maxBytes, size_t maxEntryBytes) {
  ZEL_TRY_ASSIGN(platform::PrivateDir opened, platform::PrivateDir::Open(dir));
  auto state = std::make_unique<State>(std::move(opened), maxBytes, maxEntryBytes);
  state->evict();
  return Store(std::move(state));
}

const std::string& Store::Dir() const { return state_->dir.Path(); }

std::optional<std::string> Store::Get(std::string_view key, const Validator& whole) const {
  std::string bytes;
  if (!Get(key, whole, bytes)) return std::nullopt;
  return bytes;
}

bool Store::Get(std::string_view key, const Validator& whole, std::string& bytes) const {
  Result<std::string> name = EntryName(key);
  if (!name) {
    bytes.clear();
    return false;
  }
  return state_->read(*name, state_->maxEntryBytes, whole, bytes);
}

Result<> Store::Put(std::string_view key, std::string_view bytes) const {
  ZEL_TRY_ASSIGN(std::string name, EntryName(key));
  Result<> put = state_->write(name, bytes);
  // Whoever claims the key from now on finds the entry, so the claim's file
  // has served; one still waiting on the old file finds it too.
  if (put) (void)state_->dir.Remove(name + std::string(kClaimEnd));
  return put;
}

std::optional<std::string> Store::GetNote(std::string_view key) const {
  Result<std::string> name = EntryName(key);
  if (!name) return std::nullopt;
  return state_->read(*name + std::string(kNoteEnd), kMaxNoteBytes, nullptr);
}

Result<> Store::PutNote(std::string_view key, std::string_view note) const {
  ZEL_TRY_ASSIGN(std::string name, EntryName(key));
  return state_->write(name + std::string(kNoteEnd), note);
}

void Store::DropNote(std::string_view key) const {
  if (Result<std::string> name = EntryName(key))
    (void)state_->dir.Remove(*name + std::string(kNoteEnd));
}

Result<std::optional<KeyClaim>> Store::Claim(std::string_view key) const {
  ZEL_TRY_ASSIGN(std::string name, EntryName(key));
  std::string file = name + std::string(kClaimEnd);
  ZEL_TRY_ASSIGN(std::optional<platform::DirLock> lock, state_->dir.TryLock(file));
  if (!lock) return std::optional<KeyClaim>();
  (void)state_->dir.Touch(file);  // fresh: eviction leaves it be
  return std::optional<KeyClaim>(KeyClaim(std::move(*lock)));
}

}  // namespace zel::cache
