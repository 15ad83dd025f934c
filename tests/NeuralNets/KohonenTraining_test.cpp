// The batch training rule, checked on small maps against hand-computed
// values, and its reproducibility across thread counts and item sources.
#include "Working/NeuralNets/KohonenTraining.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Working/NeuralNets/TKohonenNetwork.h"
#include "support/TestSupport.h"

namespace {

// Codebook access: cell i's weight from input j.
double& Weight(TKohonenNetwork& net, int cell, int input) {
  return *net.priv_conns_index[2][1]->GetWeightPtr(input, cell);
}

void SetCodebook(TKohonenNetwork& net, const std::vector<std::vector<double>>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j) Weight(net, int(i), int(j)) = rows[i][j];
  }
}

std::vector<double> Codebook(TKohonenNetwork& net) {
  std::vector<double> all;
  for (int i = 0; i < net.layers[2]->numNeurons; ++i) {
    for (int j = 0; j < net.layers[1]->numNeurons; ++j) all.push_back(Weight(net, i, j));
  }
  return all;
}

// Items delivered a few at a time, as a file read in small blocks would.
class TItemsInSmallBlocks : public TTrainingItems {
 public:
  TItemsInSmallBlocks(const std::vector<double>& values, int inputs, int block)
      : values_(values), inputs_(inputs), block_(block) {}
  int NumInputs() const override { return inputs_; }
  long long NumItems() const override { return long(values_.size()) / inputs_; }
  void Rewind() override {
    at_ = 0;
    ++passes;
  }
  const double* Next(int* count) override {
    const long left = NumItems() - at_;
    *count = int(std::min<long>(block_, left));
    if (*count == 0) return nullptr;
    copy_.assign(values_.begin() + at_ * inputs_, values_.begin() + (at_ + *count) * inputs_);
    at_ += *count;
    return copy_.data();
  }
  int passes = 0;

 private:
  const std::vector<double>& values_;
  int inputs_;
  int block_;
  long at_ = 0;
  std::vector<double> copy_;
};

// Items of 2 inputs in a few clusters, the same on every run.
std::vector<double> ClusteredItems(int count) {
  TSeededDraws draws(7);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    const double cx = (i % 5) * 3.0;
    const double cy = (i % 3) * 2.0;
    values.push_back(cx + double(draws.Below(1000)) / 1000.0);
    values.push_back(cy + double(draws.Below(1000)) / 1000.0);
  }
  return values;
}

TEST(KohonenTrainingTest, RadiusNearZeroGivesTheMeansOfEachCellsItems) {
  // 1x2 map, one input: items 0 and 1 fall on cell 0, 10 and 12 on cell 1.
  const int sizes[] = {1, 2};
  TKohonenNetwork line(1, 2, sizes);
  SetCodebook(line, {{0.0}, {10.0}});
  const std::vector<double> values = {0.0, 1.0, 10.0, 12.0};
  TItemsInMemory items(values.data(), 4, 1);
  // Squared distances before the update: 0, 1, 0, 4.
  EXPECT_DOUBLE_EQ(BatchEpoch(line, items, 1e-3, 1), 5.0 / 4.0);
  EXPECT_EQ(Codebook(line), (std::vector<double>{0.5, 11.0}));

  // 2x2 map, two inputs: cell 3 receives no item and keeps its vector.
  const int square[] = {2, 2};
  TKohonenNetwork grid(2, 2, square);
  SetCodebook(grid, {{0, 0}, {0, 10}, {10, 0}, {10, 10}});
  const std::vector<double> points = {1, 1, -1, 3, 0, 9, 0, 12, 11, 1};
  TItemsInMemory grid_items(points.data(), 5, 2);
  BatchEpoch(grid, grid_items, 1e-3, 1);
  EXPECT_EQ(Codebook(grid), (std::vector<double>{0, 2, 0, 10.5, 11, 1, 10, 10}));
}

// Radii too small for their square (1e-200, 1e-320, the smallest double)
// weigh a cell's own items 1 and every other cell's 0, as radius 0 does: the
// same map, bit for bit, as radius 0, on a line and a square.
TEST(KohonenTrainingTest, RadiiBelowTheReachOfANeighbourGiveTheMeansOfEachCell) {
  const std::vector<double> values = ClusteredItems(200);
  for (const std::vector<int>& grid : std::vector<std::vector<int>>{{7}, {4, 5}, {3, 2, 4}}) {
    std::vector<double> expected;
    for (const double radius : {0.0, 1e-200, 1e-320, 5e-324, 1e-3, 0.02}) {
      TKohonenNetwork net(2, int(grid.size()), grid.data());
      TItemsInMemory items(values.data(), 200, 2);
      InitializeRandom(net, items, 3);
      BatchEpoch(net, items, radius, 2);
      const std::vector<double> got = Codebook(net);
      if (expected.empty()) {
        expected = got;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)))
          << "radius " << radius << " on " << grid.size() << " dimensions";
    }
  }
  EXPECT_EQ(NeighbourhoodWeight(0, 1e-200), 1.0);
  EXPECT_EQ(NeighbourhoodWeight(0, 5e-324), 1.0);
  EXPECT_EQ(NeighbourhoodWeight(1, 1e-200), 0.0);
  EXPECT_EQ(NeighbourhoodWeight(1, 5e-324), 0.0);
  EXPECT_EQ(NeighbourhoodWeight(1e-300, 1e-200), 0.0);
}

