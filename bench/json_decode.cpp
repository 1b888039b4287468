// How fast the JSON reader decodes a large voice list and the writer dumps it.
#include <benchmark/benchmark.h>

#include <string>

#include "api/json/json.hpp"
#include "api/records.hpp"

namespace {

std::string voiceList(int n) {
  std::string body = R"({"voices":[)";
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += R"({"id":"zh-voice-)" + std::to_string(i) + R"(","display_name":"晓晓 \u2605 )" +
            std::to_string(i) + R"(","demo_url":"https://cdn.example/demo/)" + std::to_string(i) +
            R"(.mp3?a=1&b=2","featured":)" + (i % 7 == 0 ? "true" : "false") + "}";
  }
  return body + R"(],"total":)" + std::to_string(n) + "}";
}

void BM_DecodeVoices(benchmark::State& state) {
  std::string body = voiceList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    zel::api::VoicesResponse out;
    benchmark::DoNotOptimize(zel::api::json::Decode(body, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeVoices)->Arg(100)->Arg(10000);

void BM_EncodeIndentVoices(benchmark::State& state) {
  zel::api::VoicesResponse list;
  (void)zel::api::json::Decode(voiceList(static_cast<int>(state.range(0))), list);
  for (auto _ : state) benchmark::DoNotOptimize(zel::api::json::EncodeIndent(list));
}
BENCHMARK(BM_EncodeIndentVoices)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
