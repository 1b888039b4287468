// The service's routes on a cpp-httplib server: the JSON API zel calls, the
// MP3 files, and the sign-in pages of the device flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "front.hpp"
#include "store.hpp"

namespace zel::devserver {

struct ServiceOptions {
  std::filesystem::path dataDir{};  // MP3s go to dataDir/files
  std::string scheme = "http";      // how clients reach us: http or https
  std::string host = "127.0.0.1";   // the address we listen on, as --host gave it
  int64_t deviceLifetime = 600;     // seconds an authorization waits for the user
  int64_t deviceInterval = 2;       // seconds between polls that zel is asked to keep
  int64_t lowBalance = 1000;        // below this, replies carry a billing warning
  size_t maxTextChars = 2000;       // longer texts are refused
  // Speech longer than this is refused (and not charged). 2,000 characters of
  // Chinese read at half speed run about 19 minutes.
  int64_t maxAudioMs = 20 * 60 * 1000;
  int64_t maxSignIns = 1000;  // sign-ins under way (started, not expired) at once
  // How long each synthesis waits before it is answered, as a hosted service
  // takes its time; spent holding no lock, so that syntheses wait side by side.
  std::chrono::milliseconds latency{0};
  int64_t maxBusy = 0;                // syntheses under way at once, more get 429; 0: no limit
  std::function<int64_t()> now = {};  // Unix seconds; the system clock when empty
};

// Adds every route, the request log on standard error and JSON error replies
// for unknown paths. Every route answers only to Host values that name the
// server (NamesServer); any other gets 421, so that a web page on a name
// that merely resolves to this machine cannot use it. The routes count on the front's limits (a
// body's length is bounded and known before it is read). `store` must outlive the server.
void Mount(Front& server, Store& store, ServiceOptions options);

// Whether a Host field names this server: 127.0.0.1, [::1], localhost (in
// any case), the listening address `listenHost`, or the local address the
// request came in on (`localAddr`, as IPv6 without brackets), each with the
// port it came in on; the port may be left out only when it is the scheme's
// default.
bool NamesServer(std::string_view hostField, std::string_view listenHost,
                 std::string_view localAddr, int localPort, std::string_view scheme);

// Whether UTF-8 text holds a control character that is no part of a text:
// C0 controls but tab, line feed and carriage return (articles come with line
// breaks), DEL, and C1 controls (U+0080 to U+009F).
bool HasControls(std::string_view text);

// The number of characters (code points) in UTF-8 text: what a synthesis costs.
// The service's own count, not base's CountCodePoints: this program takes
// nothing of zel, so that it stands in for a service zel does not control.
int64_t CountUnits(std::string_view text);

}  // namespace zel::devserver
