// Where the audio of an article's pieces is kept, so that a rerun, a run for
// another output or format, or one after a stop pays for no piece twice: the
// private cache (cache::Store), keyed by what was asked for, or, when the
// user wants no cache, this run's memory alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cache/cache.hpp"
#include "split/split.hpp"

namespace zel::article {

class PieceStore {
 public:
  // A piece's key: cache::KeyOf of the form version "v1", the service's
  // base URL as given, the voice, the speed as a number and the piece's
  // exact text, in that order. Fixed to the byte: a change orphans every
  // kept piece (then change the version).
  static std::string KeyOf(std::string_view apiBase, std::string_view voice, double speed,
                           std::string_view text);

  // The pieces' store in the cache folder `dir` (made when missing; refused,
  // as cache::Store::Open refuses, when it is a link or another's), with the
  // cap `maxBytes`. `pieces` must outlive the store: each key is made from
  // its piece's text when needed, not held, so that a long article's text
  // is not held twice.
  static Result<PieceStore> InCache(const std::string& dir, std::uint64_t maxBytes,
                                    std::string_view apiBase, std::string_view voice, double speed,
                                    const std::vector<split::Piece>& pieces);

  // A store for this run only: nothing is found, nothing outlives it.
  // InMemory holds the audio in memory (what standard output is written
  // from, a few pieces at a time); InScratch in a new private folder of the
  // system's temporary files (MakeScratchDir, its variables from `getenv`),
  // removed with the store, so that an article of any length costs disk,
  // not memory.
  static PieceStore InMemory(size_t count);
  static Result<PieceStore> InScratch(
      const std::function<std::optional<std::string>(const char*)>& getenv,
      std::string_view apiBase, std::string_view voice, double speed,
      const std::vector<split::Piece>& pieces);

  PieceStore(PieceStore&& other) noexcept;
  PieceStore& operator=(PieceStore&& other) noexcept;
  ~PieceStore();

  // Whether what is kept outlives the run.
  bool Lasting() const { return cache_.has_value() && scratch_.empty(); }

  // Whether a whole piece is kept for piece `index` (its frames read as
  // mp3::Read reads them: one cut short is dropped), its audio then in
  // `audio`, a buffer reused from one piece to the next; empty otherwise.
  bool Find(size_t index, std::string& audio) const;

  // Keeps `audio` for piece `index`, replacing what was there whole, and
  // drops its URL note. Pieces of different indexes may be kept at once.
  Result<> Keep(size_t index, std::string_view audio);

  // The audio kept for piece `index`, for the join; the error says it is
  // gone (evicted meanwhile by another run, say).
  Result<std::string> Read(size_t index) const;

  // Where the audio of piece `index` waits, paid for but not downloaded:
  // the URL its synthesis answered, noted by KeepURL; nullopt when none.
  std::optional<std::string> PendingURL(size_t index) const;
  void KeepURL(size_t index, std::string_view url) const;
  void DropURL(size_t index) const;

  // A claim on making piece `index`'s audio (see cache::Store::Claim): held
  // (or needless, in memory), or nullopt while another run holds it.
  struct Claim {
    std::optional<cache::KeyClaim> held;
  };
  Result<std::optional<Claim>> ClaimPiece(size_t index) const;

 private:
  // What each piece's key is made of, but for the text of `pieces`.
  struct KeyParts {
    std::string apiBase, voice;
    double speed = 1;
    const std::vector<split::Piece>* pieces = nullptr;
  };

  PieceStore(std::optional<cache::Store> cache, KeyParts keys, size_t count)
      : cache_(std::move(cache)), keys_(std::move(keys)), memory_(count) {}
  void removeScratch();
  std::string keyOf(size_t index) const;

  std::optional<cache::Store> cache_;
  std::string scratch_;              // InScratch: the folder cache_ is in, removed with it
  KeyParts keys_;                    // of each piece's key in cache_
  std::vector<std::string> memory_;  // without cache_: each piece's audio, empty until kept
};

// Clears what earlier versions kept beside an MP3 file `out`: the parts
// folder "<out>.parts", only the part files zel named there and then the
// folder if that empties it. A link, or a folder of another user's, is left
// as it is.
void ClearOldParts(const std::string& out);

}  // namespace zel::article
