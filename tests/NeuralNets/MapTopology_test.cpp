/*
 * Checks the grid geometry used for map topologies: squared distances, neighbour lists, validation
 * of a shape and wrap flags against grid sizes, equality, and hexagon cell centres. Make assembles
 * a topology from a shape and per-axis wrap flags, and an empty flag list compares equal to all
 * axes unwrapped. Distance cases compare hand-worked values and check symmetry in both argument
 * orders. Neighbour cases compare flat cell indices, then confirm that each listed neighbour lies
 * at squared distance 1.
 */
#include "Working/NeuralNets/MapTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TMapTopology Make(TGridShape shape, std::vector<bool> wrapped) {
  TMapTopology t;
  t.shape = shape;
  t.wrapped = std::move(wrapped);
  return t;
}

const TGridShape kRect = TGridShape::kRectangular;
const TGridShape kHex = TGridShape::kHexagonal;

struct DistanceCase {
  TGridShape shape;
  std::vector<bool> wrapped;
  std::vector<int> grid, a, b;
  double expected;
};

TEST(MapTopology, DistancesByHand) {
  // Hexagon rows sit sqrt(3)/2 apart and odd rows shift half a cell along the columns, so a
  // diagonal neighbour is 0.75 + 0.5^2 = 1; from {0,0} to {1,3} the column gap is 3 + 0.5, giving
  // 0.75 + 12.25.
  const double h2 = 0.75;  // (sqrt(3)/2)^2, one hexagon row apart
  // Rectangular examples: {0,0} to {2,3} is 4 + 9 = 13 flat; wrapping the 4-column axis turns the
  // gap 3 into 1 (4 + 1); wrapping the 3-row axis as well turns the gap 2 into 1 (1 + 1).
  const std::vector<DistanceCase> cases = {
      {kRect, {}, {3, 4}, {0, 0}, {2, 3}, 13.0},
      {kRect, {false, true}, {3, 4}, {0, 0}, {2, 3}, 4.0 + 1.0},   // columns the short way
      {kRect, {true, true}, {3, 4}, {0, 0}, {2, 3}, 1.0 + 1.0},
      {kRect, {true}, {5}, {0}, {4}, 1.0},
      {kRect, {}, {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, 3.0},
      // Hexagonal: every one of the six neighbours at distance 1.
      {kHex, {}, {4, 4}, {1, 1}, {1, 2}, 1.0},
      {kHex, {}, {4, 4}, {1, 1}, {0, 1}, h2 + 0.25},  // odd row up-left
      {kHex, {}, {4, 4}, {1, 1}, {0, 2}, h2 + 0.25},  // odd row up-right
      {kHex, {}, {4, 4}, {2, 1}, {1, 0}, h2 + 0.25},  // even row up-left
      {kHex, {}, {4, 4}, {2, 1}, {3, 1}, h2 + 0.25},  // even row down-right
      {kHex, {}, {4, 4}, {0, 0}, {2, 0}, 4 * h2},     // two rows straight down
      {kHex, {}, {4, 4}, {0, 0}, {1, 3}, h2 + 3.5 * 3.5},
      // Wrapped hexagonal: across the column seam and the row seam.
      {kHex, {false, true}, {4, 4}, {1, 3}, {1, 0}, 1.0},
      {kHex, {false, true}, {4, 4}, {1, 3}, {0, 0}, h2 + 0.25},
      {kHex, {true, false}, {4, 4}, {0, 0}, {3, 0}, h2 + 0.25},
      {kHex, {true, true}, {4, 4}, {0, 0}, {3, 3}, h2 + 0.25},
  };
  for (const auto& c : cases) {
    const TMapTopology t = Make(c.shape, c.wrapped);
    EXPECT_NEAR(GridDistanceSquared(t, c.grid, c.a.data(), c.b.data()), c.expected, 1e-12)
        << "cells " << c.a[0] << " and " << c.b[0];
    // Swapping the two cells must give the identical value, compared exactly rather than within
    // tolerance.
    EXPECT_EQ(GridDistanceSquared(t, c.grid, c.a.data(), c.b.data()),
              GridDistanceSquared(t, c.grid, c.b.data(), c.a.data()));
  }
}

struct NeighbourCase {
  TGridShape shape;
  std::vector<bool> wrapped;
  std::vector<int> grid, at, expected;
};

TEST(MapTopology, NeighboursAtCornersEdgesAndSeams) {
  const std::vector<NeighbourCase> cases = {
      {kRect, {}, {3, 4}, {0, 0}, {1, 4}},
      {kRect, {}, {3, 4}, {1, 1}, {1, 4, 6, 9}},
      {kRect, {true, true}, {3, 4}, {0, 0}, {1, 3, 4, 8}},
      {kRect, {false, true}, {3, 2}, {0, 0}, {1, 2}},  // a ring of 2: one neighbour
      {kRect, {}, {5}, {4}, {3}},
      // Hexagonal 4x4: corners have 2 or 3 neighbours, inner cells 6.
      {kHex, {}, {4, 4}, {0, 0}, {1, 4}},
      {kHex, {}, {4, 4}, {0, 3}, {2, 6, 7}},
      {kHex, {}, {4, 4}, {1, 1}, {1, 2, 4, 6, 9, 10}},
      {kHex, {}, {4, 4}, {2, 1}, {4, 5, 8, 10, 12, 13}},
      {kHex, {}, {4, 4}, {3, 3}, {11, 14}},
      {kHex, {true, true}, {4, 4}, {0, 0}, {1, 3, 4, 7, 12, 15}},
  };
  for (const auto& c : cases) {
    const TMapTopology t = Make(c.shape, c.wrapped);
    const std::vector<int> got = GridNeighbours(t, c.grid, c.at.data());
    EXPECT_EQ(got, c.expected) << "cell " << c.at[0] << "," << (c.at.size() > 1 ? c.at[1] : 0);
    // Neighbours are exactly the cells at distance 1.
    for (int cell : got) {
      std::vector<int> b(c.grid.size());
      // Decodes the flat index row-major, last axis fastest: cell 6 in a 3 by 4 grid gives 6 % 4 =
      // 2, then 1 % 3 = 1, so {1, 2}.
      for (int k = static_cast<int>(c.grid.size()) - 1, rest = cell; k >= 0; --k) {
        b[static_cast<std::size_t>(k)] = rest % c.grid[static_cast<std::size_t>(k)];
        rest /= c.grid[static_cast<std::size_t>(k)];
      }
      EXPECT_NEAR(GridDistanceSquared(t, c.grid, c.at.data(), b.data()), 1.0, 1e-12);
    }
  }
}

TEST(MapTopology, ProblemsAndEquality) {
  // A valid topology yields no message; three axes are refused for a hexagonal grid, and a wrap
  // list must be empty or hold one flag per axis.
  EXPECT_EQ(TopologyProblem(Make(kHex, {}), {3, 4}), "");
  EXPECT_NE(TopologyProblem(Make(kHex, {}), {3, 4, 2}), "");
  EXPECT_NE(TopologyProblem(Make(kHex, {true}), {3, 4}), "");
  EXPECT_EQ(TopologyProblem(Make(kHex, {false, true}), {3, 4}), "");
  EXPECT_NE(TopologyProblem(Make(kRect, {true, true, true}), {3, 4}), "");
  EXPECT_TRUE(Make(kRect, {false, false}).IsFlatRectangular());
  EXPECT_FALSE(Make(kRect, {false, true}).IsFlatRectangular());
  EXPECT_FALSE(Make(kHex, {}).IsFlatRectangular());
  // An empty wrap list equals an all-false one, but not a list holding a wrapped axis.
  EXPECT_TRUE(Make(kRect, {}) == Make(kRect, {false, false}));
  EXPECT_FALSE(Make(kRect, {true}) == Make(kRect, {}));
  double centre[2];
  const int odd[2] = {1, 2};
  // Row 1 is odd, so the column coordinate gains 0.5: the centre is (1 * sqrt(3)/2, 2 + 0.5).
  CellCentre(Make(kHex, {}), {4, 4}, odd, centre);
  EXPECT_DOUBLE_EQ(centre[0], std::sqrt(3.0) / 2.0);
  EXPECT_DOUBLE_EQ(centre[1], 2.5);
}

}  // namespace
