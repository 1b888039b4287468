// zel's JSON codec: one generic writer and one generic reader for every service record,
// driven by a per-record description of its fields.
//
// Written by hand rather than taken from a JSON library because the wire rules differ
// from what those libraries do: the writer escapes < > & and U+2028/U+2029 and turns
// each byte of bad UTF-8 into \ufffd; the reader turns bad UTF-8 and lone surrogates
// into U+FFFD, matches member names regardless of case (simple case folding, so the
// Kelvin sign matches k), lets a repeated member win over the earlier one, skips a
// member of the wrong type while still taking the others (and then fails), and words
// its errors in the forms callers and users already know.
//
// Describing a record:
//
//   template <>
//   struct json::Describe<Voice> {
//     static constexpr std::string_view name = "Voice";  // used in error texts
//     static constexpr auto fields = std::tuple{
//         json::Field{"id", &Voice::ID},
//         json::Field{"featured", &Voice::Featured, json::kOmitEmpty}};
//   };
//
// Field types: std::string, std::int64_t, double, bool, std::optional<std::int64_t>,
// std::optional<std::vector<R>> and R for described records R, json::Value, and
// json::Each<R> (read only: a list handed over one element at a time).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace zel::json {

// One field of a record: its JSON key, the member it lives in, and whether the writer
// leaves it out when it is empty (empty text, 0, false, absent, a list without elements).
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omitEmpty = false;
};

// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class R, class M>
Field(std::string_view, M R::*) -> Field<R, M>;
template <class R, class M>
Field(std::string_view, M R::*, bool) -> Field<R, M>;

inline constexpr bool kOmitEmpty = true;

// A list field that is read, never kept: each element is decoded into a fresh T and
// handed to `element`. `occurrence` is called where the member begins (a list or
// null), because a repeated member replaces the earlier one. Decoding a body twice,
// first to check it and then to use it, keeps memory flat however long the list.
template <class T>
struct Each {
  std::function<void()> occurrence;
  std::function<void(T&&)> element;
};

// Specialise for each record: `name` and `fields`, a tuple of Field in write order.
template <class T>
struct Describe;

template <class T>
concept Record = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::fields;
};

namespace detail {

// --- Writing -----------------------------------------------------------------------

inline void write(Writer& w, const std::string& v) { w.String(v); }
inline void write(Writer& w, std::int64_t v) { w.Int(v); }
inline void write(Writer& w, double v) { w.Double(v); }
inline void write(Writer& w, bool v) { w.Bool(v); }
inline void write(Writer& w, const Value& v) { w.Any(v); }
inline void write(Writer& w, const std::optional<std::int64_t>& v) { v ? w.Int(*v) : w.Null(); }
template <Record T>
void write(Writer& w, const T& rec);
template <class T>
void write(Writer& w, const std::optional<std::vector<T>>& list);

inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(std::int64_t v) { return v == 0; }
inline bool isEmpty(double v) { return v == 0; }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(const Value& v) { return v.IsNull(); }
inline bool isEmpty(const std::optional<std::int64_t>& v) { return !v; }
template <class T>
bool isEmpty(const std::optional<std::vector<T>>& list) {
  return !list || list->empty();
}
template <Record T>
bool isEmpty(const T&) {
  return false;  // a nested record is always written
}

template <Record T>
void write(Writer& w, const T& rec) {
  w.BeginObject();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          const auto& v = rec.*(f.member);
          if (f.omitEmpty && isEmpty(v)) return;
          w.Key(f.key);
          write(w, v);
        };
        (one(field), ...);
      },
      Describe<T>::fields);
  w.EndObject();
}

template <class T>
void write(Writer& w, const std::optional<std::vector<T>>& list) {
  if (!list) return w.Null();
  w.BeginArray();
  for (const T& e : *list) write(w, e);
  w.EndArray();
}

// --- Reading -----------------------------------------------------------------------

