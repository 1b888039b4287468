// How fast the JSON reader decodes a large voice list and a synthesis reply, next to
// nlohmann::json building its document from the same bytes, and how fast the writer
// dumps the list.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api/records.hpp"
#include "json/json.hpp"

namespace {

std::string voiceList(int n) {
  std::string body = R"({"voices":[)";
  for (int i = 0; i < n; ++i) {
    // A comma goes before every voice but the first, so n = 0 still gives a valid empty array.
    if (i) body += ',';
    body += R"({"id":"zh-voice-)" + std::to_string(i) + R"(","display_name":"晓晓 \u2605 )" +
            std::to_string(i) + R"(","demo_url":"https://cdn.example/demo/)" + std::to_string(i) +
            R"(.mp3?a=1&b=2","featured":)" + (i % 7 == 0 ? "true" : "false") + "}";
  }
  return body + R"(],"total":)" + std::to_string(n) + "}";
}

const std::string kTTSReply =
    R"({"url":"https://cdn.example/tts/2026/12/16/req-8f3a2c.mp3?sig=ab12cd34ef56&exp=1797400000",)"
    R"("request_id":"req-8f3a2c","voice_id":"zh-female-1","speed":1.25,"units":42,)"
    R"("remaining":99958,"duration_ms":5230,"billing_warning":"余额不足 10%，请及时充值"})";

// Record appears in no parameter, so the caller has to name it.
template <typename Record>
void decodeWithReader(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // A fresh record each round keeps earlier contents out of the result; making and destroying it
    // is part of the measured time.
    Record out;
    benchmark::DoNotOptimize(zel::json::Decode(body, out));
  }
  // Input bytes over all rounds, which lets the report give a rate that compares directly with the
  // nlohmann runs.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void decodeWithNlohmann(benchmark::State& state, const std::string& body) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ReaderVoices10000(benchmark::State& state) {
  // The list is built once as the argument, before the timed loop starts.
  decodeWithReader<zel::api::VoicesResponse>(state, voiceList(10000));
}
void BM_NlohmannVoices10000(benchmark::State& state) {
  decodeWithNlohmann(state, voiceList(10000));
}
void BM_ReaderTTSReply(benchmark::State& state) {
  decodeWithReader<zel::api::TTSResponse>(state, kTTSReply);
}
void BM_NlohmannTTSReply(benchmark::State& state) { decodeWithNlohmann(state, kTTSReply); }
BENCHMARK(BM_ReaderVoices10000);
BENCHMARK(BM_NlohmannVoices10000);
BENCHMARK(BM_ReaderTTSReply);
BENCHMARK(BM_NlohmannTTSReply);

void BM_EncodeIndentVoices(benchmark::State& state) {
  // Filled ahead of the loop, so that only the writing is timed.
  zel::api::VoicesResponse list;
  (void)zel::json::Decode(voiceList(static_cast<int>(state.range(0))), list);
  for (auto _ : state) benchmark::DoNotOptimize(zel::json::EncodeIndent(list));
}
// Two sizes, 100 and 10000 voices, show whether the cost per voice grows with the list.
BENCHMARK(BM_EncodeIndentVoices)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
