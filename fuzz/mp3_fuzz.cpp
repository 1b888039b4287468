// Fuzz target for the MP3 joiner: any bytes are joined or refused without a crash, both
// joiners agree on them, and what they write is what their Stats count. The input is also
// split in two pieces, so that the format check between pieces is reached; silence is written
// into it, and it is decoded and searched for pauses.
// Built and run by scripts/fuzz.sh; sample files in fuzz/corpus/mp3/.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mp3/mp3.hpp"

namespace {

namespace mp3 = zel::mp3;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

mp3::Sink into(std::string& out) {
  return [&out](std::string_view bytes) -> zel::Result<> {
    out += bytes;
    return {};
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string piece(reinterpret_cast<const char*>(data), size);

  std::string streamed;
  mp3::StreamJoiner joiner(into(streamed));
  auto added = joiner.Add(piece);
  std::string all;
  auto joined = mp3::JoinAll(
      1, [&](size_t) -> zel::Result<std::string> { return piece; }, into(all));

  check(added.has_value() == joined.has_value(), "the joiners disagree on success");
  if (!added) {
    const mp3::FailedPiece* failed = joined.error().Find<mp3::FailedPiece>();
    check(added.error().Text() == joined.error().Text() && failed != nullptr && failed->index == 0,
          "different failures");
    check(streamed.empty() && all.empty(), "a refused piece wrote something");
  } else {
    check(joined->size() == 1 && (*joined)[0] == *added, "different Stats");
    check(added->frames > 0 && streamed.size() == added->bytes, "Stats do not count the output");
    check(joiner.Total() == *added, "Total is not the one piece");
    // JoinAll writes the same frames, behind a tag frame for Layer III.
    check(all.size() >= streamed.size(), "JoinAll wrote less");
    size_t head = all.size() - streamed.size();
    check(all.substr(head) == streamed, "different frames");
    check((head > 0) == (added->format.layer == 3), "tag frame for the wrong layer");
  }

  // Silence written in: the Stats count it and the sink gets what they count.
  if (added) {
    const std::vector<mp3::Insertion> silences = {
        {added->frames, 1}, {0, 1}, {added->frames / 2, 2}};
    std::string with;
    auto w = mp3::StreamJoiner(into(with)).Add(piece, silences);
    check(w && w->frames == added->frames + 4 && with.size() == w->bytes, "silence miscounted");
  }

  // Decoded, any bytes that Read takes give pauses inside the piece, in order.
  auto read = mp3::Read(piece);
  auto analysis = mp3::Analyze(piece);
  check(read.has_value() == analysis.has_value(), "Analyze and Read disagree");
  if (analysis) {
    check(analysis->stats == *read, "Analyze and Read count differently");
    uint64_t at = analysis->leading;
    for (const mp3::Pause& p : analysis->pauses) {
      check(p.start >= at && p.end > p.start, "pauses out of order");
      at = p.end;
    }
    check(at + analysis->trailing <= analysis->stats.samples, "pauses beyond the piece");
  }

  // Two pieces: the second is joined only when it has the first one's format.
  std::string two;
  mp3::StreamJoiner pair(into(two));
  auto first = pair.Add(std::string_view(piece).substr(0, size / 2));
  auto second = pair.Add(std::string_view(piece).substr(size / 2));
  if (first && second) check(first->format == second->format, "joined two formats");
  check(two.size() == pair.Total().bytes, "Total does not count the output");
  return 0;
}
