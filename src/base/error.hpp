// Errors as values: a text, an optional cause it wraps, and an optional typed
// payload that callers can test for without parsing the text.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zel {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // An error of a kind that callers tell apart: Find<Kind>() returns the payload.
  template <class Kind>
  static Error Of(Kind kind, std::string text) {
    Error e(std::move(text));
    e.payload_ = std::move(kind);
    return e;
  }

  // inner with a payload of kind Kind added: the same text, inner as the
  // cause, so that inner's own payload stays reachable through Find too.
  template <class Kind>
  static Error Of(Kind kind, Error inner) {
    Error e(inner.Text());
    e.cause_ = std::make_shared<const Error>(std::move(inner));
    e.payload_ = std::move(kind);
    return e;
  }

  const std::string& Text() const { return text_; }
  const Error* Cause() const { return cause_.get(); }

  // The payload of kind T carried by this error or by any error it wraps.
  template <class T>
  const T* Find() const {
    for (const Error* e = this; e != nullptr; e = e->Cause())
      if (const T* p = std::any_cast<T>(&e->payload_)) return p;
    return nullptr;
  }

  // prefix + inner text; the inner error stays reachable as the cause.
  friend Error Wrap(std::string_view prefix, Error inner);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::any payload_;
};

inline Error Wrap(std::string_view prefix, Error inner) {
  Error outer(std::string(prefix) + inner.Text());
  outer.cause_ = std::make_shared<const Error>(std::move(inner));
  return outer;
}

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}

}  // namespace zel

// Early returns for the plain propagation of an error, unchanged, from a
// function that returns a Result of any type. For a prefix, use Wrap by hand.
//
// ZEL_TRY(expr): evaluates expr (a Result<T> of any T, or any std::expected)
// once; if it holds an error, the enclosing function returns that error. A
// value is discarded. Not for a lambda whose return type is deduced.
//
// ZEL_TRY_ASSIGN(decl, expr): evaluates expr (as for ZEL_TRY, with a value)
// once; if it holds an error, the enclosing function returns it; otherwise
// `decl` (e.g. `auto x` or `std::string x`) is declared in the enclosing
// scope and initialised by moving the value out (the emptied result stays
// beside it, under a name of its own). It expands to several statements, so
// it must stand as a statement of its own inside braces, at most once a line.
//
// Both are plain statements (no GNU statement expressions), so they build
// warning-free under -Wpedantic with every compiler zel is built with.
#define ZEL_TRY(...)                                                  \
  do {                                                                \
    if (auto zel_try_result_ = (__VA_ARGS__); !zel_try_result_)       \
      return ::std::unexpected(::std::move(zel_try_result_).error()); \
  } while (false)

#define ZEL_TRY_ASSIGN(decl, ...) \
  ZEL_TRY_ASSIGN_IMPL_(ZEL_TRY_NAME_(zel_try_result_, __LINE__), decl, __VA_ARGS__)

#define ZEL_TRY_NAME_(base, line) ZEL_TRY_NAME_JOIN_(base, line)
#define ZEL_TRY_NAME_JOIN_(base, line) base##line
#define ZEL_TRY_ASSIGN_IMPL_(tmp, decl, ...)                    \
  auto tmp = (__VA_ARGS__);                                     \
  if (!tmp) return ::std::unexpected(::std::move(tmp).error()); \
  decl = ::std::move(*tmp)