// Names of field types in type-mismatch errors.
template <class T>
struct TypeName;
template <>
struct TypeName<std::string> {
  static std::string Get() { return "string"; }
};
template <>
struct TypeName<std::int64_t> {
  static std::string Get() { return "int64"; }
};
template <>
struct TypeName<std::optional<std::int64_t>> {
  static std::string Get() { return "int64"; }
};
template <>
struct TypeName<double> {
  static std::string Get() { return "float64"; }
};
template <>
struct TypeName<bool> {
  static std::string Get() { return "bool"; }
};
template <Record T>
struct TypeName<T> {
  static std::string Get() { return std::string(Describe<T>::name); }
};
template <class T>
struct TypeName<std::optional<std::vector<T>>> {
  static std::string Get() { return "[]" + TypeName<T>::Get(); }
};
template <class T>
struct TypeName<Each<T>> {
  static std::string Get() { return "[]" + TypeName<T>::Get(); }
};

// The decoder's position, kept for the first type-mismatch error.
class Decoder {
 public:
  explicit Decoder(std::string_view body) : r(body) {}

  Reader r;
  std::string_view key;                // the member name being matched
  std::string_view record;             // the innermost record being filled
  std::vector<std::string_view> path;  // keys from the top record down
  bool keepText = true;                // false: texts are checked, not stored

  // The value at hand does not fit a field of `type`: skip it, remembering the first.
  void Mismatch(std::string type) {
    std::string what = kindOf(r.Peek());
    if (what == "number") {
      std::string_view digits = r.Number();
      if (!r.Ok()) return;
      what += " " + std::string(digits);
    } else {
      r.Skip();
    }
    noteMismatch(what, type);
  }
  void NumberMismatch(std::string_view digits, std::string type) {
    noteMismatch("number " + std::string(digits), type);
  }
  const std::optional<Error>& FirstMismatch() const { return mismatch_; }

 private:
  static std::string kindOf(Reader::Kind k) {
    switch (k) {
      case Reader::Kind::kBool:
        return "bool";
      case Reader::Kind::kNumber:
        return "number";
      case Reader::Kind::kString:
        return "string";
      case Reader::Kind::kArray:
        return "array";
      case Reader::Kind::kObject:
        return "object";
      default:
        return "null";
    }
  }
  void noteMismatch(const std::string& what, const std::string& type) {
    if (mismatch_ || !r.Ok()) return;
    std::string text = "json: cannot unmarshal " + what + " into ";
    if (path.empty()) {
      text += "value";
    } else {
      text += "field " + std::string(record);
      for (std::string_view k : path) text += "." + std::string(k);
    }
    mismatch_ = Error(text + " of type " + type);
  }

  std::optional<Error> mismatch_;
};

void read(Decoder& d, std::string& v);
void read(Decoder& d, std::int64_t& v);
void read(Decoder& d, std::optional<std::int64_t>& v);
void read(Decoder& d, double& v);
void read(Decoder& d, bool& v);
void read(Decoder& d, Value& v);
template <Record T>
void read(Decoder& d, T& rec);
template <class T>
void read(Decoder& d, std::optional<std::vector<T>>& list);
template <class T>
void read(Decoder& d, Each<T>& each);

inline void read(Decoder& d, std::string& v) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      return;
    case Reader::Kind::kString:
      if (d.keepText)
        d.r.String(v);
      else
        d.r.Skip();
      return;
    default:
      d.Mismatch("string");
  }
}

inline void read(Decoder& d, std::optional<std::int64_t>& v) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      v.reset();
      return;
    case Reader::Kind::kNumber: {
      std::string_view digits = d.r.Number();
      std::int64_t n = 0;
      if (!d.r.Ok()) return;
      if (ParseInt(digits, n))
        v = n;
      else
        d.NumberMismatch(digits, "int64");
      return;
    }
    default:
      d.Mismatch("int64");
  }
}

inline void read(Decoder& d, std::int64_t& v) {
  if (d.r.Peek() == Reader::Kind::kNull) {
    d.r.Literal();
    return;
  }
  std::optional<std::int64_t> n;
  read(d, n);
  if (n) v = *n;
}

inline void read(Decoder& d, double& v) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      return;
    case Reader::Kind::kNumber: {
      std::string_view digits = d.r.Number();
      if (d.r.Ok() && !ParseDouble(digits, v)) d.NumberMismatch(digits, "float64");
      return;
    }
    default:
      d.Mismatch("float64");
  }
}

