// The early-return helpers: an error passes up unchanged (text, cause and
// payload), the expression runs once, and a value lands in the declaration;
// and a payload added to an error that keeps its own.
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zel {
namespace {

struct Marker {
  int code;
};

// An inner error with a payload and a cause, so that a propagation that
// rebuilt the error from its text alone would be caught.
Error richError() { return Wrap("外层：", Error::Of(Marker{7}, "内层")); }

Result<> failingStep(int& calls) {
  ++calls;
  return std::unexpected(richError());
}

Result<> passingStep(int& calls) {
  ++calls;
  return {};
}

Result<std::unique_ptr<int>> number(int& calls, bool fail) {
  ++calls;
  if (fail) return std::unexpected(richError());
  return std::make_unique<int>(41);
}

// Two steps through ZEL_TRY into a function of another result type; `reached`
// counts the statements after them that ran.
Result<std::string> twoSteps(bool firstFails, bool secondFails, int& calls, int& reached) {
  ZEL_TRY(firstFails ? failingStep(calls) : passingStep(calls));
  ++reached;
  ZEL_TRY(number(calls, secondFails));  // the value is discarded
  ++reached;
  return "done";
}

Result<int> assigned(bool fail, int& calls) {
  ZEL_TRY_ASSIGN(std::unique_ptr<int> n, number(calls, fail));
  ZEL_TRY_ASSIGN(auto again, number(calls, false));
  return *n + *again - 40;
}

void expectRich(const Error& e) {
  EXPECT_EQ(e.Text(), "外层：内层");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "内层");
  const Marker* m = e.Find<Marker>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->code, 7);
}

TEST(Try, ReturnsTheFirstErrorUnchangedAndStopsThere) {
  struct Case {
    const char* name;
    bool firstFails, secondFails;
    int wantCalls, wantReached;
    bool wantError;
  };
  const Case cases[] = {
      {"both pass", false, false, 2, 2, false},
      {"first fails", true, false, 1, 0, true},
      {"second fails", false, true, 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0, reached = 0;
    Result<std::string> got = twoSteps(c.firstFails, c.secondFails, calls, reached);
    EXPECT_EQ(calls, c.wantCalls);
    EXPECT_EQ(reached, c.wantReached);
    ASSERT_EQ(got.has_value(), !c.wantError);
    if (got)
      EXPECT_EQ(*got, "done");
    else
      expectRich(got.error());
  }
}

TEST(Try, AssignDeclaresTheMovedValueOrReturnsTheError) {
  int calls = 0;
  Result<int> ok = assigned(false, calls);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 42);
  EXPECT_EQ(calls, 2);

  calls = 0;
  Result<int> failed = assigned(true, calls);
  EXPECT_EQ(calls, 1);  // nothing after the failed step ran
  ASSERT_FALSE(failed.has_value());
  expectRich(failed.error());
}

TEST(ErrorOf, AddsAPayloadAndKeepsTheInnerErrorWhole) {
  struct Piece {
    int index;
  };
  Error tagged = Error::Of(Piece{3}, richError());
  EXPECT_EQ(tagged.Text(), "外层：内层");
  const Piece* piece = tagged.Find<Piece>();
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->index, 3);
  ASSERT_NE(tagged.Cause(), nullptr);
  expectRich(*tagged.Cause());  // text, cause and payload of the inner error, as they were
  Error wrapped = Wrap("再外：", tagged);  // both payloads found through a further wrap
  ASSERT_NE(wrapped.Find<Piece>(), nullptr);
  EXPECT_EQ(wrapped.Find<Piece>()->index, 3);
  ASSERT_NE(wrapped.Find<Marker>(), nullptr);
  EXPECT_EQ(wrapped.Find<Marker>()->code, 7);
}

}  // namespace
}  // namespace zel