// The neighbourhood sums the plain way: for every line of cells along a
// dimension, every output cell adds the weighted values of every cell of
// the line in ascending order, skipping weights of 0 (as they were formed
// before the sums learned to skip what adds nothing).
void ReferenceSmooth(std::vector<double>& sums, int width, const std::vector<int>& grid,
                     double radius) {
  std::size_t stride = 1;
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    const int side = grid[k];
    std::vector<double> weight(side);
    for (int d = 0; d < side; ++d) weight[d] = NeighbourhoodWeight(double(d) * d, radius);
    const std::size_t block = stride * side;
    const std::size_t cells = sums.size() / width;
    std::vector<double> line(static_cast<std::size_t>(side) * width);
    for (std::size_t outer = 0; outer < cells; outer += block) {
      for (std::size_t inner = 0; inner < stride; ++inner) {
        const std::size_t base = outer + inner;
        std::fill(line.begin(), line.end(), 0.0);
        for (int c = 0; c < side; ++c) {
          double* out = line.data() + static_cast<std::size_t>(c) * width;
          for (int from = 0; from < side; ++from) {
            const double w = weight[std::abs(c - from)];
            if (w == 0.0) continue;
            const double* in = sums.data() + (base + from * stride) * width;
            for (int j = 0; j < width; ++j) out[j] += w * in[j];
          }
        }
        for (int c = 0; c < side; ++c) {
          std::copy(line.begin() + c * width, line.begin() + (c + 1) * width,
                    sums.begin() + (base + c * stride) * width);
        }
      }
    }
    stride = block;
  }
}

// The sums that skip what adds nothing are the plain sums to the bit: on
// lines, squares and cubes; at radii whose Gaussian reaches every cell, a
// few cells, or none but the cell itself; for rows of any width (vector
// tiles and their remainders); with most cells empty, as after an epoch
// with few items, and values so small that their products vanish; on one
// thread and several.
TEST(KohonenTrainingTest, NeighbourhoodSumsEqualThePlainSumsBitForBit) {
  struct TCase {
    std::vector<int> grid;
    int width;
    double empty_share;  // cells left all 0
  };
  const TCase cases[] = {
      {{200}, 3, 0.8},      {{37}, 17, 0.0},     {{12, 9}, 5, 0.5},     {{30, 20}, 17, 0.9},
      {{5, 4, 6}, 4, 0.3},  {{3, 3, 3}, 1, 0.5}, {{9, 2, 7}, 33, 0.6},  {{1, 50}, 16, 0.5},
      {{64, 64}, 17, 0.95}, {{3000}, 21, 0.97},  {{6, 7, 8, 3}, 2, 0.7}, {{40, 1}, 9, 0.2},
  };
  const double radii[] = {0, 1e-200, 0.02, 0.3, 0.5, 1, 3, 7.5, 20, 1e9};
  for (const TCase& c : cases) {
    long long cells = 1;
    for (int side : c.grid) cells *= side;
    TSeededDraws draws(static_cast<std::uint64_t>(cells) * 31 + c.width);
    std::vector<double> sums(static_cast<std::size_t>(cells) * c.width, 0.0);
    for (long long cell = 0; cell < cells; ++cell) {
      if (double(draws.Below(1000)) < 1000 * c.empty_share) continue;
      const double scale = draws.Below(7) == 0 ? 1e-305 : 1.0;
      for (int j = 0; j < c.width; ++j) {
        sums[cell * c.width + j] = scale * (double(draws.Below(20001)) / 1000.0 - 10.0);
      }
    }
    for (const double radius : radii) {
      std::vector<double> expected = sums;
      ReferenceSmooth(expected, c.width, c.grid, radius);
      for (const int threads : {1, 3}) {
        std::vector<double> got = sums;
        SmoothOverGrid(got, c.width, c.grid, radius, threads);
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)))
            << "grid of " << c.grid.size() << " dimensions, " << cells << " cells, width "
            << c.width << ", radius " << radius << ", threads " << threads;
      }
    }
  }
}

TEST(KohonenTrainingTest, GaussianWeightsByHand) {
  EXPECT_DOUBLE_EQ(NeighbourhoodWeight(0, 2), 1.0);
  EXPECT_DOUBLE_EQ(NeighbourhoodWeight(2, 1), std::exp(-1.0));
  EXPECT_DOUBLE_EQ(NeighbourhoodWeight(8, 2), std::exp(-1.0));
  EXPECT_EQ(NeighbourhoodWeight(0, 0), 1.0);
  EXPECT_EQ(NeighbourhoodWeight(1, 0), 0.0);
  // A radius whose square is too small for a double acts as 0.
  EXPECT_EQ(NeighbourhoodWeight(0, 1e-200), 1.0);
  EXPECT_EQ(NeighbourhoodWeight(1, 1e-200), 0.0);

  // 1x2 map, radius 1: item 0 on cell 0, item 10 on cell 1; each cell takes
  // the other's item with weight exp(-1/2).
  const int sizes[] = {1, 2};
  TKohonenNetwork line(1, 2, sizes);
  SetCodebook(line, {{0.0}, {10.0}});
  const std::vector<double> values = {0.0, 10.0};
  TItemsInMemory items(values.data(), 2, 1);
  BatchEpoch(line, items, 1.0, 1);
  const double h = std::exp(-0.5);
  EXPECT_NEAR(Weight(line, 0, 0), 10 * h / (1 + h), 1e-15);
  EXPECT_NEAR(Weight(line, 1, 0), 10 / (1 + h), 1e-14);
  EXPECT_NEAR(Weight(line, 0, 0), 3.775406687981454, 1e-14);

  // 1x5 map, radius 2: item 0 on cell 0, item 4 on cell 4. Cell c takes
  // them with exp(-c^2 / 8) and exp(-(4 - c)^2 / 8), so it moves to
  // 4 / (1 + exp(2 - c)). Sides of 1 and 2 cannot tell d from d^2; this
  // one can.
  const int five[] = {1, 5};
  TKohonenNetwork longer(1, 2, five);
  SetCodebook(longer, {{0.0}, {1.0}, {2.0}, {3.0}, {4.0}});
  const std::vector<double> ends = {0.0, 4.0};
  TItemsInMemory end_items(ends.data(), 2, 1);
  BatchEpoch(longer, end_items, 2.0, 1);
  for (int c = 0; c < 5; ++c) {
    EXPECT_NEAR(Weight(longer, c, 0), 4 / (1 + std::exp(2.0 - c)), 1e-14) << c;
  }
}

