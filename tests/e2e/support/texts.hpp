// Texts the end-to-end tests make and read: a text in another encoding, as a
// file of a Chinese Windows holds it, and the text a synthesis request sent.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace zel::test {

// `utf8` in `encoding` ("GB18030", "BIG5", "UTF-16BE" ...), converted by the
// system's iconv.
inline std::string Encoded(std::string_view utf8, const char* encoding) {
  iconv_t cd = ::iconv_open(encoding, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  std::string out(utf8.size() * 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* to = out.data();
  size_t inLeft = utf8.size(), toLeft = out.size();
  EXPECT_NE(::iconv(cd, &in, &inLeft, &to, &toLeft), static_cast<size_t>(-1)) << encoding;
  ::iconv_close(cd);
  out.resize(out.size() - toLeft);
  return out;
}

// The "text" of a synthesis request's JSON body, its "\n" escapes read back
// (the tests' texts hold no other escape).
inline std::string SentText(const std::string& body) {
  size_t start = body.find("\"text\":\"");
  if (start == std::string::npos) return "";
  start += 8;
  std::string text = body.substr(start, body.find('"', start) - start);
  for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
  return text;
}

}  // namespace zel::test
