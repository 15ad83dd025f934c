// Pictures of maps of every shape: hexagonal and wrapped grids, and
// component planes. Networks are loaded from text and given their topology
// in memory, then drawn through the job's entry for a loaded network; the
// pictures are read back from their path data and rendered.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ComponentPlanes.h"
#include "Working/MapJobs/MapGeometry.h"
#include "Working/MapJobs/MapPicture.h"
#include "Working/NeuralNets/MapTopology.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "support/PictureSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace picturesupport;
using testsupport::ReadFile;
using testsupport::TempDir;

using Point = std::array<double, 2>;

TMapTopology Hexagonal(std::vector<bool> wrapped = {}) {
  TMapTopology topology;
  topology.shape = TGridShape::kHexagonal;
  topology.wrapped = std::move(wrapped);
  return topology;
}

TMapTopology Wrapped(std::vector<bool> wrapped) {
  TMapTopology topology;
  topology.wrapped = std::move(wrapped);
  return topology;
}

int SharedCorners(const std::vector<Point>& a, const std::vector<Point>& b) {
  int shared = 0;
  for (const Point& p : a) shared += std::count(b.begin(), b.end(), p) > 0;
  return shared;
}

// Inside the convex polygon (corners clockwise on the screen, y down), or
// on its edge.
bool Inside(const std::vector<Point>& polygon, Point p) {
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    const double cross = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
    if (cross < -1e-9) return false;
  }
  return true;
}

std::vector<Point> Corners(const TGridGeometry& geometry, long long index) {
  const std::array<double, 12> c = geometry.HexagonCorners(index);
  std::vector<Point> corners;
  for (int i = 0; i < 6; ++i) corners.push_back({c[2 * i], c[2 * i + 1]});
  return corners;
}

// The grid neighbours of every cell on the grid's flat form: the cells
// whose outlines touch in the picture (wrapped ones meet across the seam).
std::vector<std::vector<int>> FlatNeighbours(const std::vector<int>& grid, TGridShape shape) {
  TMapTopology flat;
  flat.shape = shape;
  std::vector<std::vector<int>> all;
  for (long long i = 0; i < CellCount(grid); ++i) {
    const std::vector<int> c = Coordinates(grid, i);
    all.push_back(GridNeighbours(flat, grid, c.data()));
  }
  return all;
}

TEST(MapGeometryHexagons, CornersCentresAndSharedEdges) {
  const double w = 48 * (1 + std::sqrt(3.0)) / 2;  // holds a 48-unit square
  for (const std::vector<int>& grid : std::vector<std::vector<int>>{{1, 1}, {1, 4}, {2, 2}, {3, 4}, {5, 3}}) {
    const TGridGeometry geometry(grid, Hexagonal(), 48);
    ASSERT_TRUE(geometry.Hexagonal());
    EXPECT_NEAR(geometry.HexagonWidth(), w, 1e-12);
    const std::vector<std::vector<int>> neighbours = FlatNeighbours(grid, TGridShape::kHexagonal);
    const long long cells = CellCount(grid);
    for (long long i = 0; i < cells; ++i) {
      const std::vector<Point> corners = Corners(geometry, i);
      // Six different corners, all on the picture.
      EXPECT_EQ(std::set<Point>(corners.begin(), corners.end()).size(), 6u);
      for (const Point& p : corners) {
        EXPECT_GE(p[0], -1e-9);
        EXPECT_GE(p[1], -1e-9);
        EXPECT_LE(p[0], geometry.Width() + 1e-9);
        EXPECT_LE(p[1], geometry.Height() + 1e-9);
      }
      // The centre is the topology's cell centre, one hexagon width per
      // unit of grid distance.
      const std::vector<int> c = Coordinates(grid, i);
      double centre[2];
      CellCentre(Hexagonal(), grid, c.data(), centre);
      Point mean{0, 0};
      for (const Point& p : corners) mean[0] += p[0] / 6, mean[1] += p[1] / 6;
      EXPECT_NEAR(mean[0], w / 2 + w * centre[1], 1e-9) << i;
      EXPECT_NEAR(mean[1], w / std::sqrt(3.0) + w * centre[0], 1e-9) << i;
      // The cell's square (for labels and marks) lies inside the hexagon.
      const TCellBox box = geometry.Cell(i);
      EXPECT_EQ(box.size, 48);
      for (Point p : {Point{box.x, box.y}, Point{box.x + 48, box.y}, Point{box.x, box.y + 48},
                      Point{box.x + 48, box.y + 48}}) {
        EXPECT_TRUE(Inside(corners, p)) << i << ": " << p[0] << "," << p[1];
      }
      // Grid neighbours share an edge (two corners, the same numbers);
      // other cells share no corner.
      for (long long j = 0; j < cells; ++j) {
        if (j == i) continue;
        const bool neighbour = std::count(neighbours[i].begin(), neighbours[i].end(), j) > 0;
        EXPECT_EQ(SharedCorners(corners, Corners(geometry, j)), neighbour ? 2 : 0)
            << "cells " << i << " and " << j << " of " << grid[0] << " x " << grid[1];
      }
    }
  }
  // Odd rows sit half a hexagon to the right.
  const TGridGeometry geometry({3, 4}, Hexagonal(), 48);
  EXPECT_NEAR(geometry.Cell(4).x - geometry.Cell(0).x, w / 2, 1e-12);
  EXPECT_EQ(geometry.Cell(8).x, geometry.Cell(0).x);
  EXPECT_NEAR(geometry.Width(), 4.5 * w, 1e-9);
}

