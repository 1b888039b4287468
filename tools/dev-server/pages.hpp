// The sign-in pages, embedded at build time from the files in pages/. Each
// "{{name}}" in a page is filled in by the server.
#pragma once

#include <string_view>

namespace zel::devserver::pages {

extern const std::string_view kStyle;      // pages/style.css
extern const std::string_view kSignIn;     // pages/sign_in.html
extern const std::string_view kEnterCode;  // pages/enter_code.html
extern const std::string_view kMessage;    // pages/message.html

}  // namespace zel::devserver::pages
