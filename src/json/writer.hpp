// The JSON writer's token level: compact or two-space indented output, the string
// escapes and the number forms, driven by the generic record encoder in json.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace zel::json::detail {

class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  void BeginObject();
  void Key(std::string_view key);  // starts a member; its value comes next
  void EndObject();
  void BeginArray();
  void EndArray();

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Double(double v);
  void Bool(bool b);
  void Null();
  void Any(const Value& v);

  std::string Take() { return std::move(out_); }

 private:
  struct Level {
    bool array;
    std::size_t count;
  };
  void beginValue();  // an array element's separator and line
  void newline(std::size_t depth);
  void close(char bracket);  // on its own line unless the object or array is empty

  bool indent_;
  std::string out_;
  std::vector<Level> levels_;
};

}  // namespace zel::json::detail
