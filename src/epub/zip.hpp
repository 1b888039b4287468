// A zip archive held in memory, read entry by entry within a budget of
// entries and inflated bytes (minizip behind it).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zel::epub::detail {

class Zip {
 public:
  // The archive in `bytes` (which must outlive it). Fails when it is no zip,
  // holds more than maxEntries entries, or its entries' sizes together pass
  // maxBytes. encrypted() tells whether any entry is encrypted.
  static Result<Zip> Open(std::string_view bytes, size_t maxEntries, size_t maxBytes);

  bool Has(const std::string& name) const { return entries_.contains(name); }
  bool Encrypted() const { return encrypted_; }

  // The entry's inflated bytes. Fails when it is missing ("EPUB 缺少文件：
  // NAME"), damaged, or inflating it would pass what is left of maxBytes
  // (counted as it inflates, over every entry read).
  Result<std::string> Read(const std::string& name);

  Zip(Zip&&) noexcept;
  Zip& operator=(Zip&&) noexcept;
  ~Zip();

 private:
  struct Handle;
  Zip();
  std::unique_ptr<Handle> handle_;
  struct Position {
    unsigned long long dirOffset = 0, fileNumber = 0;
  };
  std::map<std::string, Position> entries_;
  size_t budget_ = 0;
  size_t maxBytes_ = 0;
  bool encrypted_ = false;
};

// The "EPUB 解压后超过 N MiB，拒绝读取" text for a limit of maxBytes.
std::string TooLargeText(size_t maxBytes);

}  // namespace zel::epub::detail
