// Where the audio of an article's pieces is kept until the joined file is in
// place, so that a rerun of the same command pays for no piece twice: today
// the parts folder beside the output ("<out>.parts"), one file per piece
// named after what was asked for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "split/split.hpp"

namespace zel::article {

class PieceStore {
 public:
  // The store for the MP3 file `out`, as it is on disk: nothing is made.
  static PieceStore For(const std::string& out, const std::string& voice, double speed,
                        const std::vector<split::Piece>& pieces);

  // Makes the folder (private to the user) when it is missing.
  Result<> Prepare() const;

  // The audio kept for piece `index`, when a whole piece is there (its frames
  // read as mp3::Read reads them); nullopt otherwise.
  std::optional<std::string> Find(size_t index) const;

  // Keeps `audio` for piece `index`, replacing what was there at once.
  Result<> Keep(size_t index, std::string_view audio) const;

  // The audio kept for piece `index` as it is on disk, for the join; the
  // error names the file.
  Result<std::string> Read(size_t index) const;

  // Removes every piece the folder holds, also those of an earlier edit of
  // the text or of a killed run, and the folder when that empties it.
  void Clear() const;

  const std::string& Folder() const { return folder_; }

 private:
  PieceStore(std::string folder, std::vector<std::string> files)
      : folder_(std::move(folder)), files_(std::move(files)) {}
  std::string folder_;
  std::vector<std::string> files_;  // each piece's file in folder_
};

}  // namespace zel::article
