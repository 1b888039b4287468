// The pieces' keys, fixed to the byte, and what the store hands back: whole
// pieces only, a URL noted until the audio is kept.
#include "article/piece_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "support/temp_dir.hpp"

namespace {

using zel::article::PieceStore;

// MPEG-1 layer III frames of silence, 44100 Hz, mono, 32 kbit/s.
std::string frames(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string frame(104, '\0');
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x10', frame[3] = '\xC0';
    out += frame;
  }
  return out;
}

TEST(PieceKey, FieldsInTheirOrderAndItsEntryName) {
  struct Case {
    const char* name;
    std::string key, wantKey, wantEntry;
  } cases[] = {
      {"a voice and a speed",
       PieceStore::KeyOf("https://api.example.com", "zh-female", 1.5, "你好。"),
       "t2:v1t23:https://api.example.comt9:zh-femalen3:1.5t9:你好。",
       "ed0ad3d58140d80b4a9e2c82c1b77324b9ff70b03da83c0b5ec9dd58906a4686"},
      {"the default voice at speed 1",
       PieceStore::KeyOf("http://127.0.0.1:8080", "", 1, "第一句话。"),
       "t2:v1t21:http://127.0.0.1:8080t0:n1:1t15:第一句话。",
       "b9c5e505bf923c4e02258cf2336c112d80fc62857cf97395f595e2a59882d6d2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key, c.wantKey);
    EXPECT_EQ(zel::cache::EntryName(c.key).value_or(""), c.wantEntry);
  }
}

// What Find hands back, into a buffer that still holds an earlier piece's
// bytes: a miss must leave none of them.
std::optional<std::string> found(const PieceStore& store, size_t index) {
  std::string audio = "an earlier piece";
  if (store.Find(index, audio)) return audio;
  EXPECT_EQ(audio, "") << "piece " << index;
  return std::nullopt;
}

TEST(PieceStore, HandsBackWholePiecesAndNotesUntilTheAudioIsKept) {
  zel::test::TempDir tmp;
  const std::string dir = (tmp.Path() / "zel").string();
  std::vector<zel::split::Piece> pieces(2);
  pieces[0].text = "一。";
  pieces[1].text = "二。";
  auto store = PieceStore::InCache(dir, 1 << 20, "http://s", "v", 1, pieces);
  ASSERT_TRUE(store) << store.error().Text();
  EXPECT_TRUE(store->Lasting());
  EXPECT_EQ(found(*store, 0), std::nullopt);

  store->KeepURL(0, "https://cdn/1.mp3");
  EXPECT_EQ(store->PendingURL(0), "https://cdn/1.mp3");
  EXPECT_EQ(store->PendingURL(1), std::nullopt);
  ASSERT_TRUE(store->Keep(0, frames(3)));
  EXPECT_EQ(found(*store, 0), frames(3));
  EXPECT_EQ(store->PendingURL(0), std::nullopt) << "the audio is kept: the note has served";

  // A piece cut inside a frame is no piece: dropped, and the join says so.
  ASSERT_TRUE(store->Keep(1, frames(3).substr(0, 250)));
  EXPECT_EQ(found(*store, 1), std::nullopt);
  EXPECT_FALSE(store->Read(1));

  // Another run with the same service, voice and speed finds the piece.
  auto again = PieceStore::InCache(dir, 1 << 20, "http://s", "v", 1, pieces);
  ASSERT_TRUE(again);
  EXPECT_EQ(found(*again, 0), frames(3));
  auto otherSpeed = PieceStore::InCache(dir, 1 << 20, "http://s", "v", 1.25, pieces);
  ASSERT_TRUE(otherSpeed);
  EXPECT_EQ(found(*otherSpeed, 0), std::nullopt);

  PieceStore memory = PieceStore::InMemory(2);
  EXPECT_FALSE(memory.Lasting());
  ASSERT_TRUE(memory.Keep(1, frames(2)));
  EXPECT_EQ(memory.Read(1).value_or(""), frames(2));
  EXPECT_EQ(found(memory, 1), std::nullopt) << "nothing is found from an earlier run";
}

}  // namespace
