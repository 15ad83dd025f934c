#include "Working/NeuralNets/ExactSums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "Working/NeuralNets/KohonenTraining.h"
#include "support/TestSupport.h"

namespace {

using testsupport::CorrectlyRoundedSum;

double Draw(TSeededDraws& draws, int kind) {
  const double unit = static_cast<double>(draws.Next() >> 11) * 0x1p-53;  // [0, 1)
  const double sign = draws.Below(2) ? -1.0 : 1.0;
  switch (kind) {
    case 0:  // decimals near 1
      return sign * std::round(unit * 1e6) / 1e5;
    case 1:  // any magnitude the training allows
      return sign * std::ldexp(0.5 + unit / 2, static_cast<int>(draws.Below(120)) - 77);
    case 2:  // subnormals and the smallest normals
      return sign * std::ldexp(unit, -1022 - static_cast<int>(draws.Below(40)));
    default:  // big values that cancel, and tiny ones beside them
      return draws.Below(2) ? sign * 1e13 * (1 + unit) : sign * 1e-17 * unit;
  }
}

// Sums of many kinds of values, added in different orders and in parts
// merged together, against the correctly rounded sum.
TEST(ExactSumsTest, EveryOrderAndSplitGivesTheCorrectlyRoundedSum) {
  TSeededDraws draws(77);
  for (int kind = 0; kind < 4; ++kind) {
    for (int count : {0, 1, 2, 7, 1000}) {
      std::vector<double> values(count);
      for (double& v : values) v = Draw(draws, kind);
      const double expected = CorrectlyRoundedSum(values);
      const std::string what = "kind " + std::to_string(kind) + ", " + std::to_string(count);

      TExactSums forward(2);
      for (double v : values) forward.Add(1, v);
      EXPECT_EQ(forward.Rounded(1), expected) << what;
      EXPECT_EQ(forward.Rounded(0), 0.0) << what;

      // Backwards, in three parts formed apart.
      TExactSums parts[3] = {TExactSums(2), TExactSums(2), TExactSums(2)};
      for (int i = count - 1; i >= 0; --i) parts[i % 3].Add(1, values[i]);
      parts[1].Merge(parts[2]);
      parts[0].Merge(parts[1]);
      EXPECT_EQ(parts[0].Rounded(1), expected) << what;
      // The same bits, not just an equal value (the sign of zero).
      EXPECT_EQ(std::signbit(parts[0].Rounded(1)), std::signbit(expected)) << what;
    }
  }
}

TEST(ExactSumsTest, CasesWhereAPlainSumRoundsWrongly) {
  struct Case {
    std::vector<double> values;
    double sum;
  };
  const std::vector<Case> cases = {
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      {{1e13, 1e-17, -1e13}, 1e-17},
      {{1.0, 0x1p-53, 0x1p-106}, 1.0 + 0x1p-52},  // just above half way: up
      {{1.0, 0x1p-53}, 1.0},                      // half way: to even
      {{1.0 + 0x1p-52, 0x1p-53}, 1.0 + 0x1p-51},  // half way: to even, up
      {{DBL_TRUE_MIN, DBL_TRUE_MIN, -DBL_MIN}, -DBL_MIN + 2 * DBL_TRUE_MIN},
      {{-2.5, 2.5}, 0.0},
      {{-0.0}, 0.0},
  };
  for (const Case& c : cases) {
    TExactSums sums(1);
    for (double v : c.values) sums.Add(0, v);
    EXPECT_EQ(sums.Rounded(0), c.sum) << c.values.size();
    EXPECT_EQ(CorrectlyRoundedSum(c.values), c.sum);
  }
}

// Rows added to sums formed apart in different windows, then joined.
TEST(ExactSumsTest, RowsAndWindowsJoinedApart) {
  TExactSums a(3);
  TExactSums b(3);
  const double row_a[3] = {0.5, 1e10, -3e-9};
  const double row_b[3] = {1e-300, -1e10, 3e-9};
  for (int i = 0; i < 1000; ++i) a.AddRow(0, row_a, 3);
  for (int i = 0; i < 1000; ++i) b.AddRow(0, row_b, 3);
  // The windows differ; widening one to the other's keeps its sums.
  EXPECT_NE(a.Low(), b.Low());
  TExactSums c = a;
  c.SetWindow(b.Low(), b.Digits());
  EXPECT_EQ(c.Rounded(0), 500.0);
  a.Merge(b);
  EXPECT_EQ(a.Rounded(0), 500.0);  // + 1000e-300, far below half a unit
  EXPECT_EQ(b.Rounded(0), CorrectlyRoundedSum(std::vector<double>(1000, 1e-300)));
  EXPECT_EQ(a.Rounded(1), 0.0);
  EXPECT_EQ(a.Rounded(2), 0.0);
  a.Clear();
  EXPECT_EQ(a.Rounded(0), 0.0);
}

}  // namespace
