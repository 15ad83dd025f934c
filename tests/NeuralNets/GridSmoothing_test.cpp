// The neighbourhood kernels and their sums over hexagonal and wrapped
// grids: weights by hand, sums against the plain sum over every pair of
// cells, one epoch per kernel by hand, the topographic error over the
// topology's neighbours, and reproducibility for every combination.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Working/NeuralNets/KohonenTraining.h"
#include "Working/NeuralNets/MapTopology.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

const TNeighbourhood kGaussian = TNeighbourhood::kGaussian;
const TNeighbourhood kBubble = TNeighbourhood::kBubble;
const TNeighbourhood kCut = TNeighbourhood::kCutGaussian;
const TNeighbourhood kEpanechnikov = TNeighbourhood::kEpanechnikov;
const TNeighbourhood kAllKernels[] = {kGaussian, kBubble, kCut, kEpanechnikov};

TMapTopology Topology(TGridShape shape, std::vector<bool> wrapped) {
  TMapTopology t;
  t.shape = shape;
  t.wrapped = std::move(wrapped);
  return t;
}
const TGridShape kRect = TGridShape::kRectangular;
const TGridShape kHex = TGridShape::kHexagonal;

std::string Name(TNeighbourhood kernel) {
  const char* names[] = {"gaussian", "bubble", "cutgaussian", "epanechnikov"};
  return names[static_cast<int>(kernel)];
}

TEST(GridSmoothingTest, KernelWeightsByHand) {
  struct TCase {
    TNeighbourhood kernel;
    double d2, radius, expected;
  };
  const double e = std::exp(1.0);
  const TCase cases[] = {
      {kGaussian, 0, 2, 1.0},
      {kGaussian, 2, 1, 1 / e},
      {kGaussian, 8, 2, 1 / e},
      {kGaussian, 1, 0, 0.0},
      {kBubble, 0, 1, 1.0},
      {kBubble, 1, 1, 1.0},  // the radius itself is within
      {kBubble, 1.0000001, 1, 0.0},
      {kBubble, 4, 2, 1.0},
      {kBubble, 3, 1.5, 0.0},
      {kCut, 1, 1, 1 / std::sqrt(e)},
      {kCut, 1, 2, std::exp(-1.0 / 8)},
      {kCut, 4, 2, 1 / std::sqrt(e)},
      {kCut, 4.5, 2, 0.0},
      {kEpanechnikov, 0, 3, 1.0},
      {kEpanechnikov, 1, 2, 0.75},
      {kEpanechnikov, 2, 2, 0.5},
      {kEpanechnikov, 4, 2, 0.0},
      {kEpanechnikov, 9, 2, 0.0},
      {kEpanechnikov, 0.75, 1, 0.25},
  };
  for (const TCase& c : cases) {
    EXPECT_DOUBLE_EQ(NeighbourhoodWeight(c.kernel, c.d2, c.radius), c.expected)
        << Name(c.kernel) << " d2 " << c.d2 << " radius " << c.radius;
  }
  // Radius 0, and radii whose square is 0 in doubles: the cell itself only.
  for (TNeighbourhood kernel : kAllKernels) {
    for (double radius : {0.0, 1e-200}) {
      EXPECT_EQ(NeighbourhoodWeight(kernel, 0, radius), 1.0) << Name(kernel);
      EXPECT_EQ(NeighbourhoodWeight(kernel, 1e-300, radius), 0.0) << Name(kernel);
      EXPECT_EQ(NeighbourhoodWeight(kernel, 1, radius), 0.0) << Name(kernel);
    }
  }
}

std::vector<int> Coordinates(const std::vector<int>& grid, int cell) {
  std::vector<int> c(grid.size());
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    c[k] = cell % grid[k];
    cell /= grid[k];
  }
  return c;
}