TEST(MapGeometryHexagons, OnlyTwoDimensionalGridsAreHexagonal) {
  // A shape the grid cannot take is drawn as squares.
  EXPECT_FALSE(TGridGeometry({6}, Hexagonal(), 48).Hexagonal());
  EXPECT_FALSE(TGridGeometry({2, 2, 2}, Hexagonal(), 48).Hexagonal());
  EXPECT_FALSE(TGridGeometry({3, 2}, Hexagonal({true}), 48).Hexagonal());  // odd rows wrapped
  EXPECT_TRUE(TGridGeometry({4, 2}, Hexagonal({true, true}), 48).Hexagonal());
}

TEST(MapPictureDistances, OverTheTopologysNeighbours) {
  struct Case {
    std::vector<int> grid;
    TMapTopology topology;
    std::vector<double> codebook;  // one component
    std::vector<double> expected;
  } cases[] = {
      // A ring of 4: cell 0's neighbours are 1 and 3.
      {{4}, Wrapped({true}), {0, 1, 3, 7}, {(1 + 7) / 2.0, (1 + 2) / 2.0, (2 + 4) / 2.0, (7 + 4) / 2.0}},
      // The same line flat.
      {{4}, Wrapped({false}), {0, 1, 3, 7}, {1, (1 + 2) / 2.0, (2 + 4) / 2.0, 4}},
      // A ring of 2: the one other cell counts once; of 1: no neighbour.
      {{2}, Wrapped({true}), {0, 3}, {3, 3}},
      {{1}, Wrapped({true}), {5}, {0}},
      // A cylinder of 2 x 3, wrapped across: cell (r, c) holds 3r + c.
      {{2, 3}, Wrapped({false, true}), {0, 1, 2, 3, 4, 5},
       {(3 + 1 + 2) / 3.0, (3 + 1 + 1) / 3.0, (3 + 1 + 2) / 3.0, (3 + 1 + 2) / 3.0,
        (3 + 1 + 1) / 3.0, (3 + 1 + 2) / 3.0}},
      // Hexagons 2 x 2: (0,0) touches (0,1), (1,0); (0,1) touches (0,0),
      // (1,0), (1,1); (1,0) touches (0,0), (0,1), (1,1); (1,1) touches
      // (0,1), (1,0).
      {{2, 2}, Hexagonal(), {0, 1, 10, 20},
       {(1 + 10) / 2.0, (1 + 9 + 19) / 3.0, (10 + 9 + 10) / 3.0, (19 + 10) / 2.0}},
      // Squares 2 x 2 for comparison: no diagonal.
      {{2, 2}, TMapTopology(), {0, 1, 10, 20},
       {(1 + 10) / 2.0, (1 + 19) / 2.0, (10 + 10) / 2.0, (19 + 10) / 2.0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnifiedDistances(c.codebook.data(), 1, c.grid, c.topology), c.expected)
        << c.grid.size() << " dimensions, " << c.codebook.size() << " cells";
  }
  // A hexagonal torus: every cell has six neighbours. With cell i at
  // i * i on a line, the distances are sums of six terms.
  const std::vector<int> torus = {4, 4};
  std::vector<double> codebook;
  for (int i = 0; i < 16; ++i) codebook.push_back(i * i);
  const std::vector<double> d = UnifiedDistances(codebook.data(), 1, torus, Hexagonal({true, true}));
  for (int i = 0; i < 16; ++i) {
    const std::vector<int> c = Coordinates(torus, i);
    const std::vector<int> n = GridNeighbours(Hexagonal({true, true}), torus, c.data());
    ASSERT_EQ(n.size(), 6u);
    double sum = 0;
    for (int j : n) sum += std::fabs(codebook[i] - codebook[j]);
    EXPECT_EQ(d[i], sum / 6) << i;
  }
}

// A loaded network with the given topology, and the files to draw it.
struct Drawing {
  TempDir dir;
  std::unique_ptr<TKohonenNetwork> net;
  TMapViewRequest request;

  Drawing(const std::vector<int>& grid, int n, const std::vector<double>& codebook,
          const TMapTopology& topology) {
    request.weight_file = dir.Write("map.net", KohonenNet(grid, n, codebook));
    request.map_file = dir.Write("map.dat", MapFile(grid, std::vector<std::string>(CellCount(grid), "[]")));
    request.picture_file = dir.File("map.svg");
    char scratch[kScratchSize];
    net.reset(dynamic_cast<TKohonenNetwork*>(LoadNetwork(scratch, request.weight_file.c_str(), nullptr)));
    if (net != nullptr) net->SetTopology(topology);
  }

  // Draws the picture and returns its text; empty on a refusal.
  std::string Draw() {
    if (net == nullptr) {
      ADD_FAILURE() << "no network";
      return "";
    }
    const TJobStatus status = DrawNetworkPicture(*net, request);
    if (!status.ok()) {
      ADD_FAILURE() << "not drawn: " << status.ToString();
      return "";
    }
    return ReadFile(request.picture_file);
  }
};

// The drawn cell whose centre is nearest to the point.
const DrawnCell& CellAt(const std::vector<DrawnCell>& cells, Point p) {
  return *std::min_element(cells.begin(), cells.end(), [&p](const DrawnCell& a, const DrawnCell& b) {
    const Point ca = a.Centre(), cb = b.Centre();
    return std::hypot(ca[0] - p[0], ca[1] - p[1]) < std::hypot(cb[0] - p[0], cb[1] - p[1]);
  });
}

// "#rrggbb" as the renderer's pixel.
std::array<int, 3> Rgb(const std::string& fill) {
  const long v = std::stol(fill.substr(1), nullptr, 16);
  return {static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
}

// The fill of a cell at t (0 .. 1) along its scale: one of 64 steps.
std::string Fill(double t) {
  const std::array<unsigned char, 3> rgb = ScaleColour(std::lround(t * 63) / 63.0);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

Point BoxCentre(const TCellBox& box) { return {box.x + box.size / 2, box.y + box.size / 2}; }

// Two clusters on a hexagonal 4 x 5 map: columns 0-1 at one point, 2-4 at
// another. Every cell is a hexagon where the layout puts it, neighbours
// share an edge in the picture's own numbers, and the border is dark.
TEST(MapPictureShapes, HexagonalMapDrawnAsHexagons) {
  REQUIRE_COMMAND("xmllint");
  REQUIRE_COMMAND("rsvg-convert");
  REQUIRE_PNG();
  const std::vector<int> grid = {4, 5};
  std::vector<double> codebook;
  for (int i = 0; i < 20; ++i) codebook.push_back(i % 5 >= 2 ? 10 : 0);
  Drawing drawing(grid, 1, codebook, Hexagonal());
  const std::string svg = drawing.Draw();
  ExpectWellFormed(drawing.request.picture_file, drawing.dir);
  EXPECT_NE(Texts(drawing.request.picture_file, drawing.dir).find(": 4 x 5 hexagonal grid\n"),
            std::string::npos);

  const std::vector<DrawnCell> cells = DrawnCells(svg);
  ASSERT_EQ(cells.size(), 20u);
  const TMapLayout layout(grid, false, false, Hexagonal());
  std::vector<const DrawnCell*> at(20);
  for (int i = 0; i < 20; ++i) {
    const Point centre = BoxCentre(layout.Cell(i));
    at[i] = &CellAt(cells, centre);
    EXPECT_EQ(at[i]->corners.size(), 6u) << i;
    EXPECT_NEAR(at[i]->Centre()[0], centre[0], 0.01) << i;
    EXPECT_NEAR(at[i]->Centre()[1], centre[1], 0.01) << i;
  }
  EXPECT_EQ(std::set<const DrawnCell*>(at.begin(), at.end()).size(), 20u);
  const std::vector<std::vector<int>> neighbours = FlatNeighbours(grid, TGridShape::kHexagonal);
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      if (j == i) continue;
      const bool neighbour = std::count(neighbours[i].begin(), neighbours[i].end(), j) > 0;
      EXPECT_EQ(SharedCorners(at[i]->corners, at[j]->corners), neighbour ? 2 : 0) << i << ", " << j;
    }
  }

  // Only the cells beside the border (columns 1 and 2: a neighbour across
  // it) are off the near end of the scale; rendered, each hexagon shows its
  // fill.
  Image image;
  ASSERT_TRUE(Render(drawing.request.picture_file, drawing.dir, &image));
  for (int i = 0; i < 20; ++i) {
    const int column = i % 5;
    EXPECT_EQ(at[i]->fill == "#fde725", column != 1 && column != 2) << i;
    const Point centre = BoxCentre(layout.Cell(i));
    EXPECT_EQ(image.At(centre[0], centre[1]), Rgb(at[i]->fill)) << i;
    // Near a corner too: the hexagon, not a square, is filled.
    const Point top = at[i]->corners[0];
    EXPECT_EQ(image.At(top[0], top[1] + 3), Rgb(at[i]->fill)) << i;
  }
  // The shift of odd rows: left of row 1's first hexagon is background,
  // where row 0's first hexagon is drawn at the same distance from the edge.
  const double w = layout.Geometry().HexagonWidth();
  const Point row0 = BoxCentre(layout.Cell(0)), row1 = BoxCentre(layout.Cell(5));
  EXPECT_EQ(image.At(layout.MapX() + w / 4, row1[1]), (std::array<int, 3>{255, 255, 255}));
  EXPECT_NE(image.At(layout.MapX() + w / 4, row0[1]), (std::array<int, 3>{255, 255, 255}));
}

// A line of 4 cells at 0, 0, 0, 10: flat, cell 0 is inside a cluster; wrapped,
// its neighbour across the seam (cell 3) puts it on the border, as far as
// cell 2.
TEST(MapPictureShapes, WrappedDistancesCrossTheSeam) {
  const std::vector<int> grid = {1, 4};
  for (bool wrapped : {false, true}) {
    Drawing drawing(grid, 1, {0, 0, 0, 10}, Wrapped({false, wrapped}));
    const std::string svg = drawing.Draw();
    const std::vector<DrawnCell> cells = DrawnCells(svg);
    ASSERT_EQ(cells.size(), 4u);
    const TMapLayout layout(grid, false);
    std::vector<std::string> fills;
    for (int i = 0; i < 4; ++i) {
      const DrawnCell& cell = CellAt(cells, BoxCentre(layout.Cell(i)));
      EXPECT_EQ(cell.corners.size(), 4u);
      fills.push_back(cell.fill);
    }
    // Flat: 0, 0, 5, 10. Wrapped: 5, 0, 5, 10.
    EXPECT_EQ(fills[3], "#440154");
    EXPECT_EQ(fills[1], "#fde725");
    EXPECT_EQ(fills[0], wrapped ? fills[2] : "#fde725");
    EXPECT_NE(fills[2], "#fde725");
    EXPECT_NE(svg.find(wrapped ? ": 1 x 4 grid, wrapped across dimension 1</title>"
                               : ": 1 x 4 grid</title>"),
              std::string::npos);
  }
  // A torus is "wrapped".
  Drawing torus({2, 2}, 1, {0, 1, 2, 3}, Wrapped({true, true}));
  EXPECT_NE(torus.Draw().find(": 2 x 2 grid, wrapped</title>"), std::string::npos);
}

// Component planes on a hexagonal map, in the order asked for: each plane
// has its own scale, its largest value dark and its smallest light.
TEST(MapPictureShapes, ComponentPlanesOfAHexagonalMap) {
  const std::vector<int> grid = {2, 3};
  // Component 1 rises along the cells; component 2 is largest at cell 4,
  // smallest at cell 1, on another range.
  const std::vector<double> codebook = {0, 500, 1, -20, 2, 300, 3, 100, 4, 900, 5, 0};
  Drawing drawing(grid, 2, codebook, Hexagonal());
  drawing.request.components = {2, 1};
  const std::string svg = drawing.Draw();
  const std::vector<DrawnCell> cells = DrawnCells(svg);
  ASSERT_EQ(cells.size(), 12u);
  const TPlanesLayout layout(grid, Hexagonal(), 2);
  const struct {
    int component;
    int max_cell, min_cell;
  } planes[] = {{2, 4, 1}, {1, 5, 0}};
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(CellAt(cells, BoxCentre(layout.Cell(p, i))).corners.size(), 6u);
    }
    EXPECT_EQ(CellAt(cells, BoxCentre(layout.Cell(p, planes[p].max_cell))).fill, "#440154") << p;
    EXPECT_EQ(CellAt(cells, BoxCentre(layout.Cell(p, planes[p].min_cell))).fill, "#fde725") << p;
  }
  // Cell 3 of component 2: 100 on -20 .. 900; of component 1: 3 on 0 .. 5.
  EXPECT_EQ(CellAt(cells, BoxCentre(layout.Cell(0, 3))).fill, Fill(120.0 / 920));
  EXPECT_EQ(CellAt(cells, BoxCentre(layout.Cell(1, 3))).fill, Fill(3.0 / 5));
  const std::size_t plane2 = svg.find(">component 2</text>"), plane1 = svg.find(">component 1</text>");
  ASSERT_NE(plane2, std::string::npos);
  ASSERT_NE(plane1, std::string::npos);
  EXPECT_LT(plane2, plane1);
  // Each plane's scale gives its own range.
  EXPECT_NE(svg.find(">-20</text>"), std::string::npos);
  EXPECT_NE(svg.find(">900</text>"), std::string::npos);
  EXPECT_NE(svg.find(">0</text>"), std::string::npos);
  EXPECT_NE(svg.find(">5</text>"), std::string::npos);
}

