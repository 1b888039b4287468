// The parts folder: one file per piece, named by a hash of what was asked.
#include "article/piece_store.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"
#include "cli/values.hpp"
#include "mp3/mp3.hpp"
#include "platform/platform.hpp"

namespace zel::article {

namespace {

// A piece is a few minutes of speech at most; anything far larger is no MP3 of it.
constexpr size_t kMaxPieceBytes = 64 << 20;

// A stable file name for a piece's audio: what was asked for decides it, so a
// rerun of the same command finds it. FNV-1a over 128 bits is plenty to tell
// pieces apart; nothing here needs a secure hash.
__extension__ using Uint128 = unsigned __int128;  // g++, clang and mingw all have it

std::string partName(const std::string& voice, double speed, const std::string& text) {
  Uint128 hash = (static_cast<Uint128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const Uint128 prime = (static_cast<Uint128>(1) << 88) | 0x13B;
  auto feed = [&](std::string_view bytes) {
    for (char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= prime;
    }
    hash ^= 0xFF;  // a separator that no UTF-8 text holds
    hash *= prime;
  };
  feed(voice);
  feed(cli::FormatFloat(speed));
  feed(text);
  char name[40];
  std::snprintf(name, sizeof name, "%016llx%016llx.mp3",
                static_cast<unsigned long long>(hash >> 64), static_cast<unsigned long long>(hash));
  return name;
}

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

PieceStore PieceStore::For(const std::string& out, const std::string& voice, double speed,
                           const std::vector<split::Piece>& pieces) {
  std::string folder = out + ".parts";
  std::vector<std::string> files;
  files.reserve(pieces.size());
  for (const split::Piece& piece : pieces)
    files.push_back(folder + "/" + partName(voice, speed, piece.text));
  return PieceStore(std::move(folder), std::move(files));
}

Result<> PieceStore::Prepare() const { return platform::MakePrivateDirs(folder_); }

std::optional<std::string> PieceStore::Find(size_t index) const {
  Result<std::string> kept = Read(index);
  if (!kept || !mp3::Read(*kept)) return std::nullopt;
  return std::move(*kept);
}

Result<> PieceStore::Keep(size_t index, std::string_view audio) const {
  Result<platform::AtomicFile> part =
      platform::AtomicFile::Create(files_[index], platform::Access::kPrivate);
  if (!part) return std::unexpected(std::move(part.error()));
  if (Result<> wrote = part->Write(audio); !wrote) return wrote;
  return part->Commit();
}

Result<std::string> PieceStore::Read(size_t index) const {
  return platform::ReadRegularFile(files_[index], kMaxPieceBytes);
}

void PieceStore::Clear() const {
  if (Result<std::vector<std::string>> left = platform::ListDir(folder_))
    for (const std::string& name : *left)
      if (isPartFile(name)) (void)platform::RemoveFile(folder_ + "/" + name);
  (void)platform::RemoveDir(folder_);
}

}  // namespace zel::article