TEST(KohonenTrainingTest, NeighbourhoodSpansEveryGridDimension) {
  // Items only on the two opposite corners of a 2x2 and a 2x2x2 map, radius
  // 1: a corner takes the far corner's item with exp(-d^2 / 2), d^2 being 2
  // or 3; a cell halfway takes both alike.
  const double a = 1.0, b = 5.0;
  {
    const int sizes[] = {2, 2};
    TKohonenNetwork net(1, 2, sizes);
    SetCodebook(net, {{1}, {3}, {3}, {5}});
    const std::vector<double> values = {a, b};
    TItemsInMemory items(values.data(), 2, 1);
    BatchEpoch(net, items, 1.0, 1);
    const double far = std::exp(-1.0);
    EXPECT_NEAR(Weight(net, 0, 0), (a + far * b) / (1 + far), 1e-14);
    EXPECT_NEAR(Weight(net, 1, 0), (a + b) / 2, 1e-14);
    EXPECT_NEAR(Weight(net, 2, 0), (a + b) / 2, 1e-14);
    EXPECT_NEAR(Weight(net, 3, 0), (far * a + b) / (1 + far), 1e-14);
  }
  {
    const int sizes[] = {2, 2, 2};
    TKohonenNetwork cube(1, 3, sizes);
    SetCodebook(cube, {{1}, {3}, {3}, {3}, {3}, {3}, {3}, {5}});
    const std::vector<double> values = {a, b};
    TItemsInMemory items(values.data(), 2, 1);
    BatchEpoch(cube, items, 1.0, 1);
    const double far = std::exp(-1.5);
    const double near = std::exp(-0.5), middle = std::exp(-1.0);
    EXPECT_NEAR(Weight(cube, 0, 0), (a + far * b) / (1 + far), 1e-14);
    EXPECT_NEAR(Weight(cube, 7, 0), (far * a + b) / (1 + far), 1e-14);
    // Cell (0,0,1): one step from a, two from b.
    EXPECT_NEAR(Weight(cube, 1, 0), (near * a + middle * b) / (near + middle), 1e-14);
    // Cell (1,1,0): two steps from a, one from b.
    EXPECT_NEAR(Weight(cube, 6, 0), (middle * a + near * b) / (near + middle), 1e-14);
  }
  {
    // 3x3 map, radius 1, item 0 on cell (0,0) and item 1 on cell (2,2):
    // cell (i,j) takes them with exp(-(i^2 + j^2) / 2) and
    // exp(-((2-i)^2 + (2-j)^2) / 2), so it moves to 1 / (1 + exp(4 - 2i - 2j)).
    const int sizes[] = {3, 3};
    TKohonenNetwork square(1, 2, sizes);
    std::vector<std::vector<double>> start;
    for (int cell = 0; cell < 9; ++cell) start.push_back({(cell / 3 + cell % 3) / 4.0});
    SetCodebook(square, start);
    const std::vector<double> values = {0.0, 1.0};
    TItemsInMemory items(values.data(), 2, 1);
    BatchEpoch(square, items, 1.0, 1);
    for (int cell = 0; cell < 9; ++cell) {
      const int i = cell / 3, j = cell % 3;
      EXPECT_NEAR(Weight(square, cell, 0), 1 / (1 + std::exp(4.0 - 2 * i - 2 * j)), 1e-15) << cell;
    }
  }
}

TEST(KohonenTrainingTest, RadiusGoesLinearlyFromStartToEnd) {
  EXPECT_EQ(EpochRadius(5, 1, 0, 5), 5.0);
  EXPECT_EQ(EpochRadius(5, 1, 2, 5), 3.0);
  EXPECT_EQ(EpochRadius(5, 1, 4, 5), 1.0);
  EXPECT_EQ(EpochRadius(5, 1, 0, 1), 5.0);
  // The ends exactly, also where start + (end - start) misses end.
  EXPECT_EQ(EpochRadius(3, 0.1, 0, 10), 3.0);
  EXPECT_EQ(EpochRadius(3, 0.1, 9, 10), 0.1);
  EXPECT_EQ(EpochRadius(3, 0.1, 1, 2), 0.1);
}

