// The values cells are coloured by: unified distances and components.
#include <cmath>

#include "Working/MapJobs/ComponentPlanes.h"
#include "Working/MapJobs/MapPicture.h"

// Each cell's value is the mean Euclidean distance from its codebook row to the rows of its grid
// neighbours. A cell that GridNeighbours gives no neighbours keeps 0.
std::vector<double> UnifiedDistances(const double* codebook, int n, const std::vector<int>& sizes,
                                     const TMapTopology& topology) {
  long long cells = 1;
  for (int size : sizes) cells *= size;
  auto distance = [&](long long a, long long b) {
    const double* u = codebook + a * n;
    const double* v = codebook + b * n;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      const double diff = u[j] - v[j];
      sum += diff * diff;
    }
    return std::sqrt(sum);
  };

  std::vector<double> result(static_cast<std::size_t>(cells), 0.0);
  // Counted like an odometer, last dimension fastest. In a 2×3 grid the coordinates run (0,0),
  // (0,1), (0,2), (1,0), matching cell indices 0 to 3.
  std::vector<int> at(sizes.size(), 0);  // the cell's coordinates, counted up in grid order
  for (long long cell = 0; cell < cells; ++cell) {
    double sum = 0;
    const std::vector<int> neighbours = GridNeighbours(topology, sizes, at.data());
    for (int other : neighbours) sum += distance(cell, other);
    if (!neighbours.empty()) {
      result[static_cast<std::size_t>(cell)] = sum / static_cast<double>(neighbours.size());
    }
    for (std::size_t k = sizes.size(); k-- > 0;) {
      if (++at[k] < sizes[k]) break;
      at[k] = 0;
    }
  }
  return result;
}

// Reads column component - 1 of each row of n values; component 1 is column 0.
std::vector<double> ComponentValues(const double* codebook, int n, long long cells, int component) {
  std::vector<double> values(static_cast<std::size_t>(cells));
  for (long long i = 0; i < cells; ++i) {
    values[static_cast<std::size_t>(i)] = codebook[i * n + (component - 1)];
  }
  return values;
}