// The plain sum: every cell adds every cell's row weighted by the kernel of
// their grid distance. Also returns, per value, the sum of the magnitudes
// added, the scale of the rounding a different order of additions makes.
std::vector<double> PlainSums(const std::vector<double>& sums, int width,
                              const std::vector<int>& grid, const TMapTopology& topology,
                              TNeighbourhood kernel, double radius,
                              std::vector<double>* magnitudes) {
  const int cells = static_cast<int>(sums.size()) / width;
  std::vector<double> out(sums.size(), 0.0);
  magnitudes->assign(sums.size(), 0.0);
  for (int c = 0; c < cells; ++c) {
    const std::vector<int> a = Coordinates(grid, c);
    for (int f = 0; f < cells; ++f) {
      const std::vector<int> b = Coordinates(grid, f);
      const double w =
          NeighbourhoodWeight(kernel, GridDistanceSquared(topology, grid, a.data(), b.data()),
                              radius);
      for (int j = 0; j < width; ++j) {
        out[c * width + j] += w * sums[f * width + j];
        (*magnitudes)[c * width + j] += std::fabs(w * sums[f * width + j]);
      }
    }
  }
  return out;
}

std::vector<double> RandomSums(int cells, int width, double empty_share, std::uint64_t seed) {
  TSeededDraws draws(seed);
  std::vector<double> sums(static_cast<std::size_t>(cells) * width, 0.0);
  for (int cell = 0; cell < cells; ++cell) {
    if (double(draws.Below(1000)) < 1000 * empty_share) continue;
    for (int j = 0; j < width; ++j) {
      sums[cell * width + j] = double(draws.Below(20001)) / 1000.0 - 10.0;
    }
  }
  return sums;
}

// Every topology and kernel: the sums agree with the plain sums up to the
// rounding of the order of additions (and of the hexagonal Gaussian's
// product), are the same bits on one thread and several, and on a flat
// rectangular grid with the Gaussian are the flat sums to the bit.
TEST(GridSmoothingTest, SumsOverEveryTopologyEqualThePlainSums) {
  struct TCase {
    TMapTopology topology;
    std::vector<int> grid;
    int width;
  };
  const TCase cases[] = {
      {Topology(kHex, {}), {5, 6}, 3},
      {Topology(kHex, {}), {7, 3}, 17},
      {Topology(kHex, {true, true}), {6, 5}, 2},
      {Topology(kHex, {false, true}), {5, 4}, 16},
      {Topology(kHex, {true, false}), {4, 7}, 1},
      {Topology(kHex, {true, true}), {2, 2}, 3},
      {Topology(kRect, {true, true}), {7, 6}, 5},
      {Topology(kRect, {false, true}), {4, 9}, 17},
      {Topology(kRect, {true, false, true}), {4, 3, 5}, 2},
      {Topology(kRect, {true}), {9}, 3},
      {Topology(kRect, {true, true}), {2, 1}, 3},
      {Topology(kRect, {}), {6, 5}, 4},
      {Topology(kRect, {}), {3, 4, 2}, 3},
  };
  const double radii[] = {0, 0.4, 0.5, 1, 1.5, 2.3, 4, 1e6};
  int seed = 1;
  for (const TCase& c : cases) {
    int cells = 1;
    for (int side : c.grid) cells *= side;
    for (double empty_share : {0.0, 0.6}) {
      const std::vector<double> sums = RandomSums(cells, c.width, empty_share, ++seed);
      for (TNeighbourhood kernel : kAllKernels) {
        for (double radius : radii) {
          std::vector<double> magnitudes;
          const std::vector<double> expected =
              PlainSums(sums, c.width, c.grid, c.topology, kernel, radius, &magnitudes);
          std::vector<double> one = sums;
          SmoothOverGrid(one, c.width, c.grid, c.topology, kernel, radius, 1);
          for (std::size_t i = 0; i < one.size(); ++i) {
            ASSERT_NEAR(one[i], expected[i], 1e-13 * magnitudes[i] + 1e-300)
                << Name(kernel) << " radius " << radius << " grid " << c.grid[0] << "x"
                << (c.grid.size() > 1 ? c.grid[1] : 1) << " value " << i;
          }
          std::vector<double> three = sums;
          SmoothOverGrid(three, c.width, c.grid, c.topology, kernel, radius, 3);
          EXPECT_EQ(0, std::memcmp(one.data(), three.data(), one.size() * sizeof(double)));
          if (c.topology.IsFlatRectangular() && kernel == kGaussian) {
            std::vector<double> flat = sums;
            SmoothOverGrid(flat, c.width, c.grid, radius, 1);
            EXPECT_EQ(0, std::memcmp(one.data(), flat.data(), one.size() * sizeof(double)));
          }
        }
      }
    }
  }
}