TEST(KohonenTrainingTest, StatisticsAndLinearInitialisation) {
  // Items on the line through (1, 2): mean 0, one direction (1, 2)/sqrt(5)
  // with sample variance (5 + 0 + 5) / 2 = 5.
  const std::vector<double> values = {-1, -2, 0, 0, 1, 2};
  TItemsInMemory items(values.data(), 3, 2);
  const TItemStatistics stats = ComputeItemStatistics(items, 2);
  EXPECT_EQ(stats.items, 3);
  EXPECT_NEAR(stats.mean[0], 0, 1e-15);
  EXPECT_NEAR(stats.mean[1], 0, 1e-15);
  ASSERT_EQ(stats.directions.size(), 2u);
  EXPECT_NEAR(stats.directions[0][0], 1 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(stats.directions[0][1], 2 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(stats.deviations[0], std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(stats.deviations[1], 0, 1e-6);

  // Items on the line through (1, -1): the two components of the direction
  // are equally large, and the first of them is the one made positive.
  const std::vector<double> falling = {-1, 1, 0, 0, 1, -1};
  TItemsInMemory falling_items(falling.data(), 3, 2);
  const TItemStatistics tied = ComputeItemStatistics(falling_items, 1);
  ASSERT_EQ(tied.directions.size(), 1u);
  EXPECT_NEAR(tied.directions[0][0], 1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(tied.directions[0][1], -1 / std::sqrt(2.0), 1e-12);

  // Linear starts, codebooks by hand. A long side lies along the line, one
  // deviation each way, in the direction's sign; of equal sides the first
  // takes the leading direction.
  const struct {
    const char* what;
    std::vector<double> values;  // items of two inputs
    std::vector<int> sizes;
    std::vector<double> codebook;
  } cases[] = {
      {"1x3 along (1, 2)", values, {1, 3}, {-1, -2, 0, 0, 1, 2}},
      {"1x3 along (1, -1), not mirrored", falling, {1, 3}, {-1, 1, 0, 0, 1, -1}},
      // Deviation sqrt(8/3) along (1, 0), sqrt(2/3) along (0, 1).
      {"2x2 on a cross, the first side along (1, 0)",
       {-2, 0, 2, 0, 0, -1, 0, 1},
       {2, 2},
       {-std::sqrt(8.0 / 3), -std::sqrt(2.0 / 3), -std::sqrt(8.0 / 3), std::sqrt(2.0 / 3),
        std::sqrt(8.0 / 3), -std::sqrt(2.0 / 3), std::sqrt(8.0 / 3), std::sqrt(2.0 / 3)}},
  };
  for (const auto& c : cases) {
    TItemsInMemory case_items(c.values.data(), long(c.values.size()) / 2, 2);
    TKohonenNetwork net(2, int(c.sizes.size()), c.sizes.data());
    InitializeLinear(net, ComputeItemStatistics(case_items, 2));
    const std::vector<double> got = Codebook(net);
    ASSERT_EQ(got.size(), c.codebook.size()) << c.what;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k], c.codebook[k], 1e-9) << c.what << ", value " << k;
    }
  }
}

// The leading directions of items the plain way: the covariance formed
// about the mean, then power iteration with deflation, run to the limit.
void ReferenceDirections(const std::vector<double>& values, int inputs, int count,
                         std::vector<std::vector<double>>* directions,
                         std::vector<double>* deviations) {
  const std::size_t items = values.size() / inputs;
  std::vector<double> mean(inputs, 0.0);
  for (std::size_t r = 0; r < items; ++r) {
    for (int j = 0; j < inputs; ++j) mean[j] += values[r * inputs + j] / double(items);
  }
  std::vector<double> c(std::size_t(inputs) * inputs, 0.0);
  for (std::size_t r = 0; r < items; ++r) {
    for (int a = 0; a < inputs; ++a) {
      for (int b = 0; b < inputs; ++b) {
        c[a * inputs + b] += (values[r * inputs + a] - mean[a]) *
                             (values[r * inputs + b] - mean[b]) / double(items > 1 ? items - 1 : 1);
      }
    }
  }
  for (int k = 0; k < count; ++k) {
    std::vector<double> v(inputs, 1.0), next(inputs);
    double value = 0;
    for (int iteration = 0; iteration < 5000; ++iteration) {
      for (int a = 0; a < inputs; ++a) {
        next[a] = 0;
        for (int b = 0; b < inputs; ++b) next[a] += c[a * inputs + b] * v[b];
      }
      for (const std::vector<double>& u : *directions) {
        double dot = 0;
        for (int j = 0; j < inputs; ++j) dot += next[j] * u[j];
        for (int j = 0; j < inputs; ++j) next[j] -= dot * u[j];
      }
      value = 0;
      for (double x : next) value += x * x;
      value = std::sqrt(value);
      // No spread left (rounding noise): the direction does not matter.
      if (value == 0 || (k > 0 && value < 1e-12 * (*deviations)[0] * (*deviations)[0])) break;
      double change = 0;
      for (int j = 0; j < inputs; ++j) {
        change = std::max(change, std::fabs(next[j] / value - v[j]));
        v[j] = next[j] / value;
      }
      if (change < 1e-13) break;
    }
    directions->push_back(v);
    deviations->push_back(std::sqrt(value));
  }
}

// Beyond 64 inputs the covariance is not formed; the block iteration finds
// the same directions and deviations as the covariance does: for items of
// full rank with a falling spectrum (more dimensions than the block), and
// for fewer items than inputs (two passes). The same bits however the
// items arrive.
TEST(KohonenTrainingTest, LeadingDirectionsOfManyInputsWithoutTheCovariance) {
  struct TCase {
    int items, inputs, count;
    int passes;  // expected passes over the items; 0: not checked
  };
  const TCase cases[] = {{400, 90, 2, 0}, {300, 120, 3, 0}, {10, 500, 2, 2}, {2, 2000, 2, 2},
                         {1, 100, 2, 2}};
  for (const TCase& c : cases) {
    TSeededDraws draws(c.items * 7 + c.inputs);
    std::vector<double> values(std::size_t(c.items) * c.inputs);
    for (int r = 0; r < c.items; ++r) {
      for (int j = 0; j < c.inputs; ++j) {
        // Spread falling with the input, and a shared part along a tilted
        // direction, so that no direction is an axis.
        const double g = double(draws.Below(20001)) / 10000.0 - 1.0;
        values[r * c.inputs + j] = 5.0 + g * 8.0 / (1.0 + j) + (j % 3) * 0.1 * r;
      }
    }
    TItemsInMemory memory(values.data(), c.items, c.inputs);
    const TItemStatistics stats = ComputeItemStatistics(memory, c.count);
    TItemsInSmallBlocks blocks(values, c.inputs, 7);
    const TItemStatistics again = ComputeItemStatistics(blocks, c.count);
    if (c.passes > 0) {
      EXPECT_EQ(blocks.passes, c.passes) << c.items << " x " << c.inputs;
    }
    EXPECT_EQ(again.directions, stats.directions);
    EXPECT_EQ(again.deviations, stats.deviations);

    std::vector<std::vector<double>> directions;
    std::vector<double> deviations;
    ReferenceDirections(values, c.inputs, c.count, &directions, &deviations);
    ASSERT_EQ(stats.directions.size(), std::size_t(c.count));
    for (int k = 0; k < c.count; ++k) {
      SCOPED_TRACE(std::to_string(c.items) + " x " + std::to_string(c.inputs) + ", direction " +
                   std::to_string(k));
      // Where the items have no spread, the reference finds rounding noise.
      EXPECT_NEAR(stats.deviations[k], deviations[k], 1e-6 * deviations[0] + 1e-300);
      if (!(deviations[k] > 1e-6 * deviations[0])) continue;  // no spread: any direction
      EXPECT_NEAR(stats.deviations[k], deviations[k], 1e-9 * deviations[0]);
      double dot = 0, norm = 0;
      for (int j = 0; j < c.inputs; ++j) {
        dot += stats.directions[k][j] * directions[k][j];
        norm += stats.directions[k][j] * stats.directions[k][j];
      }
      EXPECT_NEAR(norm, 1.0, 1e-12);
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9);
    }
  }
}

