// The pieces' audio in the cache under their keys, or in memory; and the
// clearing of the parts folder that earlier versions kept beside the output.
#include "article/piece_store.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "mp3/mp3.hpp"
#include "platform/platform.hpp"

namespace zel::article {

namespace {

// The version of the key's form; see PieceStore::KeyOf.
constexpr std::string_view kKeyVersion = "v1";

bool wholePiece(std::string_view audio) { return mp3::Read(audio).has_value(); }

// A part's name in an old parts folder: 32 hex digits and ".mp3".
bool isPartName(std::string_view name) {
  if (name.size() != 36 || !name.ends_with(".mp3")) return false;
  return std::all_of(name.begin(), name.end() - 4, [](char c) { return IsHexDigit(c); });
}

// A part, or the temporary file of one that a run killed while writing it
// left behind.
bool isPartFile(std::string_view name) {
  std::optional<std::string_view> target = platform::AtomicFile::TargetOfTemporary(name);
  return isPartName(target.value_or(name));
}

}  // namespace

std::string PieceStore::KeyOf(std::string_view apiBase, std::string_view voice, double speed,
                              std::string_view text) {
  return cache::KeyOf({kKeyVersion, apiBase, voice, speed, text});
}

Result<PieceStore> PieceStore::InCache(const std::string& dir, std::uint64_t maxBytes,
                                       std::string_view apiBase, std::string_view voice,
                                       double speed, const std::vector<split::Piece>& pieces) {
  ZEL_TRY_ASSIGN(cache::Store store, cache::Store::Open(dir, maxBytes));
  return PieceStore(std::move(store),
                    KeyParts{std::string(apiBase), std::string(voice), speed, &pieces}, 0);
}

std::string PieceStore::keyOf(size_t index) const {
  return KeyOf(keys_.apiBase, keys_.voice, keys_.speed, (*keys_.pieces)[index].text);
}

PieceStore PieceStore::InMemory(size_t count) {
  return PieceStore(std::nullopt, KeyParts{}, count);
}

Result<PieceStore> PieceStore::InScratch(
    const std::function<std::optional<std::string>(const char*)>& getenv, std::string_view apiBase,
    std::string_view voice, double speed, const std::vector<split::Piece>& pieces) {
  ZEL_TRY_ASSIGN(std::string dir, platform::MakeScratchDir("zel-pieces-", getenv));
  Result<PieceStore> store =
      InCache(dir, std::numeric_limits<std::uint64_t>::max(), apiBase, voice, speed, pieces);
  if (!store) {
    (void)platform::RemoveDir(dir);
    return store;
  }
  store->scratch_ = std::move(dir);
  return store;
}

PieceStore::PieceStore(PieceStore&& other) noexcept
    : cache_(std::move(other.cache_)),
      scratch_(std::exchange(other.scratch_, {})),
      keys_(std::move(other.keys_)),
      memory_(std::move(other.memory_)) {}

PieceStore& PieceStore::operator=(PieceStore&& other) noexcept {
  if (this != &other) {
    removeScratch();
    cache_ = std::move(other.cache_);
    scratch_ = std::exchange(other.scratch_, {});
    keys_ = std::move(other.keys_);
    memory_ = std::move(other.memory_);
  }
  return *this;
}

PieceStore::~PieceStore() { removeScratch(); }

// The scratch folder holds the store's files only, none in folders.
void PieceStore::removeScratch() {
  if (scratch_.empty()) return;
  cache_.reset();  // its folder and lock let go first
  if (Result<std::vector<std::string>> left = platform::ListDir(scratch_))
    for (const std::string& name : *left) (void)platform::RemoveFile(scratch_ + "/" + name);
  (void)platform::RemoveDir(scratch_);
  scratch_.clear();
}

bool PieceStore::Find(size_t index, std::string& audio) const {
  if (cache_) return cache_->Get(keyOf(index), wholePiece, audio);
  audio.clear();
  return false;  // this run's own pieces are known to it
}

Result<> PieceStore::Keep(size_t index, std::string_view audio) {
  if (!cache_) {
    memory_[index].assign(audio);
    return {};
  }
  const std::string key = keyOf(index);
  ZEL_TRY(cache_->Put(key, audio));
  cache_->DropNote(key);
  return {};
}

Result<std::string> PieceStore::Read(size_t index) const {
  if (!cache_) return memory_[index];
  std::optional<std::string> kept = cache_->Get(keyOf(index), wholePiece);
  if (!kept) return Fail("缓存里已没有这段的音频（ZEL_CACHE_MAX 比整篇的音频还小？）");
  return std::move(*kept);
}

std::optional<std::string> PieceStore::PendingURL(size_t index) const {
  if (!cache_) return std::nullopt;
  return cache_->GetNote(keyOf(index));
}

void PieceStore::KeepURL(size_t index, std::string_view url) const {
  if (cache_) (void)cache_->PutNote(keyOf(index), url);
}

void PieceStore::DropURL(size_t index) const {
  if (cache_) cache_->DropNote(keyOf(index));
}

Result<std::optional<PieceStore::Claim>> PieceStore::ClaimPiece(size_t index) const {
  if (!cache_) return std::optional<Claim>(Claim{});
  ZEL_TRY_ASSIGN(std::optional<cache::KeyClaim> held, cache_->Claim(keyOf(index)));
  if (!held) return std::optional<Claim>();
  return std::optional<Claim>(Claim{std::move(held)});
}

void ClearOldParts(const std::string& out) {
  const std::string folder = out + ".parts";
  if (!platform::ListDir(folder)) return;  // none, or no folder
  Result<platform::PrivateDir> dir = platform::PrivateDir::Open(folder);
  if (!dir) return;  // a link, or not the user's own: not zel's to clear
  if (Result<std::vector<platform::PrivateDir::Entry>> left = dir->List())
    for (const platform::PrivateDir::Entry& e : *left)
      if (isPartFile(e.name)) (void)dir->Remove(e.name);
  (void)platform::RemoveDir(folder);
}

}  // namespace zel::article
