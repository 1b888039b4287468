// json::Value: any JSON value held as decoded, for record fields whose contents the
// program keeps but never interprets (the service's error detail).
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zel::api::json {

struct Member;

// Null (also what an absent member gives), a boolean, a number as a double, a text,
// an array or an object. Objects keep their members in the order they arrived.
struct Value {
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  std::variant<std::monostate, bool, double, std::string, Array, Object> data;

  Value() = default;
  Value(bool b) : data(b) {}
  Value(double d) : data(d) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(data); }
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&data);
  }

  friend bool operator==(const Value&, const Value&) = default;
};

struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace zel::api::json