TEST(KohonenTrainingTest, DefaultGridFollowsItemCountAndSpread) {
  TItemStatistics stats;
  stats.items = 100;  // about 50 cells
  stats.deviations = {2.0, 1.0};
  EXPECT_EQ(DefaultGridSizes(stats), (std::vector<int>{10, 5}));
  stats.deviations = {1.0, 1.0};
  EXPECT_EQ(DefaultGridSizes(stats), (std::vector<int>{7, 7}));
  stats.items = 100000;
  EXPECT_EQ(DefaultGridSizes(stats), (std::vector<int>{40, 40}));
  stats.items = 1;  // 5 cells: sides 2 and 3, the longer first
  EXPECT_EQ(DefaultGridSizes(stats), (std::vector<int>{3, 2}));
  stats.deviations = {0.0, 0.0};  // no spread at all
  EXPECT_EQ(DefaultGridSizes(stats), (std::vector<int>{3, 2}));
  stats.items = 100000;
  stats.deviations = {1.0};  // one input: a single column
  EXPECT_EQ(DefaultGridSizes(stats), (std::vector<int>{1581, 1}));
}

TEST(KohonenTrainingTest, RandomInitialisationCopiesDistinctItemsBySeed) {
  std::vector<double> values;
  for (int i = 0; i < 50; ++i) values.push_back(i);
  TItemsInMemory items(values.data(), 50, 1);
  const int sizes[] = {4, 5};
  TKohonenNetwork first(1, 2, sizes), again(1, 2, sizes), other(1, 2, sizes);
  InitializeRandom(first, items, 42);
  InitializeRandom(again, items, 42);
  InitializeRandom(other, items, 43);
  const std::vector<double> cells = Codebook(first);
  EXPECT_EQ(cells, Codebook(again));
  EXPECT_NE(cells, Codebook(other));
  EXPECT_EQ(std::set<double>(cells.begin(), cells.end()).size(), cells.size());
  for (double v : cells) EXPECT_TRUE(v >= 0 && v < 50 && v == std::floor(v)) << v;

  // As many items as cells: every item is copied once.
  TKohonenNetwork exact(1, 2, sizes);
  TItemsInMemory twenty(values.data(), 20, 1);
  for (std::uint64_t seed : {1, 2, 3}) {
    InitializeRandom(exact, twenty, seed);
    std::vector<double> copied = Codebook(exact);
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, std::vector<double>(values.begin(), values.begin() + 20)) << seed;
  }

  // More cells than items: every cell still copies an item.
  const int big[] = {10, 10};
  TKohonenNetwork crowded(1, 2, big);
  InitializeRandom(crowded, items, 1);
  for (double v : Codebook(crowded)) EXPECT_TRUE(v >= 0 && v < 50 && v == std::floor(v)) << v;
}

TEST(KohonenTrainingTest, SeededDrawsAreFixed) {
  // splitmix64's published first output for seed 0.
  TSeededDraws draws(0);
  EXPECT_EQ(draws.Next(), 0xe220a8397b1dcdafULL);
  TSeededDraws bounded(5);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(bounded.Below(7), 7u);
}

