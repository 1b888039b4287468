// What reading a 16 MiB web novel into the book model costs: time and the
// growth of peak memory over the text itself, for plain text and Markdown.
// One format a run, as peak memory only grows:
//   book_memory text; book_memory markdown     (built with -DZEL_BENCH=ON)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "book/book.hpp"
#include "markdown/markdown.hpp"

namespace {

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Chapters of 第N章 headings and soft-wrapped paragraphs of about 100
// characters, with a URL now and then, up to `bytes`.
std::string novel(size_t bytes, bool markdown) {
  std::string text;
  text.reserve(bytes + 4096);
  const std::string line = "他推开门，看见院子里的老槐树还在，风从山那边吹过来，";
  for (int chapter = 1; text.size() < bytes; ++chapter) {
    text += (markdown ? "## 第" : "第") + std::to_string(chapter) + "章 风起\n";
    for (int p = 0; p < 30 && text.size() < bytes; ++p) {
      text += line + "\n" + line + "见 https://example.org/" + std::to_string(p) + " 。\n\n";
    }
  }
  return text;
}

void run(const char* name, bool markdown) {
  const std::string text = novel(size_t{16} << 20, markdown);
  const long before = peakKiB();
  const auto start = std::chrono::steady_clock::now();
  zel::book::Options options;
  options.title = "小说";
  auto book = markdown ? zel::markdown::Read(text, options) : zel::book::ReadText(text, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t blocks = 0, held = 0;
  for (const auto& chapter : book->chapters) {
    blocks += chapter.blocks.size();
    held += chapter.text.capacity() + chapter.blocks.capacity() * sizeof(zel::book::Block);
  }
  std::printf(
      "%-9s %5.1f MiB in %5.2f s: %zu chapters, %zu blocks; model %.1f MiB, "
      "peak grew %.1f MiB (%.2f× the text)\n",
      name, static_cast<double>(text.size()) / (1 << 20), seconds, book->chapters.size(), blocks,
      static_cast<double>(held) / (1 << 20), static_cast<double>(peakKiB() - before) / 1024,
      static_cast<double>(peakKiB() - before) * 1024 / static_cast<double>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = argc > 1 ? argv[1] : "text";
  run(format.c_str(), format == "markdown");
}