// Large enough for several threads to share the sums.
TEST(GridSmoothingTest, LargeSumsAreTheSameBitsForEveryThreadCount) {
  const std::vector<int> grid = {64, 48};
  const std::vector<double> sums = RandomSums(64 * 48, 17, 0.3, 99);
  for (const TMapTopology& topology :
       {Topology(kHex, {}), Topology(kHex, {true, true}), Topology(kRect, {true, false})}) {
    for (TNeighbourhood kernel : kAllKernels) {
      std::vector<double> one = sums;
      SmoothOverGrid(one, 17, grid, topology, kernel, 6.5, 1);
      for (int threads : {2, 5}) {
        std::vector<double> more = sums;
        SmoothOverGrid(more, 17, grid, topology, kernel, 6.5, threads);
        EXPECT_EQ(0, std::memcmp(one.data(), more.data(), one.size() * sizeof(double)))
            << Name(kernel) << " threads " << threads;
      }
    }
  }
}

double& Weight(TKohonenNetwork& net, int cell, int input) {
  return *net.priv_conns_index[2][1]->GetWeightPtr(input, cell);
}

std::vector<double> Codebook(TKohonenNetwork& net) {
  std::vector<double> all;
  for (int i = 0; i < net.layers[2]->numNeurons; ++i) all.push_back(Weight(net, i, 0));
  return all;
}

// One epoch on a map of one input whose cells start at the values given,
// each item falling on the cell nearest to it.
std::vector<double> OneEpoch(const std::vector<int>& grid, const TMapTopology& topology,
                             const std::vector<double>& cells, const std::vector<double>& items,
                             TNeighbourhood kernel, double radius) {
  TKohonenNetwork net(1, static_cast<int>(grid.size()), grid.data());
  net.SetTopology(topology);
  for (std::size_t i = 0; i < cells.size(); ++i) Weight(net, int(i), 0) = cells[i];
  TItemsInMemory source(items.data(), static_cast<long long>(items.size()), 1);
  BatchEpoch(net, source, radius, 1, kernel);
  return Codebook(net);
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& expected,
                const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], expected[i], 1e-12) << what << ", cell " << i;
  }
}

// A line of three cells at 0, 10 and 20; items 0, 10, 20 and 22: the cells'
// sums are 0, 10 and 42 over 1, 1 and 2 items.
TEST(GridSmoothingTest, OneEpochPerKernelByHand) {
  const std::vector<double> cells = {0, 10, 20};
  const std::vector<double> items = {0, 10, 20, 22};
  const double g = std::exp(-0.5);   // Gaussian at distance 1, radius 1
  const double g2 = std::exp(-2.0);  // at distance 2
  const TMapTopology flat;
  ExpectNear(OneEpoch({3}, flat, cells, items, kGaussian, 1),
             {(10 * g + 42 * g2) / (1 + g + 2 * g2), (10 + 42 * g) / (1 + 3 * g),
              (42 + 10 * g + 0 * g2) / (2 + g + g2)},
             "gaussian");
  ExpectNear(OneEpoch({3}, flat, cells, items, kBubble, 1), {5, 13, 52.0 / 3}, "bubble");
  ExpectNear(OneEpoch({3}, flat, cells, items, kCut, 1),
             {10 * g / (1 + g), (10 + 42 * g) / (1 + 3 * g), (42 + 10 * g) / (2 + g)},
             "cut gaussian");
  // Epanechnikov, radius 2: 0.75 at distance 1, 0 at 2.
  ExpectNear(OneEpoch({3}, flat, cells, items, kEpanechnikov, 2),
             {7.5 / 1.75, 41.5 / 3.25, 49.5 / 2.75}, "epanechnikov");
  // Radius 1 reaches no neighbour: each cell the mean of its own items.
  ExpectNear(OneEpoch({3}, flat, cells, items, kEpanechnikov, 1), {0, 10, 21},
             "epanechnikov radius 1");
  for (TNeighbourhood kernel : kAllKernels) {
    ExpectNear(OneEpoch({3}, flat, cells, items, kernel, 0), {0, 10, 21},
               Name(kernel) + " radius 0");
  }
}

