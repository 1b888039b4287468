// Sentences: each paragraph is scanned for endings (an end mark with the
// marks and closing quotes after it), then silent pieces join a neighbour.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "split/chars.hpp"
#include "split/sentence_walk.hpp"
#include "split/split.hpp"

namespace zel::split {

namespace {

using namespace detail;

constexpr char32_t kEllipsis = 0x2026;

// Marks that end a sentence wherever they stand.
bool isHardEnd(char32_t c) {
  switch (c) {
    case U'。':
    case U'！':
    case U'？':
    case U'；':
    case '!':
    case '?':
    case ';':
      return true;
    default:
      return false;
  }
}

bool isCloser(char32_t c) {
  switch (c) {
    case U'」':
    case U'』':
    case U'”':
    case U'’':
    case U'）':
    case U'》':
    case U'】':
    case U'〕':
    case U'〉':
    case U'〗':
    case U'〙':
    case U'］':
    case U'｝':
    case '"':
    case '\'':
    case ')':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

// The run of end marks, ellipses, closing quotes and brackets from byte `at`,
// and whether it holds a mark that ends a sentence by itself.
struct Ending {
  size_t end = 0;
  bool hard = false;
};

Ending endingAt(std::string_view p, size_t at) {
  Ending e{at, false};
  char32_t prev = 0;
  while (e.end < p.size()) {
    Char c = charAt(p, e.end);
    if (isHardEnd(c.code) || (c.code == kEllipsis && prev == kEllipsis))
      e.hard = true;
    else if (c.code != '.' && c.code != kEllipsis && !isCloser(c.code) && !isExtender(c.code))
      break;
    prev = c.code;
    e.end += c.size;
  }
  return e;
}

// A stretch of the paragraph that a sentence is made of.
struct Span {
  size_t begin = 0, end = 0;
  bool speaks = false;
};

// The sentences of one paragraph, one at a time, so that a paragraph of
// millions of tiny sentences is never held as a list: stretches are cut after
// each ending, a silent stretch joins the one before it (or the next when it
// opens the paragraph), and each sentence goes out once the stretch after it
// shows that nothing more joins it.
class ParagraphWalk {
 public:
  ParagraphWalk(std::string_view p, const std::function<void(const Sentence&)>& emit)
      : p_(trimBlanks(p)), emit_(emit) {}

  void run() {
    size_t start = 0;
    for (size_t at = 0; at < p_.size();) {
      Char c = charAt(p_, at);
      bool opens = isHardEnd(c.code) || c.code == '.' ||
                   (c.code == kEllipsis && at + c.size < p_.size() &&
                    charAt(p_, at + c.size).code == kEllipsis);
      if (!opens) {
        at += c.size;
        continue;
      }
      Ending e = endingAt(p_, at);
      at = e.end;
      if (!e.hard && at < p_.size() && !isBlank(charAt(p_, at).code)) continue;
      stretch({start, at, speaks(p_.substr(start, at - start))});
      at = start = skipBlanks(p_, at);
    }
    if (start < p_.size()) stretch({start, p_.size(), speaks(p_.substr(start))});
    if (pending_) send(*pending_);
    if (ready_) {
      ready_->paragraphEnd = true;
      emit_(*ready_);
    }
  }

 private:
  void stretch(const Span& s) {
    if (pending_ && (!s.speaks || !pending_->speaks)) {
      pending_->end = s.end;
      pending_->speaks = pending_->speaks || s.speaks;
      return;
    }
    if (pending_) send(*pending_);
    pending_ = s;
  }

  // Holds the sentence back by one, so that the paragraph's last is marked.
  void send(const Span& s) {
    std::string_view text = trimBlanks(p_.substr(s.begin, s.end - s.begin));
    if (text.empty()) return;
    if (ready_) emit_(*ready_);
    ready_ = Sentence{text, CountCodePoints(text), false};
  }

  std::string_view p_;
  const std::function<void(const Sentence&)>& emit_;
  std::optional<Span> pending_;
  std::optional<Sentence> ready_;
};

}  // namespace

namespace detail {

void eachSentence(std::string_view normalized, const std::function<void(const Sentence&)>& emit) {
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find('\n', start);
    if (end == std::string_view::npos) end = normalized.size();
    ParagraphWalk(normalized.substr(start, end - start), emit).run();
    start = end + 1;
  }
}

}  // namespace detail

std::vector<Sentence> Sentences(std::string_view normalized) {
  std::vector<Sentence> out;
  detail::eachSentence(normalized, [&](const Sentence& s) { out.push_back(s); });
  return out;
}

}  // namespace zel::split
