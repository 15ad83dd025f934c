// Component planes: how each input varies across a map.
//
// A component plane colours every cell by one component of its codebook
// vector. A planes picture is an SVG document with a title line naming the
// network and the grid, and one small map per plane, in the order asked
// for, laid out in rows (as many across as down, or one more). Each plane
// is titled (the input's name, or "component 3") and has a colour scale
// of its own under it: a bar from its smallest value (light yellow, left)
// to its largest (dark purple, right), both written under the bar. Cells
// are squares or hexagons as in the distance picture (MapGeometry.h); a
// value that is not a number is drawn grey. Planes show no labels and no
// hit marks.
#ifndef MAPTAG_WORKING_MAPJOBS_COMPONENTPLANES_H_
#define MAPTAG_WORKING_MAPJOBS_COMPONENTPLANES_H_

#include <algorithm>
#include <string>
#include <vector>

#include "Working/MapJobs/MapGeometry.h"
#include "Working/NeuralNets/MapTopology.h"

class TextOutput;

struct TComponentPlane {
  std::string title;           // raw bytes; escaped when written
  std::vector<double> values;  // one per cell, in grid order
};

struct TPlanesPicture {
  std::string title;  // raw bytes; the grid is added to it
  std::vector<int> sizes;  // grid sizes, at least one, all positive
  TMapTopology topology;
  std::vector<TComponentPlane> planes;  // at least one
};

// Where the planes and their cells go. Depends only on the grid and the
// number of planes.
class TPlanesLayout {
 public:
  TPlanesLayout(const std::vector<int>& sizes, const TMapTopology& topology, int planes);

  static constexpr double kPlaneTitle = 20;  // above each plane
  static constexpr double kScaleBand = 40;   // under each plane: the bar and its values
  static constexpr double kBarHeight = 10;
  static constexpr double kBarWidth = 140;   // at most; at least the plane's width
  static constexpr double kPlaneGap = 24;
  static constexpr double kMaxCell = 24;     // side of a square cell, largest
  static constexpr double kMinCell = 3;      // and smallest

  const TGridGeometry& Geometry() const { return geometry_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  // Top left corner of plane p (its title band included), and of its map.
  double PlaneX(int p) const;
  double PlaneY(int p) const;
  double MapY(int p) const { return PlaneY(p) + kPlaneTitle; }
  double PlaneWidth() const { return plane_width_; }
  // Cell index of plane p.
  TCellBox Cell(int p, long long index) const;
  // Top left corner of plane p's colour bar.
  double BarX(int p) const { return PlaneX(p); }
  double BarY(int p) const { return MapY(p) + geometry_.Height() + 8; }
  double BarWidth() const { return std::min(kBarWidth, plane_width_); }

 private:
  TGridGeometry geometry_;
  int across_ = 1;
  double plane_width_ = 0;
  double plane_height_ = 0;
  double width_ = 0;
  double height_ = 0;
};

// The side of a square cell of the planes: a plane about 240 units across
// (480 for a single plane), within kMinCell and kMaxCell.
double PlaneCellSide(const std::vector<int>& sizes, int planes);

// Component (counting from 1) of every cell: codebook holds one row of n
// values per cell.
std::vector<double> ComponentValues(const double* codebook, int n, long long cells, int component);

// Writes the whole SVG document to out (std::to_chars numbers, so the
// picture does not depend on the locale).
void WritePlanesPicture(const TPlanesPicture& picture, TextOutput& out);

#endif  // MAPTAG_WORKING_MAPJOBS_COMPONENTPLANES_H_
