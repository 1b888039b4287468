// How long a voice takes over a token (a version number, a word, a path)
// against what the aligner's duration model estimates: each token is spoken
// inside a Chinese carrier sentence, and the speech's growth over the bare
// carrier, in units of one CJK character of that carrier, is set beside
// subs::EstimateSyllables. Run by scripts/bench_weights.sh.
//
//   token_weights texts FILE...       prints one "NAME<TAB>TEXT" line for each
//                                     sentence to synthesize: the bare
//                                     carrier, the carrier with ten more CJK
//                                     characters (the unit) and the carrier
//                                     with each token of the FILEs
//   token_weights measure DIR FILE... reads DIR/NAME.mp3 for each of them and
//                                     prints, for each token, its kind, the
//                                     measured and estimated syllables and
//                                     the estimate's error, then per kind and
//                                     per file the mean error and mean |error|
//
// A FILE holds "KIND<TAB>TOKEN" lines; lines starting with "# " are comments.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mp3/mp3.hpp"
#include "subs/subs.hpp"

namespace {

// The token goes between 使用 and 来, a blank either side as a writer would
// put one between Chinese and Latin text.
constexpr const char* kBefore = "我们今天使用";
constexpr const char* kAfter = "来部署。";
constexpr const char* kTenCJK = "服务器和数据库的配置";

struct Token {
  std::string file, kind, text;
};

std::string withToken(const std::string& token) {
  return std::string(kBefore) + " " + token + " " + kAfter;
}
std::string bare() { return std::string(kBefore) + kAfter; }
std::string unit() { return std::string(kBefore) + kTenCJK + kAfter; }

bool readTokens(const std::vector<std::string>& files, std::vector<Token>* out) {
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "token_weights: cannot read %s\n", file.c_str());
      return false;
    }
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.starts_with("# ")) continue;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || tab + 1 == line.size()) {
        std::fprintf(stderr, "token_weights: %s: not KIND<TAB>TOKEN: %s\n", file.c_str(),
                     line.c_str());
        return false;
      }
      out->push_back({file, line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  return true;
}

// The seconds of speech in an MP3 file: its length less the silence before
// and after, as the article job finds them.
double speechSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto a = zel::mp3::Analyze(bytes);
  if (!a || a->stats.format.sampleRate <= 0) {
    std::fprintf(stderr, "token_weights: cannot analyze %s\n", path.c_str());
    return -1;
  }
  return static_cast<double>(a->stats.samples - a->leading - a->trailing) /
         a->stats.format.sampleRate;
}

int texts(const std::vector<Token>& tokens) {
  std::printf("bare\t%s\nunit\t%s\n", bare().c_str(), unit().c_str());
  for (size_t i = 0; i < tokens.size(); ++i)
    std::printf("token_%zu\t%s\n", i, withToken(tokens[i].text).c_str());
  return 0;
}

struct Sum {
  double error = 0, absError = 0;
  int n = 0;
  void add(double e) {
    error += e;
    absError += std::fabs(e);
    ++n;
  }
};

int measure(const std::string& dir, const std::vector<Token>& tokens) {
  const double bareSeconds = speechSeconds(dir + "/bare.mp3");
  const double unitSeconds = speechSeconds(dir + "/unit.mp3");
  if (bareSeconds < 0 || unitSeconds <= bareSeconds) return 1;
  const double syllable = (unitSeconds - bareSeconds) / 10;
  const double bareModel = zel::subs::EstimateSyllables(bare());
  std::printf("a carrier syllable: %.3f s\n%-8s %-48s %8s %8s %8s\n", syllable, "kind", "token",
              "measured", "model", "error");
  std::map<std::string, Sum> byKind, byFile;
  std::vector<std::string> kinds;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const double seconds = speechSeconds(dir + "/token_" + std::to_string(i) + ".mp3");
    if (seconds < 0) return 1;
    const double measured = (seconds - bareSeconds) / syllable;
    const double model = zel::subs::EstimateSyllables(withToken(tokens[i].text)) - bareModel;
    const double error = model - measured;
    std::printf("%-8s %-48s %8.2f %8.2f %+8.2f\n", tokens[i].kind.c_str(), tokens[i].text.c_str(),
                measured, model, error);
    if (!byKind.contains(tokens[i].kind)) kinds.push_back(tokens[i].kind);
    byKind[tokens[i].kind].add(error);
    byFile[tokens[i].file].add(error);
  }
  std::printf("\n%-48s %6s %8s %8s\n", "kind", "tokens", "error", "|error|");
  for (const std::string& kind : kinds) {
    const Sum& s = byKind[kind];
    std::printf("%-48s %6d %+8.2f %8.2f\n", kind.c_str(), s.n, s.error / s.n, s.absError / s.n);
  }
  for (const auto& [file, s] : byFile)
    std::printf("%-48s %6d %+8.2f %8.2f\n", file.c_str(), s.n, s.error / s.n, s.absError / s.n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<Token> tokens;
  if (args.size() >= 2 && args[0] == "texts") {
    if (!readTokens({args.begin() + 1, args.end()}, &tokens)) return 1;
    return texts(tokens);
  }
  if (args.size() >= 3 && args[0] == "measure") {
    if (!readTokens({args.begin() + 2, args.end()}, &tokens)) return 1;
    return measure(args[1], tokens);
  }
  std::fprintf(stderr,
               "usage: token_weights texts FILE...\n"
               "       token_weights measure DIR FILE...\n");
  return 2;
}
