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

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested arrays and objects apart one level at a time, so that the
  // deepest value the reader accepts costs the stack one frame, not one per level.
  ~Value() { flatten(); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(data); }
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&data);
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  bool nested() const {
    return std::holds_alternative<Array>(data) || std::holds_alternative<Object>(data);
  }
  void flatten() noexcept;
};

struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

inline void Value::flatten() noexcept {
  if (!nested()) return;
  std::vector<Value> pending;
  auto takeChildren = [&pending](Value& v) {
    if (auto* items = std::get_if<Array>(&v.data)) {
      for (Value& item : *items)
        if (item.nested()) pending.push_back(std::move(item));
      items->clear();
    } else if (auto* members = std::get_if<Object>(&v.data)) {
      for (Member& m : *members)
        if (m.value.nested()) pending.push_back(std::move(m.value));
      members->clear();
    }
  };
  takeChildren(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    takeChildren(v);
  }
}

}  // namespace zel::api::json
