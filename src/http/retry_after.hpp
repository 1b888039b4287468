// Reading a reply's Retry-After header.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zel::http {

// How long a Retry-After value asks the client to wait: whole seconds
// ("120"), or an HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT") measured from
// `now`, rounded up (a date already past asks for no wait; one however far
// ahead, the whole wait, for the caller to cap). nullopt for anything else,
// the obsolete RFC 850 and asctime date forms among them.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace zel::http
