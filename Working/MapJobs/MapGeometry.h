// Where the cells of a grid go in a picture: the geometry of one drawn map,
// relative to the top left corner of the area it takes.
//
// A rectangular grid of one dimension is one row of squares; of two, a
// rectangle (coordinate 0 down, coordinate 1 across); of more, one such
// rectangle (a panel, with a title band above it) per combination of the
// further coordinates, in grid order, laid out in rows.
//
// A hexagonal grid (two dimensions) is drawn as pointy-top hexagons at the
// cell centres of MapTopology.h, scaled so that a row of hexagons is as
// wide as needed for each to hold a square cell of the given side; odd
// rows are shifted right by half a hexagon, so that the six grid
// neighbours of a cell share an edge with it:
//
//     / \ / \ / \      .
//    | 0 | 1 | 2 |      row 0
//     \ / \ / \ / \    .
//      | 0 | 1 | 2 |    row 1, half a hexagon to the right
//       \ / \ / \ /     .
//
// Corners are computed on one lattice (multiples of half a hexagon's width
// across and of half its side down), so that two neighbours' shared
// corners are the same numbers and written as the same text.
#ifndef MAPTAG_WORKING_MAPJOBS_MAPGEOMETRY_H_
#define MAPTAG_WORKING_MAPJOBS_MAPGEOMETRY_H_

#include <array>
#include <vector>

#include "Working/NeuralNets/MapTopology.h"

// The square of one cell in picture units (pixels): the whole cell when
// cells are squares, the largest square inside it when they are hexagons.
struct TCellBox {
  double x = 0;
  double y = 0;
  double size = 0;
};

class TGridGeometry {
 public:
  static constexpr double kPanelTitle = 18;  // above each panel of a grid of > 2 dimensions
  static constexpr double kPanelGap = 20;

  // sizes: at least one, all positive. cell: the side of a square cell.
  // A topology that cannot shape the grid (TopologyProblem) is drawn as
  // rectangular.
  TGridGeometry(const std::vector<int>& sizes, const TMapTopology& topology, double cell);

  bool Hexagonal() const { return hexagonal_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  double CellSide() const { return cell_; }

  TCellBox Cell(long long index) const;
  // The six corners of a hexagonal cell as x, y pairs, clockwise from the
  // top one. Only for a hexagonal grid.
  std::array<double, 12> HexagonCorners(long long index) const;
  // The width of a hexagon between its two upright edges, and its side.
  double HexagonWidth() const { return hexagon_width_; }
  double HexagonSide() const { return hexagon_side_; }

  int PanelCount() const { return panels_; }
  // Top left corner of panel p (its title band included).
  double PanelX(int p) const;
  double PanelY(int p) const;
  bool PanelTitles() const { return panel_title_ > 0; }

 private:
  bool hexagonal_ = false;
  double cell_ = 0;
  double hexagon_width_ = 0;
  double hexagon_side_ = 0;
  int rows_ = 1;     // cells down a panel
  int columns_ = 1;  // cells across a panel
  int panels_ = 1;
  int panels_across_ = 1;
  double panel_title_ = 0;
  double width_ = 0;
  double height_ = 0;
};

#endif  // MAPTAG_WORKING_MAPJOBS_MAPGEOMETRY_H_
