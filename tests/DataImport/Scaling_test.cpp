/*
 * Tests how the import's scaling is derived, written and read back. TColumnStatistics collects a
 * column's values and derives an offset and factor for each TScaleMethod. ScalingText and
 * ParseScaling write and read a scaling file, and ParseScaling must refuse malformed text with a
 * one-line, line-numbered reason. The last test scales a value, rounds it the way a DataSet file
 * would, and unscales it, expecting the shortest text of the original. Each test builds its own
 * objects, so no state is shared.
 */
#include "Working/DataImport/Scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// For 1, 2, 3, 4: z gives the mean 2.5 and the sample standard deviation; range gives the minimum
// 1 and the span 4 - 1 = 3; none gives the identity pair 0 and 1.
TEST(ScalingTest, ParametersByHand) {
  TColumnStatistics column;
  for (double x : {1.0, 2.0, 3.0, 4.0}) column.Add(x);
  double offset = 0;
  double factor = 0;
  column.Parameters(TScaleMethod::kZ, &offset, &factor);
  EXPECT_EQ(offset, 2.5);
  // Squared deviations 2.25 + 0.25 + 0.25 + 2.25 = 5, over n - 1 = 3.
  EXPECT_DOUBLE_EQ(factor, std::sqrt(5.0 / 3.0));
  column.Parameters(TScaleMethod::kRange, &offset, &factor);
  EXPECT_EQ(offset, 1.0);
  EXPECT_EQ(factor, 3.0);
  column.Parameters(TScaleMethod::kNone, &offset, &factor);
  EXPECT_EQ(offset, 0.0);
  EXPECT_EQ(factor, 1.0);

  // A column of equal values has standard deviation 0. Scale must then give 0 for its value, where
  // (7 - 7) / 0 in plain floating point would be NaN.
  TColumnStatistics constant;
  constant.Add(7);
  constant.Add(7);
  constant.Parameters(TScaleMethod::kZ, &offset, &factor);
  EXPECT_EQ(factor, 0.0);
  TScaling scaling{TScaleMethod::kZ, {"c"}, {offset}, {factor}};
  EXPECT_EQ(scaling.Scale(0, 7), 0.0);
}

// This is an exact comparison, not a tolerance: 5.1 + 4.9 + 6.2 + 7.0 = 23.2, over 4 is 5.8, and
// the result must be the double nearest the literal 5.8.
TEST(ScalingTest, TheMeanIsRoundedOnce) {
  TColumnStatistics column;
  for (double x : {5.1, 4.9, 6.2, 7.0}) column.Add(x);
  EXPECT_EQ(column.Mean(), 5.8);
}

TEST(ScalingTest, FileRoundTrip) {
  const TScaling scaling{TScaleMethod::kZ,
                         {"Sepal.Length", "petal width", "caf\xC3\xA9", "50%", "#1 #2"},
                         {5.843333333333334, 0.1, -3e-300, 0, 1},
                         {0.8280661279778629, 1, 0, 2.5, 1}};
  const std::string text = ScalingText(scaling);
  // Names are percent-encoded: a space as %20, each UTF-8 byte of a non-ASCII letter (%C3%A9), '%'
  // itself as %25, and a leading '#' as %23 so the line cannot read as a comment. A later '#' is
  // left as it is. The numbers come out in their shortest round-trip form.
  EXPECT_EQ(text,
            "# Mapimport scaling: a value x is stored as (x - offset) / factor\n"
            "scale z\n"
            "columns 5\n"
            "Sepal.Length 5.843333333333334 0.8280661279778629\n"
            "petal%20width 0.1 1\n"
            "caf%C3%A9 -3e-300 0\n"
            "50%25 0 2.5\n"
            "%231%20#2 1 1\n");
  TScaling read;
  std::string failure;
  ASSERT_TRUE(ParseScaling(text, &read, &failure)) << failure;
  EXPECT_EQ(read.method, scaling.method);
  EXPECT_EQ(read.names, scaling.names);
  EXPECT_EQ(read.offsets, scaling.offsets);
  EXPECT_EQ(read.factors, scaling.factors);
}

TEST(ScalingTest, RefusesMalformedFiles) {
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {"", "line 0: \"scale none\", \"scale z\" or \"scale range\" expected"},
      {"scale log\n", "line 1: \"scale none\", \"scale z\" or \"scale range\" expected"},
      {"# c\nscale z\ncolumns x\n", "line 3: \"columns N\" expected, N from 0 to 65536"},
      {"scale z\ncolumns 1\na 1\n", "line 3: a column name, an offset and a factor expected"},
      {"scale z\ncolumns 1\na x 1\n", "line 3: the offset is not a finite number"},
      {"scale z\ncolumns 1\na 1 -1\n", "line 3: the factor is not a finite number of at least 0"},
      {"scale z\ncolumns 1\na 1 inf\n", "line 3: the factor is not a finite number of at least 0"},
      {"scale z\ncolumns 2\na 1 1\n", "line 3: 2 column lines announced, 1 found"},
      {"scale z\ncolumns 1\na 1 1\nb 1 1\n", "line 4: more column lines than the 1 announced"},
  };
  for (const auto& c : cases) {
    TScaling scaling;
    std::string failure;
    EXPECT_FALSE(ParseScaling(c.text, &scaling, &failure)) << c.text;
    EXPECT_EQ(failure, c.failure) << c.text;
  }
}

// The scaled value as a DataSet file holds it.
double AsWritten(double x) {
  // Fifteen significant digits cannot hold every double, so this can move the value by a few units
  // in the last place.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", x);
  return std::strtod(text, nullptr);
}

// For each method, unscaling the value rounded by AsWritten must still print the shortest text of
// the original. For example, 5.1 must give "5.1" and not a neighbour such as "5.0999999999999996".
TEST(ScalingTest, UnscalingGivesBackTheOriginalText) {
  TColumnStatistics column;
  const double values[] = {5.1, 4.9, 4.7, 7.9, 0.001, 123456.789, -2.25, 1e-7};
  for (double x : values) column.Add(x);
  for (TScaleMethod method : {TScaleMethod::kZ, TScaleMethod::kRange, TScaleMethod::kNone}) {
    TScaling scaling{method, {"x"}, {0}, {0}};
    column.Parameters(method, &scaling.offsets[0], &scaling.factors[0]);
    for (double x : values) {
      std::string text;
      AppendUnscaled(text, scaling, 0, AsWritten(scaling.Scale(0, x)));
      std::string shortest;
      AppendShortest(shortest, x);
      EXPECT_EQ(text, shortest) << ScaleMethodName(method);
    }
  }
}

}  // namespace