// Bubble of radius 1 on 2x2 grids, one item on each cell (values 0, 10,
// 20, 30). Hexagonal: cell (1,0) sits between (0,0) and (0,1), so only
// (0,0) and (1,1) are not neighbours. Rectangular: the diagonals are not.
// A ring of four: the ends are neighbours.
TEST(GridSmoothingTest, OneEpochOnHexagonalAndWrappedGridsByHand) {
  const std::vector<double> values = {0, 10, 20, 30};
  ExpectNear(OneEpoch({2, 2}, Topology(kHex, {}), values, values, kBubble, 1),
             {10, 15, 15, 20}, "hexagonal");
  ExpectNear(OneEpoch({2, 2}, TMapTopology(), values, values, kBubble, 1),
             {10, 40.0 / 3, 50.0 / 3, 20}, "rectangular");
  ExpectNear(OneEpoch({4}, Topology(kRect, {true}), values, values, kBubble, 1),
             {40.0 / 3, 10, 20, 50.0 / 3}, "ring");
  ExpectNear(OneEpoch({4}, TMapTopology(), values, values, kBubble, 1), {5, 10, 20, 25},
             "line");
  // The hexagonal Gaussian: (0,0) weighs (0,1) and (1,0) at distance 1, (1,1)
  // at sqrt(3).
  const double g = std::exp(-0.5);
  const double g3 = std::exp(-1.5);
  ExpectNear(OneEpoch({2, 2}, Topology(kHex, {}), values, values, kGaussian, 1),
             {(10 * g + 20 * g + 30 * g3) / (1 + 2 * g + g3), (10 + 50 * g) / (1 + 3 * g),
              (20 + 40 * g) / (1 + 3 * g), (30 + 10 * g + 20 * g) / (1 + 2 * g + g3)},
             "hexagonal gaussian");
}

double TopographicError(const std::vector<int>& grid, const TMapTopology& topology,
                        const std::vector<double>& cells, const std::vector<double>& items) {
  TKohonenNetwork net(1, static_cast<int>(grid.size()), grid.data());
  net.SetTopology(topology);
  for (std::size_t i = 0; i < cells.size(); ++i) Weight(net, int(i), 0) = cells[i];
  TItemsInMemory source(items.data(), static_cast<long long>(items.size()), 1);
  return MeasureMap(net, source, 2).topographic_error;
}

// Items whose two nearest cells are neighbours on one topology and not on
// another.
TEST(GridSmoothingTest, TopographicErrorCountsTheTopologysNeighbours) {
  // 2x2: cells 1 and 2, (0,1) and (1,0), are the nearest two of 0.4.
  const std::vector<double> square = {100, 0, 1, 50};
  EXPECT_EQ(TopographicError({2, 2}, Topology(kHex, {}), square, {0.4}), 0.0);
  EXPECT_EQ(TopographicError({2, 2}, TMapTopology(), square, {0.4}), 1.0);
  // A line of 5: the ends are the nearest two of 0.4; 3.1 falls between
  // cells 3 and 4 (grid neighbours either way).
  const std::vector<double> line = {0, 10, 20, 3, 1};
  EXPECT_EQ(TopographicError({5}, Topology(kRect, {true}), line, {0.4, 2.1}), 0.0);
  EXPECT_EQ(TopographicError({5}, TMapTopology(), line, {0.4, 2.1}), 0.5);
  // Hexagonal 4x4: the six neighbours of (1,1) = cell 5 are 1, 2, 4, 6, 9
  // and 10; cell 0 and 8 are not. The wrapped grid adds the seams: cell 0's
  // neighbours 3, 7, 12 and 15 across them.
  for (int other = 0; other < 16; ++other) {
    if (other == 5) continue;
    std::vector<double> cells(16, 1000.0);
    cells[5] = 0;
    cells[other] = 1;
    const bool neighbour = other == 1 || other == 2 || other == 4 || other == 6 ||
                           other == 9 || other == 10;
    EXPECT_EQ(TopographicError({4, 4}, Topology(kHex, {}), cells, {0.3}), neighbour ? 0 : 1)
        << "cell " << other;
  }
  for (int other = 1; other < 16; ++other) {
    std::vector<double> cells(16, 1000.0);
    cells[0] = 0;
    cells[other] = 1;
    const bool flat = other == 1 || other == 4;
    const bool wrapped = flat || other == 3 || other == 7 || other == 12 || other == 15;
    EXPECT_EQ(TopographicError({4, 4}, Topology(kHex, {}), cells, {0.3}), flat ? 0 : 1)
        << "cell " << other;
    EXPECT_EQ(TopographicError({4, 4}, Topology(kHex, {true, true}), cells, {0.3}),
              wrapped ? 0 : 1)
        << "cell " << other;
  }
}

