// A private store of bytes under keys, kept between runs: keys in, bytes out,
// with no knowledge of what the bytes are. Entries live in one folder of the
// user's own, each written whole, the least recently used evicted past a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace zel::cache {

using Getenv = std::function<std::optional<std::string>(const char* name)>;

// Where the store lives: ZEL_CACHE_DIR when set and not empty, else the
// system's cache folder for zel (platform::UserCacheDir: "$XDG_CACHE_HOME/zel",
// "~/.cache/zel", "%LOCALAPPDATA%\zel\cache"), all read through `getenv`.
Result<std::string> Locate(const Getenv& getenv);

// The cap when ZEL_CACHE_MAX is unset: 1 GiB.
inline constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{1} << 30;

// The cap a ZEL_CACHE_MAX value gives: a count of bytes in decimal digits;
// unset or empty is kDefaultMaxBytes, 0 keeps nothing. Anything else is the
// error "ZEL_CACHE_MAX 必须是字节数（十进制整数）：<value>".
Result<std::uint64_t> MaxBytesOf(const std::optional<std::string>& value);

// One field of a key: a text as its exact bytes, or a number in the key's
// own form, the shortest decimal that reads back as the same double
// (std::to_chars: 1 is "1", 0.75 "0.75", 1e-07 "1e-07"), never a display
// form that may change.
class Field {
 public:
  // Implicit, so that a key is written as the list of its values.
  Field(std::string_view text) : kind_('t'), text_(text) {}
  Field(const char* text) : Field(std::string_view(text)) {}
  Field(const std::string& text) : Field(std::string_view(text)) {}
  Field(double number);

 private:
  friend std::string KeyOf(std::initializer_list<Field> fields);
  char kind_;  // 't' a text, 'n' a number
  std::string text_;
};

// The key of a tuple of fields: each field in turn as its kind ('t' or 'n'),
// its length in bytes in decimal, ':' and its bytes, so no two different
// tuples make the same key. KeyOf({"v1", 1.0}) is "t2:v1n1:1".
std::string KeyOf(std::initializer_list<Field> fields);

// The file name of a key's entry: the SHA-256 of the key's bytes as 64
// lowercase hex digits; a note's name adds ".note".
Result<std::string> EntryName(std::string_view key);

// Whether bytes read back are a whole entry of the caller's kind (for audio:
// whole frames). An entry it rejects is removed and read as missing.
using Validator = std::function<bool(std::string_view bytes)>;

// A claim on one key among every thread and process using the folder (see
// Store::Claim), held until this value goes or the process ends.
class KeyClaim {
 public:
  KeyClaim(KeyClaim&&) noexcept = default;

 private:
  friend class Store;
  explicit KeyClaim(platform::DirLock lock) : lock_(std::move(lock)) {}
  platform::DirLock lock_;
};

// The store in one folder. Safe to share between threads; several processes
// may use one folder at once and share its entries. Every reading failure is
// a miss: the caller makes the bytes again and puts them back.
class Store {
 public:
  // Opens (creating it when missing) the folder as platform::PrivateDir does,
  // refusing a link, another user's folder or one others may write in, and
  // evicts at once what passes `maxBytes`. An entry larger than
  // `maxEntryBytes` is never read.
  static Result<Store> Open(const std::string& dir, std::uint64_t maxBytes,
                            size_t maxEntryBytes = size_t{64} << 20);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  const std::string& Dir() const;

  // The entry's bytes, or nullopt when there is none, it cannot be read
  // now, or it is no entry of the store's (a link, another user's file, one
  // too large) or `whole` rejects it: those last are removed. A hit counts
  // as a use for eviction.
  std::optional<std::string> Get(std::string_view key, const Validator& whole = nullptr) const;
  // The same into `bytes`, whose memory is reused from one Get to the next:
  // true on a hit; on a miss `bytes` is empty.
  bool Get(std::string_view key, const Validator& whole, std::string& bytes) const;

  // Keeps `bytes` under `key`, replacing any entry whole, then evicts the
  // least recently used entries (notes included) until the folder's entries
  // fit in the cap again; with a cap of 0 nothing is kept.
  Result<> Put(std::string_view key, std::string_view bytes) const;

  // A note under a key, beside its entry but apart from it (say, where to
  // fetch bytes not yet at hand): read, kept and dropped as entries are.
  std::optional<std::string> GetNote(std::string_view key) const;
  Result<> PutNote(std::string_view key, std::string_view note) const;
  void DropNote(std::string_view key) const;

  // Claims `key`, so that of several makers of its bytes (threads, or runs
  // started at once) one makes them while the others wait: nullopt at once
  // when another holds it; the caller waits a little, claims again, and once
  // it holds the claim Gets again before making the bytes, since the holder
  // before it may have put them. The claim is a lock file beside the entry
  // ("<entry name>.lock"), removed when the entry is put and by eviction
  // when a killed run left it.
  Result<std::optional<KeyClaim>> Claim(std::string_view key) const;

 private:
  struct State;
  explicit Store(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zel::cache
