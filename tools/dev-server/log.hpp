// The server's log on standard error: one line per request, and failures.
// Paths, methods and error texts may carry whatever a client sent, so every
// line is made harmless for a terminal first.
#pragma once

#include <string>
#include <string_view>

namespace zel::devserver {

// The text with every control character shown instead of obeyed: C0 bytes
// 0x00-0x1F and DEL as "\x1b", C1 controls U+0080-U+009F as "\u009b", and
// bytes that are not well-formed UTF-8 as "\xff". Other text, Chinese and
// emoji included, is unchanged.
std::string EscapeControls(std::string_view text);

// "2026-01-02T03:04:05Z 127.0.0.1 GET /api/v1/voices 200"; an unknown method
// or path is shown as "-".
void LogRequest(std::string_view remoteAddr, std::string_view method, std::string_view path,
                int status);

// "zel-dev-server: <text>".
void LogFailure(std::string_view text);

}  // namespace zel::devserver
