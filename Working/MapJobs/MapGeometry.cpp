/*
 * Computes where each cell of a grid lands in a picture, relative to the map's top left corner,
 * and how large the drawn map is. The TGridGeometry constructor fixes every size once: hexagon
 * width and side, panel count and arrangement, title band, total width and height. Cell and
 * HexagonCorners then derive positions from a cell index alone. TMapLayout wraps one geometry,
 * places it below the title band with the legend to its right, and shifts the geometry's cell
 * boxes by the map's corner.
 */
#include "Working/MapJobs/MapGeometry.h"

#include <algorithm>
#include <cmath>

#include "Working/MapJobs/MapPicture.h"

namespace {

const double kSqrt3 = std::sqrt(3.0);

}  // namespace

TGridGeometry::TGridGeometry(const std::vector<int>& sizes, const TMapTopology& topology,
                             double cell)
    : cell_(cell) {
  // With one size, rows_ keeps its default 1; with no sizes, both rows_ and columns_ stay 1.
  const int d = static_cast<int>(sizes.size());
  if (d == 1) {
    columns_ = sizes[0];
  } else if (d >= 2) {
    rows_ = sizes[0];
    columns_ = sizes[1];
  }
  // A hexagonal topology that TopologyProblem rejects falls through to the rectangular layout
  // below.
  hexagonal_ = topology.shape == TGridShape::kHexagonal && TopologyProblem(topology, sizes).empty();
  if (hexagonal_) {
    // The largest square inside a pointy-top hexagon of width w has the
    // side 2w / (1 + sqrt 3).
    hexagon_width_ = cell * (1 + kSqrt3) / 2;
    // For cell 48: width 48 * 2.732 / 2 = 65.57, side 65.57 / 1.732 = 37.86.
    hexagon_side_ = hexagon_width_ / kSqrt3;
    // Odd rows stick out half a hexagon, so a second row adds half a width: 3 columns by 2 rows
    // give 3 * 65.57 + 32.78.
    width_ = columns_ * hexagon_width_ + (rows_ > 1 ? hexagon_width_ / 2 : 0);
    // Each row adds one and a half sides, plus half a side for the last row's lower tip: 2 rows
    // are 3.5 sides tall.
    height_ = (3 * rows_ + 1) * hexagon_side_ / 2;
    return;
  }
  // Sizes {4, 5, 2, 3} give 2 * 3 = 6 panels of 4 rows by 5 columns.
  for (int k = 2; k < d; ++k) panels_ *= sizes[k];
  // Six panels give ceil(sqrt 6) = 3 across and (6 + 2) / 3 = 2 rows down; the division rounds up.
  panels_across_ = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(panels_))));
  const int panels_down = (panels_ + panels_across_ - 1) / panels_across_;
  panel_title_ = d > 2 ? kPanelTitle : 0;
  const double panel_width = columns_ * cell;
  const double panel_height = panel_title_ + rows_ * cell;
  // Gaps lie only between panels, never outside the outer ones.
  width_ = panels_across_ * panel_width + (panels_across_ - 1) * kPanelGap;
  height_ = panels_down * panel_height + (panels_down - 1) * kPanelGap;
}

double TGridGeometry::PanelX(int p) const {
  // With 3 panels across, panel 4 sits in column 1 of panel row 1.
  return (p % panels_across_) * (columns_ * cell_ + kPanelGap);
}

double TGridGeometry::PanelY(int p) const {
  return (p / panels_across_) * (panel_title_ + rows_ * cell_ + kPanelGap);
}

TCellBox TGridGeometry::Cell(long long index) const {
  TCellBox box;
  box.size = cell_;
  if (hexagonal_) {
    const long long row = index / columns_, column = index % columns_;
    // The centre on the lattice: half widths across, half sides down.
    const long long across = 2 * column + 1 + (row & 1), down = 3 * row + 2;
    box.x = static_cast<double>(across) * (hexagon_width_ / 2) - cell_ / 2;
    box.y = static_cast<double>(down) * (hexagon_side_ / 2) - cell_ / 2;
    return box;
  }
  // The further coordinates vary fastest, so they pick the panel.
  const int panel = static_cast<int>(index % panels_);
  const long long in_panel = index / panels_;
  box.x = PanelX(panel) + static_cast<double>(in_panel % columns_) * cell_;
  box.y = PanelY(panel) + panel_title_ + static_cast<double>(in_panel / columns_) * cell_;
  return box;
}

std::array<double, 12> TGridGeometry::HexagonCorners(long long index) const {
  const long long row = index / columns_, column = index % columns_;
  const long long across = 2 * column + 1 + (row & 1), down = 3 * row + 2;
  // Clockwise from the top: (across, down) steps of the lattice.
  static constexpr int kSteps[6][2] = {{0, -2}, {1, -1}, {1, 1}, {0, 2}, {-1, 1}, {-1, -1}};
  std::array<double, 12> corners;
  for (int i = 0; i < 6; ++i) {
    // Integer lattice steps times a fixed half width give identical doubles for a corner shared by
    // two neighbours.
    corners[2 * i] = static_cast<double>(across + kSteps[i][0]) * (hexagon_width_ / 2);
    corners[2 * i + 1] = static_cast<double>(down + kSteps[i][1]) * (hexagon_side_ / 2);
  }
  return corners;
}

// --- the distance picture's layout -----------------------------------------

TMapLayout::TMapLayout(const std::vector<int>& sizes, bool marks, bool note,
                       const TMapTopology& topology)
    : geometry_(sizes, topology, kCell) {
  legend_x_ = kMargin + geometry_.Width() + kLegendGap;
  width_ = legend_x_ + kLegendWidth + kMargin;
  const double legend_height =
      kLegendHeight + (marks ? kMarkLegendHeight : 0) + (note ? kNoteHeight : 0);
  // The map and the legend sit side by side, so the taller of the two sets the height.
  height_ = kMargin + kTitleBand + std::max(geometry_.Height(), legend_height) + kMargin;
}

TCellBox TMapLayout::Cell(long long index) const {
  TCellBox box = geometry_.Cell(index);
  box.x += MapX();
  box.y += MapY();
  return box;
}