// A topology the grid cannot take is refused in one line, nothing written.
TEST(MapPictureShapes, TopologiesTheGridCannotTake) {
  const struct {
    std::vector<int> grid;
    TMapTopology topology;
    std::string problem;
  } cases[] = {
      {{3, 2}, Hexagonal({true}),
       "a hexagonal grid wrapped across its rows needs an even number of rows, not 3"},
      {{6}, Hexagonal(), "a hexagonal grid has 2 dimensions, not 1"},
      {{2, 2, 2}, Hexagonal(), "a hexagonal grid has 2 dimensions, not 3"},
      {{4}, Wrapped({true, true}), "wrap given for 2 dimensions, the grid has 1"},
  };
  for (const auto& c : cases) {
    Drawing drawing(c.grid, 1, std::vector<double>(CellCount(c.grid), 0), c.topology);
    ASSERT_NE(drawing.net, nullptr);
    const TJobStatus status = DrawNetworkPicture(*drawing.net, drawing.request);
    EXPECT_EQ(status.code(), TJobCode::kMismatch);
    EXPECT_EQ(status.message(), "weight file " + drawing.request.weight_file + ": " + c.problem);
    EXPECT_FALSE(testsupport::FileExists(drawing.request.picture_file));
  }
}

TEST(MapPictureShapes, PlanesApartAndInside) {
  const std::vector<std::vector<int>> grids = {{1}, {7}, {2, 3}, {40, 40}, {2, 3, 4}, {300, 2}};
  for (const auto& grid : grids) {
    for (TMapTopology topology : {TMapTopology(), Hexagonal()}) {
      for (int count : {1, 2, 5, 16}) {
        const TPlanesLayout layout(grid, topology, count);
        const double side = layout.Geometry().CellSide();
        EXPECT_GE(side, TPlanesLayout::kMinCell);
        EXPECT_LE(side, TPlanesLayout::kMaxCell);
        std::vector<std::array<double, 4>> boxes;  // x0, y0, x1, y1 of each plane
        for (int p = 0; p < count; ++p) {
          const double x = layout.PlaneX(p), y = layout.PlaneY(p);
          boxes.push_back({x, y, x + layout.PlaneWidth(), layout.BarY(p) + TPlanesLayout::kBarHeight});
          EXPECT_GE(x, TMapLayout::kMargin);
          EXPECT_GE(y, TMapLayout::kMargin + TMapLayout::kTitleBand);
          EXPECT_LE(x + layout.PlaneWidth(), layout.Width());
          EXPECT_LE(layout.BarY(p) + TPlanesLayout::kScaleBand - 8, layout.Height());
          const TCellBox last = layout.Cell(p, CellCount(grid) - 1);
          EXPECT_LE(last.x + last.size, x + layout.PlaneWidth() + 1e-9);
          EXPECT_LE(last.y + last.size, layout.BarY(p));
        }
        for (std::size_t a = 0; a < boxes.size(); ++a) {
          for (std::size_t b = 0; b < a; ++b) {
            const bool apart = boxes[a][2] <= boxes[b][0] || boxes[b][2] <= boxes[a][0] ||
                               boxes[a][3] <= boxes[b][1] || boxes[b][3] <= boxes[a][1];
            EXPECT_TRUE(apart) << a << " and " << b;
          }
        }
      }
    }
  }
  // Small maps get large cells, large maps small ones; one plane alone
  // twice the room.
  EXPECT_EQ(PlaneCellSide({2, 3}, 4), TPlanesLayout::kMaxCell);
  EXPECT_EQ(PlaneCellSide({40, 40}, 4), 6);
  EXPECT_EQ(PlaneCellSide({40, 40}, 1), 12);
  EXPECT_EQ(PlaneCellSide({1000}, 4), TPlanesLayout::kMinCell);
}

}  // namespace
