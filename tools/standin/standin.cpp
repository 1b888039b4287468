// A local stand-in for the text-to-speech service, for trying zel without an
// account: it answers every endpoint zel calls with plausible data, serves a
// short silent MP3 for each synthesis, and approves a sign-in on the second poll.
//
//   zel-standin [PORT]    listens on 127.0.0.1 (PORT 0 or none: any free port)
//                         and prints its base URL on the first line of stdout.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* kKey = "sk-standin-demo";

// One second of silence: 38 MPEG-1 Layer III frames, 128 kbit/s, 44.1 kHz.
std::string silentMp3() {
  // At 128 kbit/s and 44.1 kHz a Layer III frame takes 144 * 128000 / 44100 = 417.96 bytes, cut to
  // 417 when unpadded. Each frame holds 1152 samples, so 38 of them last about 0.99 s, close to
  // the duration_ms of 1000 that the synthesis reply reports.
  std::string frame(417, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  frame[3] = '\x64';
  std::string out;
  for (int i = 0; i < 38; ++i) out += frame;
  return out;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // The escape is six characters plus the terminator, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The value of a string member in a flat JSON object; good enough for zel's requests.
std::string member(const std::string& body, const std::string& key) {
  auto at = body.find("\"" + key + "\"");
  if (at == std::string::npos) return "";
  at = body.find('"', body.find(':', at) + 1);
  auto end = body.find('"', at + 1);
  // Both positions need checking: if no opening quote was found, at + 1 wraps to 0 and the search
  // for the closing quote may still succeed. A missing key and an empty value both come back as
  // "".
  return at == std::string::npos || end == std::string::npos ? ""
                                                             : body.substr(at + 1, end - at - 1);
}

// On a mismatch this fills in the whole 401 reply itself, so a handler must return at once on
// false and leave res alone.
bool authorized(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Authorization") == std::string("Bearer ") + kKey) return true;
  res.status = 401;
  res.set_content(R"({"error":"invalid_api_key","message":"API key 无效"})", "application/json");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  httplib::Server server;
  // Handlers capture this by reference because the port is known only after binding; it is filled
  // in before listening starts.
  std::string base;
  // The server runs handlers on worker threads, hence the atomic counters.
  std::atomic<int> polls{0};
  std::atomic<long> balance{100000};
  const std::string mp3 = silentMp3();

  server.Post("/api/v1/tts", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::string text = member(req.body, "text");
    std::string voice = member(req.body, "voice_id");
    if (voice.empty()) voice = "zh-female-1";
    // Counts bytes, not characters: "你好" is 6 bytes in UTF-8, giving 6 / 3 + 1 = 3 units, and
    // empty text still costs 1.
    long units = static_cast<long>(text.size() / 3 + 1);
    balance -= units;
    // Static, so numbering continues across requests: req-1, req-2 and so on.
    static std::atomic<int> next{1};
    std::string id = "req-" + std::to_string(next++);
    res.set_content("{\"url\":" + jsonString(base + "/files/" + id + ".mp3") +
                        ",\"request_id\":\"" + id + "\",\"voice_id\":" + jsonString(voice) +
                        ",\"speed\":1.0,\"units\":" + std::to_string(units) + ",\"remaining\":" +
                        std::to_string(balance.load()) + ",\"duration_ms\":1000}",
                    "application/json");
  });
  // The name only has to match the pattern, which the req-N ids do; every match gets the same
  // audio.
  server.Get(R"(/files/[-\w]+\.mp3)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(mp3, "audio/mpeg");
  });
  server.Get("/api/v1/voices", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"voices":[)"
                    R"({"id":"zh-female-1","display_name":"晓晓","demo_url":"","featured":true},)"
                    R"({"id":"zh-male-1","display_name":"云希","demo_url":"","featured":true},)"
                    R"({"id":"zh-news","display_name":"zh-news","demo_url":"","featured":false}],)"
                    R"("total":3})",
                    "application/json");
  });
  server.Get("/api/v1/balance", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    res.set_content(
        "{\"balance\":" + std::to_string(balance.load()) +
            R"(,"unit":"字符","account_number":"A-0001","app":{"slug":"demo","name":"演示应用"}})",
        "application/json");
  });
  server.Post("/api/cli/device", [&](const httplib::Request&, httplib::Response& res) {
    // Restarts the count so that a new sign-in is pending again on its first poll. The counter is
    // shared by all sign-ins.
    polls = 0;
    res.set_content("{\"device_code\":\"dev-1\",\"user_code\":\"ABCD-1234\",\"verification_uri\":" +
                        jsonString(base + "/device") + ",\"verification_uri_complete\":" +
                        jsonString(base + "/device?code=ABCD-1234") +
                        ",\"expires_in\":600,\"interval\":1}",
                    "application/json");
  });
  server.Post("/api/cli/token", [&](const httplib::Request&, httplib::Response& res) {
    // The first poll makes the count 1 and gets 425; the second makes it 2 and receives the key
    // that authorized() expects.
    if (++polls < 2) {
      res.status = 425;
      res.set_content(R"({"error":"authorization_pending"})", "application/json");
      return;
    }
    res.set_content(std::string("{\"api_key\":\"") + kKey + "\"}", "application/json");
  });

  // atoi yields 0 for text that is not a number, so such an argument also picks a free port.
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "zel-standin: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  base = "http://127.0.0.1:" + std::to_string(port);
  std::printf("%s\n", base.c_str());
  // Piped stdout is usually block-buffered and the next call blocks while serving, so without the
  // flush a parent process could wait forever for the URL.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
