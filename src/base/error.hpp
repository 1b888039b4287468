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
