// The shape of a map's grid: how its cells sit in space, which cells are
// neighbours and how far apart two cells are.
//
// A grid is rectangular (cells at their integer coordinates) or, on two
// dimensions only, hexagonal: coordinate 0 is the row, coordinate 1 the
// column, and odd rows are offset by half a cell to the right, so that
// every cell has six neighbours at distance 1:
//
//      row 0    0   1   2   3
//      row 1      0   1   2   3
//      row 2    0   1   2   3
//
// Hexagon centres are (row * sqrt(3)/2, column + 0.5 * (row odd)).
// Each dimension is flat or wrapped (its two edges joined, a ring); a
// distance across a wrapped dimension takes the shorter way around. A
// hexagonal grid wrapped across its rows needs an even number of rows, so
// that the offset pattern continues over the seam.
#ifndef MAPTAG_WORKING_NEURALNETS_MAPTOPOLOGY_H_
#define MAPTAG_WORKING_NEURALNETS_MAPTOPOLOGY_H_

#include <string>
#include <vector>

enum class TGridShape { kRectangular, kHexagonal };

struct TMapTopology {
  TGridShape shape = TGridShape::kRectangular;
  // One entry per grid dimension; a dimension without an entry is flat.
  std::vector<bool> wrapped;

  bool Wraps(int dimension) const {
    return dimension >= 0 && static_cast<std::size_t>(dimension) < wrapped.size() &&
           wrapped[static_cast<std::size_t>(dimension)];
  }
  // Rectangular with no wrapped dimension: the map every older file holds.
  bool IsFlatRectangular() const;

  bool operator==(const TMapTopology& other) const;
};

// Why the topology cannot shape a grid of these sizes (a hexagonal grid
// of other than two dimensions, a hexagonal grid wrapped across an odd
// number of rows, more wrap entries than dimensions); empty when it can.
std::string TopologyProblem(const TMapTopology& topology, const std::vector<int>& grid);

// The centre of the cell at these grid coordinates, one value per grid
// dimension (see above).
void CellCentre(const TMapTopology& topology, const std::vector<int>& grid,
                const int* coordinates, double* centre);

// The squared Euclidean distance between the centres of two cells, the
// shorter way around every wrapped dimension. On a flat rectangular grid
// this is the sum of the squared coordinate differences, exactly.
double GridDistanceSquared(const TMapTopology& topology, const std::vector<int>& grid,
                           const int* a, const int* b);

// The cells (row-major indices, ascending, each once) that share an edge
// with the cell at these coordinates: up to 2 per dimension on a
// rectangular grid, up to 6 on a hexagonal one, across wrapped edges too.
// A cell is never its own neighbour.
std::vector<int> GridNeighbours(const TMapTopology& topology, const std::vector<int>& grid,
                                const int* coordinates);
// The same into *cells (replacing what it held), for callers that walk many
// cells with one buffer.
void GridNeighbours(const TMapTopology& topology, const std::vector<int>& grid,
                    const int* coordinates, std::vector<int>* cells);

#endif  // MAPTAG_WORKING_NEURALNETS_MAPTOPOLOGY_H_
