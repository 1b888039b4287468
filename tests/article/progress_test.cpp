// The progress line's fields against the terminal's width: whole fields
// dropped from the end, never a line that reaches the last column.
#include "article/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::article {
namespace {

TEST(FitFields, DropsFieldsRatherThanWrapping) {
  // "已完成 1/4 段" takes 13 columns, " · 5/20 字" 11 more, " · 用时 0:03" 13 more.
  const std::vector<std::string> fields = {"已完成 1/4 段", "5/20 字", "用时 0:03"};
  struct Case {
    const char* name;
    size_t columns;
    std::string want;
  } cases[] = {
      {"width unknown: everything", 0, "已完成 1/4 段 · 5/20 字 · 用时 0:03"},
      {"wide", 80, "已完成 1/4 段 · 5/20 字 · 用时 0:03"},
      {"one column to spare", 38, "已完成 1/4 段 · 5/20 字 · 用时 0:03"},
      {"exactly the width: the last field goes", 37, "已完成 1/4 段 · 5/20 字"},
      {"two fields", 25, "已完成 1/4 段 · 5/20 字"},
      {"one field", 24, "已完成 1/4 段"},
      {"the first alone", 14, "已完成 1/4 段"},
      {"not even the first", 13, ""},
      {"a tiny pane", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitFields(fields, c.columns), c.want);
  }
}

}  // namespace
}  // namespace zel::article
