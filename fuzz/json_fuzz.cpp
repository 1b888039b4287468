// Fuzz target for the JSON codec: any body decodes without crashing, and whatever
// decodes is written and read back unchanged, compact and indented.
//
// With libFuzzer, link LLVMFuzzerTestOneInput with -fsanitize=fuzzer (needs a clang
// that accepts the C++23 standard library in use). Without it, a small built-in
// mutation loop drives the same entry point; from the repository root:
//   g++ -std=c++23 -O1 -g -fsanitize=address,undefined -Isrc -DZEL_FUZZ_STANDALONE
//       fuzz/json_fuzz.cpp src/api/json/reader.cpp src/api/json/writer.cpp
//       -o build/json_fuzz
//   build/json_fuzz [iterations] [sample bodies...]
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/json/json.hpp"
#include "api/records.hpp"

namespace {

using namespace zel::api;

template <class T>
void check(std::string_view body) {
  T rec;
  if (!json::Decode(body, rec)) return;
  for (bool indent : {false, true}) {
    std::string text = indent ? json::EncodeIndent(rec) : json::Encode(rec);
    T back;
    if (!json::Decode(text, back) || !(back == rec)) {
      std::fprintf(stderr, "round trip changed the value:\n%.*s\n=> %s\n",
                   static_cast<int>(body.size()), body.data(), text.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  check<TTSResponse>(body);
  check<VoicesResponse>(body);
  check<BalanceResponse>(body);
  check<DeviceFlowResponse>(body);
  check<TokenResponse>(body);
  check<APIError>(body);
  check<json::Value>(body);
  return 0;
}

#ifdef ZEL_FUZZ_STANDALONE
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
  std::vector<std::string> corpus = {
      R"({"url":"https://a/b?x=1&y=2","request_id":"r","voice_id":"v","speed":1.25,"units":3,"remaining":null,"duration_ms":100,"billing_warning":"\u4f60"})",
      R"({"voices":[{"id":"a","display_name":"\ud83d\ude00","demo_url":"","featured":true},{}],"total":2})",
      R"({"balance":-1,"unit":"u","account_number":"n","app":{"slug":"s","name":"n"},"extra":[1,{"a":null}]})",
      R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":"c","expires_in":600,"interval":5})",
      R"({"API_KEY":"k","api_key":"\u212A"})",
      R"({"error":"e","message":"m","detail":{"z":[1e-7,1e21,-0.0,true,"\u2028"],"a":{}}})",
  };
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    corpus.push_back(s.str());
  }
  std::mt19937_64 rng(1);
  const std::string alphabet =
      "{}[]:,\"\\/ -+.0123456789eEtrufalsn\x01\x7f\x80\xbf\xc0\xe2\xed\xf4\xff";
  for (long n = 0; n < iterations; ++n) {
    std::string s = corpus[rng() % corpus.size()];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      std::size_t at = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 4) {
        case 0:
          if (!s.empty()) s[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          if (!s.empty()) s.erase(at, 1 + rng() % 3);
          break;
        default:
          s.insert(at, s.substr(rng() % (s.size() + 1), rng() % 8));
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    if (n % 50 == 0 && corpus.size() < 2000) corpus.push_back(s);
  }
  std::printf("%ld inputs, no failure\n", iterations);
}
#endif
