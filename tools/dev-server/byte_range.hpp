// Which bytes of a file a Range field asks for (RFC 9110, section 14).
#pragma once

#include <cstdint>
#include <string_view>

namespace zel::devserver {

struct ByteRange {
  enum class Kind {
    kWhole,          // 200 with the whole file
    kPart,           // 206 with bytes first .. first + length - 1
    kUnsatisfiable,  // 416 with "Content-Range: bytes */SIZE"
  };
  Kind kind = Kind::kWhole;
  uint64_t first = 0, length = 0;  // for kPart
};

// The answer to `field` (the Range field's value, "" when there is none) for a
// file of `size` bytes. A field that is not one well-formed bytes range is
// ignored, as RFC 9110 allows, and several ranges are answered with the whole
// file; one range is clipped to the end of the file, and is unsatisfiable
// when it starts at or past the end or asks for a suffix of no bytes.
ByteRange ChooseRange(std::string_view field, uint64_t size);

}  // namespace zel::devserver
