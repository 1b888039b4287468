// Text that came from outside zel (the service's replies) made safe to show
// on a terminal, and the UTF-8 check for text that zel sends.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// The text with every control character shown as a visible escape instead of
// being obeyed by the terminal: C0 bytes 0x00-0x1F and DEL as "\x1b", C1
// controls U+0080-U+009F as "\u009b", and bytes that are not well-formed
// UTF-8 (a lone 0x9b is a control to some terminals) as "\xff". Well-formed
// text, Chinese and emoji included, is returned unchanged.
std::string EscapeControls(std::string_view text);

// Whether the text is well-formed UTF-8 throughout.
bool IsValidUTF8(std::string_view text);

}  // namespace zel
