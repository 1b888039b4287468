// Fuzz target for the JSON reader bound to each service record and to the
// generic value: any body decodes or fails without a crash, and whatever
// decodes is written and read back unchanged, compact and indented.
// Built and run by scripts/fuzz.sh; sample bodies in fuzz/corpus/json/.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "json/json.hpp"

namespace {

using namespace zel::api;
namespace json = zel::json;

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
