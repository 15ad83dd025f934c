/*
 * Tests FileTools::strcasecmp, the copying rules of TException, and FatalAssert. strcasecmp must
 * return only -1, 0 or 1. TException copies deep-copy their texts, while the details structure
 * moves to the new copy. FatalAssert either writes one fixed line and aborts or does nothing.
 */
#include "Working/Exceptions/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/KQmessage/KQML.h"

namespace {

TEST(StrCaseCmp, ComparesWithoutRegardToCase) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Expected results are the sign only. "[" and "{" are not letters, so they are compared as they
  // are. "\xe4" ranks above "a", so that high byte is not ranked below ASCII.
  const Case cases[] = {
      {"DataSet", "DATASET", 0}, {"Data", "DataSet", -1}, {"DataSet", "Data", 1},
      {"ERROR", "Error", 0},     {"", "", 0},             {"", "a", -1},
      {"a", "B", -1},            {"[", "{", -1},          {"\xe4", "a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTools::strcasecmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(TException, CopiesOwnTheirTexts) {
  // The original is heap-allocated and deleted before the checks, so the copy's texts must be its
  // own.
  auto* original = new TException("Invalid Data Row", "Bad Parameter", "Data::GetLabels", nullptr);
  TException copy(*original);
  delete original;
  EXPECT_STREQ(copy.message, "Invalid Data Row");
  EXPECT_STREQ(copy.category, "Bad Parameter");
  EXPECT_STREQ(copy.origin, "Data::GetLabels");
  EXPECT_EQ(copy.details, nullptr);
}

TEST(TException, DetailsGoWithTheCopyThrownOn) {
  TKQstructure* details = MakeError("bad-header");
  // Throwing copies inner. The copy takes the details pointer and sets the source's to null, so
  // the structure belongs to one exception at a time.
  TException inner("m", "c", "o", details);
  try {
    throw inner;
  } catch (const TException& caught) {
    // The copy thrown holds the structure itself, not a copy of it.
    ASSERT_EQ(caught.details, details);
    EXPECT_EQ(caught.details->head, "error");
    EXPECT_EQ(caught.details->GetValue("type")->head, "bad-header");
    EXPECT_STREQ(caught.message, "m");
  }
  // The source gave the details up and kept its texts.
  EXPECT_EQ(inner.details, nullptr);
  EXPECT_STREQ(inner.message, "m");
}

TEST(TException, DefaultAndTwoTextForms) {
  TException empty;
  EXPECT_EQ(empty.message, nullptr);
  EXPECT_EQ(empty.category, nullptr);
  EXPECT_EQ(empty.origin, nullptr);
  EXPECT_EQ(empty.details, nullptr);
  // The two-text form fills only the message; category and origin stay null.
  TException two("only message", nullptr);
  EXPECT_STREQ(two.message, "only message");
  EXPECT_EQ(two.category, nullptr);
  EXPECT_EQ(two.origin, nullptr);
  TException assigned;
  assigned = two;
  EXPECT_STREQ(assigned.message, "only message");
  EXPECT_NE(assigned.message, two.message);
}

TEST(FatalAssertDeathTest, WritesTheFixedLineAndAborts) {
  // The anchored pattern requires exactly this one line, ending in a newline, on standard error.
  EXPECT_DEATH(FatalAssert(false, "PtrDatMap != 0", "apps/source/Kohonen/Label/Maptag.cpp", 33),
               "^Assertion failed: PtrDatMap != 0, file apps/source/Kohonen/Label/Maptag.cpp, line 33\n$");
}

TEST(FatalAssertDeathTest, AHoldingConditionWritesNothingAndGoesOn) {
  // An empty standard error and exit code 7 show that a true condition writes nothing and returns.
  EXPECT_EXIT(
      {
        FatalAssert(true, "never", "nowhere", 1);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
