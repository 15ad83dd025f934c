#include "Working/NeuralNets/MapTopology.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Half the height of a hexagon row pair: the vertical distance of two
// adjacent hexagon rows.
const double kRowHeight = std::sqrt(3.0) / 2.0;

// The shorter way between two positions on a ring of the given length.
double AroundRing(double delta, double length) {
  delta = std::fabs(delta);
  return std::min(delta, length - delta);
}

bool Hexagonal(const TMapTopology& topology, const std::vector<int>& grid) {
  return topology.shape == TGridShape::kHexagonal && grid.size() == 2;
}

}  // namespace

bool TMapTopology::IsFlatRectangular() const {
  return shape == TGridShape::kRectangular &&
         std::none_of(wrapped.begin(), wrapped.end(), [](bool w) { return w; });
}

bool TMapTopology::operator==(const TMapTopology& other) const {
  if (shape != other.shape) return false;
  const std::size_t n = std::max(wrapped.size(), other.wrapped.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (Wraps(static_cast<int>(k)) != other.Wraps(static_cast<int>(k))) return false;
  }
  return true;
}

std::string TopologyProblem(const TMapTopology& topology, const std::vector<int>& grid) {
  if (topology.wrapped.size() > grid.size()) {
    return "wrap given for " + std::to_string(topology.wrapped.size()) +
           " dimensions, the grid has " + std::to_string(grid.size());
  }
  if (topology.shape == TGridShape::kHexagonal) {
    if (grid.size() != 2) {
      return "a hexagonal grid has 2 dimensions, not " + std::to_string(grid.size());
    }
    if (topology.Wraps(0) && grid[0] % 2 != 0) {
      return "a hexagonal grid wrapped across its rows needs an even number of rows, not " +
             std::to_string(grid[0]);
    }
  }
  return std::string();
}

void CellCentre(const TMapTopology& topology, const std::vector<int>& grid,
                const int* coordinates, double* centre) {
  if (Hexagonal(topology, grid)) {
    centre[0] = coordinates[0] * kRowHeight;
    centre[1] = coordinates[1] + ((coordinates[0] & 1) ? 0.5 : 0.0);
    return;
  }
  for (std::size_t k = 0; k < grid.size(); ++k) centre[k] = coordinates[k];
}

double GridDistanceSquared(const TMapTopology& topology, const std::vector<int>& grid,
                           const int* a, const int* b) {
  if (Hexagonal(topology, grid)) {
    // dy^2 as 3/4 of the squared row difference: exact, so that the six
    // neighbours lie at exactly 1.
    double rows = std::abs(a[0] - b[0]);
    double dx = (a[1] + ((a[0] & 1) ? 0.5 : 0.0)) - (b[1] + ((b[0] & 1) ? 0.5 : 0.0));
    if (topology.Wraps(0)) rows = AroundRing(rows, grid[0]);
    if (topology.Wraps(1)) dx = AroundRing(dx, grid[1]);
    return 0.75 * rows * rows + dx * dx;
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    int delta = std::abs(a[k] - b[k]);
    if (topology.Wraps(static_cast<int>(k))) delta = std::min(delta, grid[k] - delta);
    const double d = delta;
    sum += d * d;
  }
  return sum;
}

std::vector<int> GridNeighbours(const TMapTopology& topology, const std::vector<int>& grid,
                                const int* coordinates) {
  std::vector<int> cells;
  GridNeighbours(topology, grid, coordinates, &cells);
  return cells;
}

void GridNeighbours(const TMapTopology& topology, const std::vector<int>& grid,
                    const int* coordinates, std::vector<int>* cells) {
  const int dims = static_cast<int>(grid.size());
  cells->clear();
  long long self = 0;
  for (int k = 0; k < dims; ++k) self = self * grid[static_cast<std::size_t>(k)] + coordinates[k];
  // Adds the cell one step (-1 or 1) along dimension k from this cell, or,
  // with a second step along dimension 1, from there, when the steps stay
  // on the grid or cross a wrapped edge.
  auto add = [&](int k, int step, int column_step) {
    long long cell = self;
    long long stride = 1;
    for (int d = dims - 1; d >= 0; --d) {
      const int size = grid[static_cast<std::size_t>(d)];
      const int move = (d == k ? step : 0) + (d == 1 ? column_step : 0);
      if (move != 0) {
        int c = coordinates[d] + move;
        if (c < 0 || c >= size) {
          if (!topology.Wraps(d)) return;
          c = (c + size) % size;
        }
        cell += (c - coordinates[d]) * stride;
      }
      stride *= size;
    }
    if (cell != self) cells->push_back(static_cast<int>(cell));
  };
  if (Hexagonal(topology, grid)) {
    // Same row: left and right. Rows above and below: an even row reaches
    // the columns c-1 and c, an odd (shifted) row the columns c and c+1.
    const int shift = (coordinates[0] & 1) ? 0 : -1;
    add(1, -1, 0);
    add(1, 1, 0);
    for (int row : {-1, 1}) {
      add(0, row, shift);
      add(0, row, shift + 1);
    }
  } else {
    for (int k = 0; k < dims; ++k) {
      add(k, -1, 0);
      add(k, 1, 0);
    }
  }
  std::sort(cells->begin(), cells->end());
  cells->erase(std::unique(cells->begin(), cells->end()), cells->end());
}