TEST(KohonenTrainingTest, QualityOfAMapByHand) {
  // Cells at 0, 10 and 1 along a 1x3 grid. Item 0.2: nearest cell 0, next
  // cell 2 (not a grid neighbour). Item 10: nearest cell 1, next cell 2
  // (a neighbour).
  const int sizes[] = {1, 3};
  TKohonenNetwork net(1, 2, sizes);
  SetCodebook(net, {{0}, {10}, {1}});
  const std::vector<double> values = {0.2, 10.0};
  TItemsInMemory items(values.data(), 2, 1);
  const TMapQuality quality = MeasureMap(net, items, 1);
  EXPECT_DOUBLE_EQ(quality.quantization_error, (0.2 * 0.2) / 2);
  EXPECT_DOUBLE_EQ(quality.topographic_error, 0.5);

  // On a 3x8 grid, cells 8 = (1,0) and 16 = (2,0) tie for second nearest to
  // an item at 0.1, next to cell 0 = (0,0); all three are searched in the
  // same lane. The lower, cell 8, counts: a grid neighbour of cell 0.
  const int rows[] = {3, 8};
  TKohonenNetwork tie(1, 2, rows);
  std::vector<std::vector<double>> cells(24, std::vector<double>{100.0});
  cells[0] = {0.0};
  cells[8] = {2.0};
  cells[16] = {2.0};
  SetCodebook(tie, cells);
  const std::vector<double> item = {0.1};
  TItemsInMemory lone(item.data(), 1, 1);
  EXPECT_DOUBLE_EQ(MeasureMap(tie, lone, 1).topographic_error, 0.0);
  cells[8] = {100.0};  // now only cell 16: not a neighbour
  SetCodebook(tie, cells);
  EXPECT_DOUBLE_EQ(MeasureMap(tie, lone, 1).topographic_error, 1.0);

  // Diagonal cells are not neighbours; cells one step apart in one
  // dimension are.
  const int square[] = {2, 2};
  TKohonenNetwork grid(1, 2, square);
  SetCodebook(grid, {{0}, {5}, {5}, {1}});
  const std::vector<double> near_zero = {0.1};
  TItemsInMemory one(near_zero.data(), 1, 1);
  EXPECT_DOUBLE_EQ(MeasureMap(grid, one, 1).topographic_error, 1.0);
  SetCodebook(grid, {{0}, {1}, {5}, {5}});
  EXPECT_DOUBLE_EQ(MeasureMap(grid, one, 1).topographic_error, 0.0);

  // A map of one cell has no second nearest cell: no topographic error.
  const int single[] = {1, 1};
  TKohonenNetwork lone_cell(1, 2, single);
  SetCodebook(lone_cell, {{2}});
  const std::vector<double> two = {0.0, 5.0};
  TItemsInMemory two_items(two.data(), 2, 1);
  const TMapQuality alone = MeasureMap(lone_cell, two_items, 1);
  EXPECT_EQ(alone.quantization_error, (4 + 9) / 2.0);
  EXPECT_EQ(alone.topographic_error, 0.0);
}

TEST(KohonenTrainingTest, QualityEqualsThePlainSearch) {
  // 37 cells (not a whole number of search blocks) on a 37x1 grid with
  // repeated codebook vectors (ties), 203 items (not a whole number of item
  // groups): the blocked search must agree with the plain loop, ties going
  // to the lower cell for the nearest and the next for the second.
  const int inputs = 5, cells = 37, count = 203;
  TSeededDraws draws(5);
  const int sizes[] = {cells, 1};
  TKohonenNetwork net(inputs, 2, sizes);
  std::vector<std::vector<double>> book(cells, std::vector<double>(inputs));
  for (int i = 0; i < cells; ++i) {
    // Repeats of the cell before and of the cell 8 before.
    for (int j = 0; j < inputs; ++j) {
      book[i][j] = i % 9 == 4    ? book[i - 1][j]
                   : i % 7 == 3 && i >= 8 ? book[i - 8][j]
                                          : double(draws.Below(50));
    }
  }
  SetCodebook(net, book);
  std::vector<double> values;
  for (int r = 0; r < count; ++r) {
    for (int j = 0; j < inputs; ++j) values.push_back(double(draws.Below(60)) - 5);
  }
  // The topographic error with ties, from all the distances: with several
  // cells at the smallest distance, an error when no two of them are
  // neighbours; with one, when no cell at the second-smallest distance is
  // its neighbour. ignoring_ties counts as if the first two cells found
  // were the only ones, to show that the ties matter here.
  double sum = 0;
  long apart = 0, ignoring_ties = 0;
  for (int r = 0; r < count; ++r) {
    std::vector<double> d(cells, 0.0);
    for (int i = 0; i < cells; ++i) {
      for (int j = 0; j < inputs; ++j) {
        const double diff = values[r * inputs + j] - book[i][j];
        d[i] += diff * diff;
      }
    }
    const double d1 = *std::min_element(d.begin(), d.end());
    std::vector<int> at_d1, at_d2;
    for (int i = 0; i < cells; ++i) {
      if (d[i] == d1) at_d1.push_back(i);
    }
    bool error = true;
    if (at_d1.size() > 1) {
      for (int a : at_d1) {
        for (int b : at_d1) error = error && std::abs(a - b) != 1;
      }
    } else {
      double d2 = 1e300;
      for (int i = 0; i < cells; ++i) {
        if (i != at_d1[0]) d2 = std::min(d2, d[i]);
      }
      for (int i = 0; i < cells; ++i) {
        if (i != at_d1[0] && d[i] == d2) at_d2.push_back(i);
      }
      for (int b : at_d2) error = error && std::abs(at_d1[0] - b) != 1;
    }
    const int second = at_d1.size() > 1 ? at_d1[1] : at_d2[0];
    sum += d1;
    apart += error;
    ignoring_ties += std::abs(at_d1[0] - second) != 1;
  }
  TItemsInMemory items(values.data(), count, inputs);
  for (int threads : {1, 2}) {
    const TMapQuality quality = MeasureMap(net, items, threads);
    EXPECT_EQ(quality.quantization_error, sum / count);
    EXPECT_EQ(quality.topographic_error, double(apart) / count);
  }
  EXPECT_GT(apart, 0);
  EXPECT_LT(apart, ignoring_ties);
}

