/*
 * Lays out and writes the component-planes SVG. TPlanesLayout is computed once from the grid sizes
 * and the number of planes. It places the planes in rows of PlanesAcross columns and shares one
 * cell geometry among all of them. WritePlanesPicture writes the document start and one shared
 * gradient. For each plane it then writes the title, any panel titles, the cells grouped by colour
 * level, and the scale bar with its low and high values, passing each plane's text to out before
 * starting the next.
 */
#include "Working/MapJobs/ComponentPlanes.h"

#include <cmath>

#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/MapPicture.h"
#include "Working/MapJobs/PictureSvg.h"

using namespace mappicture;

namespace {

constexpr double kPlaneFont = 13;
constexpr double kScaleFont = 11;
constexpr double kPlaneSpan = 240;        // a plane's width, about, among several
constexpr double kSinglePlaneSpan = 480;  // and alone
constexpr char kGradient[] = "plane-scale";

// The ceiling of the square root: 5 planes go 3 across and 2 down. A count below 1 counts as 1.
int PlanesAcross(int planes) {
  return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max(planes, 1)))));
}

}  // namespace

// For sizes {10, 20} and four planes a plane is 20 cells across and 10 down, so the side is
// floor(240 / 20) = 12. Adding a third size of 3 makes 3 panels, 2 across, so 40 across by 20 down
// and a side of 6.
double PlaneCellSide(const std::vector<int>& sizes, int planes) {
  // Cells across and down a plane, panels of further dimensions included.
  double across = sizes.empty() ? 1 : sizes.size() == 1 ? sizes[0] : sizes[1];
  double down = sizes.size() >= 2 ? sizes[0] : 1;
  long long panels = 1;
  for (std::size_t k = 2; k < sizes.size(); ++k) panels *= sizes[k];
  // The cap keeps a very large product of sizes within int range before the cast.
  const int panels_across = PlanesAcross(static_cast<int>(std::min<long long>(panels, 1 << 30)));
  across *= panels_across;
  down *= static_cast<double>((panels + panels_across - 1) / panels_across);
  const double span = planes == 1 ? kSinglePlaneSpan : kPlaneSpan;
  const double side = std::floor(span / std::max(across, down));
  return std::clamp(side, TPlanesLayout::kMinCell, TPlanesLayout::kMaxCell);
}

// A plane is at least as wide as the 140-unit bar. Its height is the title band, the map and the
// scale band together, and planes are separated by kPlaneGap in both directions.
TPlanesLayout::TPlanesLayout(const std::vector<int>& sizes, const TMapTopology& topology,
                             int planes)
    : geometry_(sizes, topology, PlaneCellSide(sizes, planes)) {
  across_ = PlanesAcross(planes);
  const int down = (planes + across_ - 1) / across_;
  plane_width_ = std::max(geometry_.Width(), kBarWidth);
  plane_height_ = kPlaneTitle + geometry_.Height() + kScaleBand;
  width_ = 2 * TMapLayout::kMargin + across_ * plane_width_ + (across_ - 1) * kPlaneGap;
  height_ = TMapLayout::kMargin + TMapLayout::kTitleBand + down * plane_height_ +
            (down - 1) * kPlaneGap + TMapLayout::kMargin;
}

double TPlanesLayout::PlaneX(int p) const {
  return TMapLayout::kMargin + (p % across_) * (plane_width_ + kPlaneGap);
}

double TPlanesLayout::PlaneY(int p) const {
  return TMapLayout::kMargin + TMapLayout::kTitleBand + (p / across_) * (plane_height_ + kPlaneGap);
}

// The geometry's box, moved from map coordinates to plane p's map on the page.
TCellBox TPlanesLayout::Cell(int p, long long index) const {
  TCellBox box = geometry_.Cell(index);
  box.x += PlaneX(p);
  box.y += MapY(p);
  return box;
}

void WritePlanesPicture(const TPlanesPicture& picture, TextOutput& out) {
  const int count = static_cast<int>(picture.planes.size());
  const TPlanesLayout layout(picture.sizes, picture.topology, count);
  const TGridGeometry& geometry = layout.Geometry();

  std::string s;
  s.reserve(1 << 16);
  AppendDocumentStart(&s, layout.Width(), layout.Height(),
                      picture.title + ": " + GridText(picture.sizes, picture.topology));
  AppendScaleGradient(&s, kGradient, true);

  std::string scratch, value;
  // Cells are gathered into one path string per colour level, so each level is written as a group
  // by WriteLevelPaths rather than cell by cell.
  std::vector<std::string> paths(kLevels + 1);  // the last: values that are not numbers
  for (int p = 0; p < count; ++p) {
    const TComponentPlane& plane = picture.planes[static_cast<std::size_t>(p)];
    const double x = layout.PlaneX(p);
    // The plane's title, smaller when it is too long for the plane.
    scratch.clear();
    // The character count sets the font; the minimum of 1 keeps the division defined for an empty
    // title.
    const int characters = std::max(AppendXmlText(plane.title, &scratch), 1);
    const double font =
        std::min(kPlaneFont, layout.PlaneWidth() / (kGlyphWidth * characters));
    AppendText(&s, x, layout.PlaneY(p) + kPlaneFont, font, plane.title);
    for (int q = 0; geometry.PanelTitles() && q < geometry.PanelCount(); ++q) {
      AppendText(&s, x + geometry.PanelX(q), layout.MapY(p) + geometry.PanelY(q) + kPanelFont - 2,
                 kScaleFont, PanelText(picture.sizes, q));
    }

    double low = 0, high = 0;
    // The low and high values set the colour levels and are the numbers written at the ends of the
    // bar.
    FiniteRange(plane.values, &low, &high);
    for (std::string& path : paths) path.clear();
    for (std::size_t i = 0; i < plane.values.size(); ++i) {
      const int level = ValueLevel(plane.values[i], low, high);
      AppendCellOutline(geometry, static_cast<long long>(i), x, layout.MapY(p),
                        &paths[static_cast<std::size_t>(level)]);
    }
    WriteLevelPaths(paths, &s, out);

    // The plane's own scale: the bar, its smallest value at the left end
    // and its largest at the right.
    const double bar_y = layout.BarY(p);
    s.append("<rect");
    AppendAttribute(&s, "x", layout.BarX(p));
    AppendAttribute(&s, "y", bar_y);
    AppendAttribute(&s, "width", layout.BarWidth());
    AppendAttribute(&s, "height", TPlanesLayout::kBarHeight);
    s.append(" fill=\"url(#");
    s.append(kGradient);
    s.append(")\" stroke=\"#000000\" stroke-width=\"0.5\"/>\n");
    const double text_y = bar_y + TPlanesLayout::kBarHeight + kScaleFont + 2;
    value.clear();
    AppendValue(&value, low);
    AppendText(&s, layout.BarX(p), text_y, kScaleFont, value);
    value.clear();
    AppendValue(&value, high);
    AppendText(&s, layout.BarX(p) + layout.BarWidth(), text_y, kScaleFont, value,
               " text-anchor=\"end\"");
    // Passes this plane's text to out and clears s, so s holds at most one plane's text at a time.
    out.Write(s);
    s.clear();
  }
  s.append("</svg>\n");
  out.Write(s);
}