inline void read(Decoder& d, bool& v) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      return;
    case Reader::Kind::kBool: {
      bool b = d.r.Literal();
      if (d.r.Ok()) v = b;
      return;
    }
    default:
      d.Mismatch("bool");
  }
}

inline void read(Decoder& d, Value& v) {
  std::string badNumber;
  v = d.r.Any(badNumber);
  if (!badNumber.empty()) d.NumberMismatch(badNumber, "float64");
}

template <Record T>
void read(Decoder& d, T& rec) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      return;
    case Reader::Kind::kObject:
      break;
    default:
      d.Mismatch(TypeName<T>::Get());
      return;
  }
  const std::string_view outer = d.record;
  d.r.BeginObject();
  for (bool first = true; d.r.NextMember(first, &d.key); first = false) {
    d.record = Describe<T>::name;
    bool matched = std::apply(
        [&](const auto&... field) {
          auto one = [&](const auto& f) {
            if (!KeyMatches(d.key, f.key)) return false;
            d.path.push_back(f.key);
            read(d, rec.*(f.member));
            d.path.pop_back();
            return true;
          };
          return (one(field) || ...);
        },
        Describe<T>::fields);
    if (!matched) d.r.Skip();
  }
  d.record = outer;
}

template <class T>
void read(Decoder& d, std::optional<std::vector<T>>& list) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      list.reset();
      return;
    case Reader::Kind::kArray:
      break;
    default:
      d.Mismatch(TypeName<std::optional<std::vector<T>>>::Get());
      return;
  }
  std::vector<T> items;
  d.r.BeginArray();
  for (bool first = true; d.r.NextElement(first); first = false) read(d, items.emplace_back());
  list = std::move(items);
}

template <class T>
void read(Decoder& d, Each<T>& each) {
  switch (d.r.Peek()) {
    case Reader::Kind::kInvalid:
      return;
    case Reader::Kind::kNull:
      d.r.Literal();
      if (each.occurrence) each.occurrence();
      return;
    case Reader::Kind::kArray:
      break;
    default:
      d.Mismatch(TypeName<Each<T>>::Get());
      return;
  }
  if (each.occurrence) each.occurrence();
  d.r.BeginArray();
  for (bool first = true; d.r.NextElement(first); first = false) {
    T item{};
    read(d, item);
    if (d.r.Ok() && each.element) each.element(std::move(item));
  }
}

template <class T>
std::string encode(const T& v, bool indent) {
  Writer w(indent);
  write(w, v);
  return w.Take();
}

}  // namespace detail

namespace detail {
template <class T>
Result<> decode(std::string_view body, T& out, bool keepText);
}  // namespace detail

// Compact form: no white space outside texts.
template <class T>
std::string Encode(const T& v) {
  return detail::encode(v, false);
}

// Two spaces per level, each member and element on its own line, no final newline.
template <class T>
std::string EncodeIndent(const T& v) {
  return detail::encode(v, true);
}

// Fills `out` from `body`. A syntax error fails before anything in `out` changes; a
// member of the wrong type is skipped, the rest still taken, and the decode then fails
// naming the first such member. A body of null leaves `out` as it was.
template <class T>
Result<> Decode(std::string_view body, T& out) {
  return detail::decode(body, out, true);
}

// Reads `body` as Decode does, with the same errors, but stores no text field: for
// a first pass that only checks a body which a second pass then uses.
template <class T>
Result<> Check(std::string_view body, T& out) {
  return detail::decode(body, out, false);
}

namespace detail {

template <class T>
Result<> decode(std::string_view body, T& out, bool keepText) {
  T work = out;
  detail::Decoder d(body);
  d.keepText = keepText;
  detail::read(d, work);
  d.r.Finish();
  if (!d.r.Ok()) return std::unexpected(Error(d.r.Failure()));
  out = std::move(work);
  if (d.FirstMismatch()) return std::unexpected(*d.FirstMismatch());
  return {};
}

}  // namespace detail

}  // namespace zel::json