// Items delivered a few at a time, as a file read in small blocks would.
class TItemsInSmallBlocks : public TTrainingItems {
 public:
  TItemsInSmallBlocks(const std::vector<double>& values, int inputs, int block)
      : values_(values), inputs_(inputs), block_(block) {}
  int NumInputs() const override { return inputs_; }
  long long NumItems() const override { return long(values_.size()) / inputs_; }
  void Rewind() override { at_ = 0; }
  const double* Next(int* count) override {
    const long left = NumItems() - at_;
    *count = int(std::min<long>(block_, left));
    if (*count == 0) return nullptr;
    copy_.assign(values_.begin() + at_ * inputs_, values_.begin() + (at_ + *count) * inputs_);
    at_ += *count;
    return copy_.data();
  }

 private:
  const std::vector<double>& values_;
  int inputs_;
  int block_;
  long at_ = 0;
  std::vector<double> copy_;
};

// Every topology and kernel trains the same bits on 1 and 3 threads, from
// memory and from small blocks.
TEST(GridSmoothingTest, TrainingIsReproducibleForEveryCombination) {
  TSeededDraws draws(5);
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) {
    values.push_back((i % 4) * 2.0 + double(draws.Below(1000)) / 1000.0);
    values.push_back((i % 3) * 1.0 + double(draws.Below(1000)) / 1000.0);
    values.push_back(double(draws.Below(1000)) / 100.0);
  }
  const std::vector<int> grid = {8, 7};
  for (const TMapTopology& topology :
       {TMapTopology(), Topology(kHex, {}), Topology(kHex, {true, true}),
        Topology(kRect, {true, true}), Topology(kRect, {false, true})}) {
    for (TNeighbourhood kernel : kAllKernels) {
      std::vector<double> first;
      for (int run = 0; run < 3; ++run) {
        TKohonenNetwork net(3, 2, grid.data());
        net.SetTopology(topology);
        TItemsInMemory memory(values.data(), 3000, 3);
        TItemsInSmallBlocks blocks(values, 3, 77);
        TTrainingItems& items = run == 2 ? static_cast<TTrainingItems&>(blocks) : memory;
        InitializeRandom(net, items, 11);
        TTrainingSchedule schedule;
        schedule.epochs = 4;
        schedule.radius_start = 3;
        schedule.radius_end = 0.5;
        schedule.threads = run == 0 ? 1 : 3;
        schedule.neighbourhood = kernel;
        TrainBatch(net, items, schedule);
        std::vector<double> got;
        for (int i = 0; i < 56; ++i) {
          for (int j = 0; j < 3; ++j) got.push_back(Weight(net, i, j));
        }
        if (run == 0) {
          first = got;
        } else {
          EXPECT_EQ(0, std::memcmp(got.data(), first.data(), got.size() * sizeof(double)))
              << Name(kernel) << " run " << run;
        }
      }
    }
  }
}

}  // namespace
