// Fuzz target for the reply-head reader: the input is a reply head as the
// transport hands it on, one line per "\n". Every line is taken without a
// crash, and a finished head holds no more fields than it had lines.
// Built and run by scripts/fuzz.sh; sample heads in fuzz/corpus/head/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/head.hpp"

using zel::http::HeadReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  HeadReader head;
  size_t lines = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    end = end == std::string_view::npos ? rest.size() : end + 1;
    head.Line(rest.substr(0, end));
    rest.remove_prefix(end);
    ++lines;
    if (head.Fields().size() > lines) std::abort();
  }
  if (head.Status() < 0 || head.Status() > 999) std::abort();
  return 0;
}
