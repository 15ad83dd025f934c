/*
 * Writes a map picture as one SVG document to out: cells coloured by their distance value, each
 * cell's labels on top, an optional hit-count mark per cell, then a legend and, when labels had no
 * room, a note. Label overflow is counted before the layout is built, because TMapLayout is told
 * whether a note is needed. Text is gathered in the string s and in two label strings, then
 * written to out in drawing order, so later elements are painted over earlier ones.
 * picture.labels, and picture.hits when it is not empty, are read at every cell index, so each
 * needs one entry per distance.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/MapPicture.h"
#include "Working/MapJobs/PictureSvg.h"

using namespace mappicture;

namespace {

// Texts of the picture.
constexpr char kLegendCaption1[] = "distance to";
constexpr char kLegendCaption2[] = "neighbours";
constexpr char kLegendFar[] = "far";
constexpr char kLegendNear[] = "near";
constexpr char kHitsCaption[] = "items per cell";
constexpr char kNoHitsCaption[] = "no items";
constexpr char kNoteCaption[] = "left out for room:";
constexpr char kNoteLabel[] = " label";  // "s" added for any count but 1
constexpr char kNoteLeftOut[] = "";
constexpr char kNoteCut[] = " cut short";

// The largest mark and the share of the cell it takes.
constexpr double kMarkRadius = 0.17;   // largest mark, as a share of the cell
constexpr double kMarkMinRadius = 1;   // any cell with items stays visible

// Radius grows with the square root of the count, so the mark's area is proportional to hits: with
// hits a quarter of most, the radius is half the largest, 0.17 * kCell / 2. A zero or negative
// count gives 0, which callers take as no mark.
double MarkRadius(long long hits, long long most) {
  if (hits <= 0 || most <= 0) return 0;
  const double r = kMarkRadius * TMapLayout::kCell *
                   std::sqrt(static_cast<double>(hits) / static_cast<double>(most));
  return std::max(r, kMarkMinRadius);
}

}  // namespace

void WriteMapPicture(const TMapPicture& picture, TextOutput& out) {
  const bool marks = !picture.hits.empty();
  const std::size_t cells = picture.distances.size();
  // What cells cannot show, counted first: the note needs room.
  const std::size_t lines = static_cast<std::size_t>(LabelLinesThatFit(marks));
  // Starts from the counts already in picture and adds, per cell, the names beyond the lines that
  // fit: with 5 names and 3 lines, 2 are added. Only names that will be shown are tested for being
  // cut.
  long long left_out = picture.labels_left_out;
  long long cut = picture.labels_cut;
  for (const std::vector<std::string>& names : picture.labels) {
    left_out += static_cast<long long>(names.size() - std::min(names.size(), lines));
    for (std::size_t j = 0; j < std::min(names.size(), lines); ++j) {
      cut += LabelTooLong(names[j]);
    }
  }
  const bool note = left_out > 0 || cut > 0;
  // Every position used below, for cells, panels and legend, comes from this layout, which is
  // given marks and note as well as the grid.
  const TMapLayout layout(picture.sizes, marks, note, picture.topology);

  double low = 0, high = 0;
  // When no distance is finite, low and high stay 0 and every cell gets level kLevels, so the
  // range goes unused; when all finite values are equal, ValueLevel puts them all at level 0.
  FiniteRange(picture.distances, &low, &high);
  // most is 0 without marks; with marks it is also 0 when every count is 0, and then MarkRadius
  // draws no mark and the legend shows the no-items caption.
  const long long most = marks ? *std::max_element(picture.hits.begin(), picture.hits.end()) : 0;

  std::string s;
  s.reserve(1 << 16);
  AppendDocumentStart(&s, layout.Width(), layout.Height(),
                      picture.title + ": " + GridText(picture.sizes, picture.topology));
  // Panel titles appear only when the layout asks for them; PanelText turns the panel index p into
  // the fixed coordinates of the further dimensions.
  for (int p = 0; layout.PanelTitles() && p < layout.PanelCount(); ++p) {
    AppendText(&s, layout.PanelX(p), layout.PanelY(p) + kPanelFont, kPanelFont,
               PanelText(picture.sizes, p));
  }

  // Cells, then the labels in two groups by text colour, then the marks.
  // The scale is drawn in kLevels steps, finer than the eye can tell apart
  // on a map, so that the cells of one step make one path: a cell costs a
  // few bytes of path data instead of an element of its own.
  std::vector<std::string> paths(kLevels + 1);  // the last: undefined distances
  // Labels are collected apart from s because they must follow all level paths, which are complete
  // only after the loop; escaped and shortened are reused for every name to keep their storage.
  std::string dark_text, light_text, escaped, shortened;
  for (std::size_t i = 0; i < cells; ++i) {
    const TCellBox box = layout.Cell(static_cast<long long>(i));
    const double v = picture.distances[i];
    const int level = ValueLevel(v, low, high);
    // Same colour as AppendLevelColour gives the level: the scale colour at level / 63 below
    // kLevels, the fixed undefined fill at kLevels; it is needed here to choose the label colour.
    const std::array<unsigned char, 3> fill =
        level < kLevels ? ScaleColour(static_cast<double>(level) / (kLevels - 1))
                        : std::array<unsigned char, 3>{0xbd, 0xbd, 0xbd};
    // The outline joins the path of its level, so all cells of one colour become a single path
    // element.
    AppendCellOutline(layout.Geometry(), static_cast<long long>(i), layout.MapX(), layout.MapY(),
                      &paths[static_cast<std::size_t>(level)]);

    const std::vector<std::string>& names = picture.labels[i];
    if (names.empty()) continue;
    // Each label goes to the group whose text colour contrasts more with this cell's fill, so each
    // group sets its fill once.
    std::string* text = DarkTextOn(fill) ? &dark_text : &light_text;
    // With marks, the upper kMarkBand share of the cell is kept for the mark and the labels share
    // the rest, divided evenly among the shown lines.
    const double top = box.y + (marks ? kMarkBand * box.size : 0);
    const std::size_t shown = std::min(names.size(), lines);
    const double line = (box.y + box.size - top) / static_cast<double>(shown);
    for (std::size_t j = 0; j < shown; ++j) {
      escaped.clear();
      shortened = names[j];
      CutLabelToFit(&shortened);
      const int characters = std::max(AppendXmlText(shortened, &escaped), 1);
      const double font = std::min({kLabelFontMax, kLabelHeight * line,
                                    kLabelWidth * box.size / (kGlyphWidth * characters)});
      text->append("<text");
      AppendAttribute(text, "x", box.x + box.size / 2);
      // The baseline sits at the middle of line j, moved down by 0.35 of the font so the text
      // looks centred there.
      AppendAttribute(text, "y", top + (static_cast<double>(j) + 0.5) * line + 0.35 * font);
      AppendAttribute(text, "font-size", font);
      text->push_back('>');
      text->append(escaped);
      text->append("</text>\n");
    }
  }
  // WriteLevelPaths leaves the end of the last path in s, so s must be written to out before the
  // label strings; the group opening appended next goes out with it.
  WriteLevelPaths(paths, &s, out);
  s.append("<g text-anchor=\"middle\" fill=\"#000000\">\n");
  out.Write(s);
  s.clear();
  out.Write(dark_text);
  s.append("</g>\n<g text-anchor=\"middle\" fill=\"#ffffff\">\n");
  out.Write(s);
  s.clear();
  out.Write(light_text);
  s.append("</g>\n");

  // Marks come after the labels so they lie on top; each circle is centred in its cell's mark
  // band.
  if (marks) {
    s.append("<g fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1\">\n");
    for (std::size_t i = 0; i < cells; ++i) {
      const double r = MarkRadius(picture.hits[i], most);
      if (r <= 0) continue;
      const TCellBox box = layout.Cell(static_cast<long long>(i));
      s.append("<circle");
      AppendAttribute(&s, "cx", box.x + box.size / 2);
      AppendAttribute(&s, "cy", box.y + kMarkBand / 2 * box.size);
      AppendAttribute(&s, "r", r);
      s.append("/>\n");
      // s is flushed past 64 KiB so a map with many cells does not hold all its circles in memory
      // at once.
      if (s.size() > (1 << 16)) {
        out.Write(s);
        s.clear();
      }
    }
    s.append("</g>\n");
  }

  // The legend: the colour scale from far (top) to near (bottom).
  const double lx = layout.LegendX();
  const double ly = layout.LegendY();
  // The bar runs from high at the top to low at the bottom, matching the downward gradient
  // AppendScaleGradient writes when across is false.
  const double bar_top = ly + 36, bar_height = 160, bar_width = 20;
  AppendScaleGradient(&s, "scale", false);
  AppendText(&s, lx, ly + 12, kLegendFont, kLegendCaption1);
  AppendText(&s, lx, ly + 26, kLegendFont, kLegendCaption2);
  s.append("<rect");
  AppendAttribute(&s, "x", lx);
  AppendAttribute(&s, "y", bar_top);
  AppendAttribute(&s, "width", bar_width);
  AppendAttribute(&s, "height", bar_height);
  s.append(" fill=\"url(#scale)\" stroke=\"#000000\" stroke-width=\"0.5\"/>\n");
  std::string value;
  AppendValue(&value, high);
  AppendText(&s, lx + bar_width + 6, bar_top + 10, kLegendFont, value + " " + kLegendFar);
  value.clear();
  AppendValue(&value, low);
  AppendText(&s, lx + bar_width + 6, bar_top + bar_height, kLegendFont, value + " " + kLegendNear);

  if (marks) {
    // Sample marks: the largest count, about a quarter of it, and one.
    const double top = bar_top + bar_height + 30;
    AppendText(&s, lx, top, kLegendFont, most > 0 ? kHitsCaption : kNoHitsCaption);
    // Counts below 1 are dropped and equal neighbours merged: most 10 gives 10, 3, 1; most 2 gives
    // 2, 1, 1 and then 2, 1; most 1 gives just 1; most 0 leaves none, so only the caption is
    // drawn.
    std::vector<long long> samples = {most, (most + 2) / 4, std::min(most, 1LL)};
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](long long v) { return v < 1; }),
                  samples.end());
    samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
    // Sample circles are spaced by twice the largest radius plus 30, so circles up to that radius
    // do not overlap; their numbers are gathered in counts and written after the group, outside
    // its fill and stroke.
    const double r_max = kMarkRadius * TMapLayout::kCell;
    double x = lx + r_max;
    s.append("<g fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1\">\n");
    std::string counts;
    for (long long count : samples) {
      s.append("<circle");
      AppendAttribute(&s, "cx", x);
      AppendAttribute(&s, "cy", top + 10 + r_max);
      AppendAttribute(&s, "r", MarkRadius(count, most));
      s.append("/>\n");
      value.clear();
      AppendInteger(&value, count);
      AppendText(&counts, x, top + 10 + 2 * r_max + 16, kLegendFont, value,
                 " text-anchor=\"middle\"");
      x += 2 * r_max + 30;
    }
    s.append("</g>\n");
    s.append(counts);
  }
  if (note) {
    // Under the legend: what the cells had no room for.
    double y = ly + TMapLayout::kLegendHeight + (marks ? TMapLayout::kMarkLegendHeight : 0);
    AppendText(&s, lx, y, kLegendFont, kNoteCaption);
    // Each count gets its own line and is skipped when 0: cut 1 gives "1 label cut short", cut 3
    // gives "3 labels cut short".
    for (const auto& [count, what] : {std::pair{left_out, kNoteLeftOut}, std::pair{cut, kNoteCut}}) {
      if (count == 0) continue;
      value.clear();
      AppendInteger(&value, count);
      value += kNoteLabel;
      if (count != 1) value += 's';
      value += what;
      y += 16;
      // A long line gets a smaller font so it stays within the legend's width.
      const double font = std::min(kLegendFont, TMapLayout::kLegendWidth /
                                                    (kGlyphWidth * static_cast<double>(value.size())));
      AppendText(&s, lx, y, font, value);
    }
  }
  s.append("</svg>\n");
  out.Write(s);
}