TEST(KohonenTrainingTest, TopographicErrorWithTies) {
  // Cells along a grid of one dimension, items at 0. A tie for the nearest
  // cell lets any of the tied cells be the nearest and another the second;
  // a tie for the second lets any of those be the second.
  const struct {
    std::vector<double> cells;
    double error;
  } cases[] = {
      {{0, 9, 1}, 1},         // one nearest (0), one second (2): apart
      {{-1, 9, 5, 0, 1}, 0},  // nearest 3, second 0 or its neighbour 4
      {{-1, 9, 5, 0, 7}, 1},  // nearest 3, second only 0
      {{0, 5, 0}, 1},         // nearest 0 and 2, not neighbours
      {{0, 5, 0, 0}, 0},      // nearest 0, 2 and 3: 2 and 3 are neighbours
      {{0, 0}, 0},
  };
  for (const auto& c : cases) {
    const int sizes[] = {static_cast<int>(c.cells.size())};
    TKohonenNetwork net(1, 1, sizes);
    std::vector<std::vector<double>> rows;
    for (double v : c.cells) rows.push_back({v});
    SetCodebook(net, rows);
    const std::vector<double> zero = {0.0, 0.0};
    TItemsInMemory items(zero.data(), 2, 1);
    EXPECT_EQ(MeasureMap(net, items, 1).topographic_error, c.error) << ::testing::PrintToString(c.cells);
  }

  // 50 identical items trained as Maptrain trains them: the cells end up
  // equal but for their last bits, and the item lies on them all.
  std::vector<double> same;
  for (int i = 0; i < 50; ++i) same.insert(same.end(), {0.5, 0.7});
  for (bool linear : {true, false}) {
    TItemsInMemory items(same.data(), 50, 2);
    const TItemStatistics statistics = ComputeItemStatistics(items, 2);
    const std::vector<int> grid = DefaultGridSizes(statistics);
    TKohonenNetwork net(2, static_cast<int>(grid.size()), grid.data());
    if (linear) {
      InitializeLinear(net, statistics);
    } else {
      InitializeRandom(net, items, 1);
    }
    TTrainingSchedule schedule;
    schedule.radius_start = *std::max_element(grid.begin(), grid.end()) / 2.0;
    TrainBatch(net, items, schedule);
    const TMapQuality quality = MeasureMap(net, items, 2);
    EXPECT_EQ(quality.quantization_error, 0.0);
    EXPECT_EQ(quality.topographic_error, 0.0) << (linear ? "linear" : "random");
  }
}

// MeasureMap by brute force on a grid of any dimensions: every cell's
// distance summed component by component; an item is a topographic error
// when, with several cells at the smallest distance, no two of them are
// grid neighbours, or, with one, no cell at the second-smallest distance
// is its neighbour.
TMapQuality PlainQuality(const std::vector<double>& book, const std::vector<int>& grid, int inputs,
                         const std::vector<double>& values) {
  const int cells = int(book.size()) / inputs;
  auto neighbours = [&](int a, int b) {
    int steps = 0;
    for (int k = int(grid.size()) - 1; k >= 0; --k) {
      steps += std::abs(a % grid[k] - b % grid[k]);
      a /= grid[k];
      b /= grid[k];
    }
    return steps == 1;
  };
  const int count = int(values.size()) / inputs;
  std::vector<double> nearest;
  long apart = 0;
  std::vector<double> d(cells);
  for (int r = 0; r < count; ++r) {
    for (int i = 0; i < cells; ++i) {
      d[i] = 0;
      for (int j = 0; j < inputs; ++j) {
        const double diff = values[r * inputs + j] - book[i * inputs + j];
        d[i] += diff * diff;
      }
    }
    const double d1 = *std::min_element(d.begin(), d.end());
    std::vector<int> at_d1;
    for (int i = 0; i < cells; ++i) {
      if (d[i] == d1) at_d1.push_back(i);
    }
    bool error = true;
    if (at_d1.size() > 1) {
      for (int a : at_d1) {
        for (int b : at_d1) error = error && !neighbours(a, b);
      }
    } else if (cells > 1) {
      double d2 = 1e300;
      for (int i = 0; i < cells; ++i) {
        if (i != at_d1[0]) d2 = std::min(d2, d[i]);
      }
      for (int i = 0; i < cells; ++i) {
        if (i != at_d1[0] && d[i] == d2) error = error && !neighbours(at_d1[0], i);
      }
    } else {
      error = false;
    }
    nearest.push_back(d1);
    apart += error;
  }
  return {testsupport::CorrectlyRoundedSum(nearest) / count, double(apart) / count};
}

