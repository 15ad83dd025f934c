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
  const int dims = static_cast<int>(grid.size());
  std::vector<int> at(coordinates, coordinates + dims);
  std::vector<int> cells;
  // Adds the cell `steps` away from `at` (steps[k] in -1..1), when the step
  // stays on the grid or crosses a wrapped edge.
  auto add = [&](const std::vector<int>& steps) {
    long long index = 0;
    for (int k = 0; k < dims; ++k) {
      int c = at[static_cast<std::size_t>(k)] + steps[static_cast<std::size_t>(k)];
      const int size = grid[static_cast<std::size_t>(k)];
      if (c < 0 || c >= size) {
        if (!topology.Wraps(k)) return;
        c = (c + size) % size;
      }
      index = index * size + c;
    }
    cells.push_back(static_cast<int>(index));
  };
  std::vector<int> steps(static_cast<std::size_t>(dims), 0);
  if (Hexagonal(topology, grid)) {
    // Same row: left and right. Rows above and below: an even row reaches
    // the columns c-1 and c, an odd (shifted) row the columns c and c+1.
    const int shift = (at[0] & 1) ? 0 : -1;
    for (int row : {-1, 0, 1}) {
      for (int column : row == 0 ? std::vector<int>{-1, 1} : std::vector<int>{shift, shift + 1}) {
        steps[0] = row;
        steps[1] = column;
        add(steps);
      }
    }
  } else {
    for (int k = 0; k < dims; ++k) {
      for (int step : {-1, 1}) {
        std::fill(steps.begin(), steps.end(), 0);
        steps[static_cast<std::size_t>(k)] = step;
        add(steps);
      }
    }
  }
  long long self = 0;
  for (int k = 0; k < dims; ++k) self = self * grid[static_cast<std::size_t>(k)] + at[static_cast<std::size_t>(k)];
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  cells.erase(std::remove(cells.begin(), cells.end(), static_cast<int>(self)), cells.end());
  return cells;
}
