// Errors as values in the dev server: a failure carries its text, which the
// server turns into a 500 reply or a message on standard error.
#pragma once

#include <expected>
#include <string>

namespace zel::devserver {

template <class T = void>
using Result = std::expected<T, std::string>;

}  // namespace zel::devserver