TEST(KohonenTrainingTest, QualityEqualsTheBruteForceOnManyMaps) {
  // Maps large enough for the pruned search, and the items it leaves to
  // the whole search: random, clustered and trained, tied (coarse values,
  // equal codebook vectors, identical items), tiny values whose squares
  // underflow, items far away; grids of one to three dimensions.
  struct Case {
    std::string name;
    std::vector<int> grid;
    int inputs;
    std::vector<double> book;
    std::vector<double> items;
  };
  TSeededDraws draws(11);
  auto uniform = [&](std::size_t size, int steps, double scale) {
    std::vector<double> v(size);
    for (double& x : v) x = scale * double(draws.Below(steps));
    return v;
  };
  std::vector<Case> cases;
  cases.push_back({"random 16x16", {16, 16}, 3, uniform(256 * 3, 1 << 30, 0x1p-30),
                   uniform(3000 * 3, 1 << 30, 0x1p-30)});
  cases.push_back({"coarse ties 20x20", {20, 20}, 4, uniform(400 * 4, 4, 0.5), uniform(2000 * 4, 9, 0.25)});
  cases.push_back({"equal cells 9x9", {9, 9}, 4, std::vector<double>(81 * 4, 0.5), uniform(300 * 4, 3, 0.5)});
  cases.push_back({"tiny 4x5x6", {4, 5, 6}, 3, uniform(120 * 3, 5, 1e-162), uniform(900 * 3, 9, 0.5e-162)});
  cases.push_back({"one row 130", {130}, 2, uniform(130 * 2, 1000, 0.01), uniform(700 * 2, 1200, 0.01)});
  {
    // Half the cells copy others far away in cell order; items on cells,
    // and some identical items far from every cell.
    Case c{"copied cells 11x13", {11, 13}, 5, uniform(143 * 5, 7, 1.0), {}};
    for (int i = 0; i < 70; ++i) {
      const int from = int(draws.Below(143)), to = int(draws.Below(143));
      std::copy(c.book.begin() + from * 5, c.book.begin() + from * 5 + 5, c.book.begin() + to * 5);
    }
    for (int r = 0; r < 1500; ++r) {
      const int cell = int(draws.Below(143));
      for (int j = 0; j < 5; ++j) c.items.push_back(r % 5 == 4 ? 1e14 : c.book[cell * 5 + j]);
    }
    cases.push_back(c);
  }
  {
    // A trained map of clustered items.
    const std::vector<double> values = ClusteredItems(5000);
    TItemsInMemory items(values.data(), 5000, 2);
    const int sizes[] = {12, 10};
    TKohonenNetwork net(2, 2, sizes);
    InitializeLinear(net, ComputeItemStatistics(items, 2));
    TTrainingSchedule schedule;
    schedule.epochs = 3;
    schedule.radius_start = 4;
    TrainBatch(net, items, schedule);
    cases.push_back({"trained 12x10", {12, 10}, 2, Codebook(net), values});
  }
  for (const Case& c : cases) {
    TKohonenNetwork net(c.inputs, int(c.grid.size()), c.grid.data());
    const int cells = int(c.book.size()) / c.inputs;
    for (int i = 0; i < cells; ++i) {
      for (int j = 0; j < c.inputs; ++j) Weight(net, i, j) = c.book[i * c.inputs + j];
    }
    // The items as they are, and repeated to more than a few pieces and
    // blocks of items.
    std::vector<double> many;
    while (many.size() < 4100 * std::size_t(c.inputs)) many.insert(many.end(), c.items.begin(), c.items.end());
    for (const std::vector<double>* values : {&c.items, static_cast<const std::vector<double>*>(&many)}) {
      const TMapQuality expected = PlainQuality(c.book, c.grid, c.inputs, *values);
      const long count = long(values->size()) / c.inputs;
      TItemsInMemory items(values->data(), count, c.inputs);
      // The items' last winners guide the search where they are kept (the
      // many items: enough of them per cell): none, the true winners, and
      // guesses that are wrong, far off or not cells at all.
      std::vector<int> winners;
      {
        TWinnerSums sums(cells, c.inputs);
        AddWinnerSums(net, items, 1, &sums);
        winners = *items.LastWinners();
      }
      ASSERT_EQ(long(winners.size()), count);
      for (const char* guess : {"none", "winners", "random", "far", "not cells"}) {
        std::vector<int>& last = *items.LastWinners();
        last = winners;
        for (long r = 0; r < count; ++r) {
          if (guess == std::string("random")) last[r] = int(draws.Below(cells));
          if (guess == std::string("far")) last[r] = (winners[r] + cells / 2) % cells;
          if (guess == std::string("not cells")) last[r] = r % 2 == 0 ? -1 : cells + int(r % 7);
        }
        if (guess == std::string("none")) last.clear();
        for (int threads : {1, 2, 3}) {
          const TMapQuality quality = MeasureMap(net, items, threads);
          EXPECT_EQ(quality.quantization_error, expected.quantization_error)
              << c.name << ", " << count << " items, " << threads << " threads, guesses " << guess;
          EXPECT_EQ(quality.topographic_error, expected.topographic_error)
              << c.name << ", " << count << " items, " << threads << " threads, guesses " << guess;
        }
      }
    }
  }
}

TEST(KohonenTrainingTest, SameMapForEveryThreadCountAndItemSource) {
  // More items than one block of the in-memory source, so that blocks,
  // pieces and threads all come into play.
  const std::vector<double> values = ClusteredItems(70000);
  const int sizes[] = {6, 7};
  auto train = [&](TTrainingItems& items, int threads) {
    TKohonenNetwork net(2, 2, sizes);
    InitializeLinear(net, ComputeItemStatistics(items, 2));
    TTrainingSchedule schedule;
    schedule.epochs = 3;
    schedule.radius_start = 3;
    schedule.radius_end = 0.5;
    schedule.threads = threads;
    TrainBatch(net, items, schedule);
    std::vector<double> result = Codebook(net);
    const TMapQuality quality = MeasureMap(net, items, threads);
    result.push_back(quality.quantization_error);
    result.push_back(quality.topographic_error);
    return result;
  };
  TItemsInMemory memory(values.data(), 70000, 2);
  const std::vector<double> reference = train(memory, 1);
  for (int threads : {2, 3, 8}) {
    const std::vector<double> again = train(memory, threads);
    EXPECT_EQ(0, std::memcmp(again.data(), reference.data(), reference.size() * sizeof(double)))
        << threads << " threads";
  }
  TItemsInSmallBlocks blocks(values, 2, 999);
  const std::vector<double> streamed = train(blocks, 3);
  EXPECT_EQ(0, std::memcmp(streamed.data(), reference.data(), reference.size() * sizeof(double)));
  EXPECT_EQ(blocks.passes, 5);  // statistics, 3 epochs, quality

  // The training did something: the map fits better than its start.
  TKohonenNetwork start(2, 2, sizes);
  InitializeLinear(start, ComputeItemStatistics(memory, 2));
  EXPECT_LT(reference[reference.size() - 2], MeasureMap(start, memory, 1).quantization_error);
}

TEST(KohonenTrainingTest, QuantizationErrorOfEpochIsThatOfTheMapItStartedFrom) {
  const std::vector<double> values = ClusteredItems(3000);
  TItemsInMemory items(values.data(), 3000, 2);
  const int sizes[] = {5, 5};
  TKohonenNetwork net(2, 2, sizes);
  InitializeRandom(net, items, 3);
  const double before = MeasureMap(net, items, 2).quantization_error;
  EXPECT_EQ(BatchEpoch(net, items, 2.0, 2), before);
}

}  // namespace
