// json::Value: any JSON value held as decoded, for record fields whose contents the
// program keeps but never interprets (the service's error detail).
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zel::json {

struct Member;

// Null (also what an absent member gives), a boolean, a number as a double, a text,
// an array or an object. Objects keep their members in the order they arrived.
struct Value {
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  std::variant<std::monostate, bool, double, std::string, Array, Object> data;

  // Defined below, where Member is complete.
  Value();
  Value(bool b);
  Value(double d);
  Value(std::string s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  // Takes nested arrays and objects apart one level at a time, so that the
  // deepest value the reader accepts costs the stack one frame, not one per level.
  ~Value();

  bool IsNull() const { return std::holds_alternative<std::monostate>(data); }
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&data);
  }

  friend bool operator==(const Value&, const Value&);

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

inline Value::Value() = default;
inline Value::Value(bool b) : data(b) {}
inline Value::Value(double d) : data(d) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() { flatten(); }
inline bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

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

}  // namespace zel::json
