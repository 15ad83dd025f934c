// The pieces of SVG text that Mapview's pictures share: numbers written
// without regard to the locale, colours of the scale, text elements, cell
// outlines and cells grouped by colour. Used by the writers of the distance
// picture (MapPicture.h) and of component planes (ComponentPlanes.h).
#ifndef MAPTAG_WORKING_MAPJOBS_PICTURESVG_H_
#define MAPTAG_WORKING_MAPJOBS_PICTURESVG_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

class TextOutput;
class TGridGeometry;
struct TMapTopology;

namespace mappicture {

// The colour of a cell whose value is not a number.
inline constexpr char kUndefinedFill[] = "#bdbdbd";
// Steps of the colour scale on a map: finer than the eye tells apart.
inline constexpr int kLevels = 64;
// Text sizes, the advance of a monospaced glyph in em, and the share of a
// cell that labels and the hit mark take.
inline constexpr double kTitleFont = 16;
inline constexpr double kPanelFont = 13;
inline constexpr double kLegendFont = 12;
inline constexpr double kLabelFontMax = 12;
inline constexpr double kLabelFontMin = 5;  // the smallest label size still read
inline constexpr double kGlyphWidth = 0.6;
inline constexpr double kLabelWidth = 0.92;  // of the cell's width
inline constexpr double kLabelHeight = 0.8;  // of its line
inline constexpr double kMarkBand = 0.4;     // of the cell's height, kept for the mark

// A coordinate or size: at most two decimals, trailing zeros dropped.
void AppendNumber(std::string* out, double value);
// A value for people: four significant digits.
void AppendValue(std::string* out, double value);
void AppendInteger(std::string* out, long long value);
// "#rrggbb".
void AppendColour(std::string* out, const std::array<unsigned char, 3>& rgb);
// ' name="number"'.
void AppendAttribute(std::string* out, const char* name, double value);
// A <text> element; extra is appended to its attributes as it stands.
void AppendText(std::string* out, double x, double y, double font, std::string_view text,
                const char* extra = "");

// The start of a picture of this size: the XML declaration, the <svg>
// element, the title (also written as the picture's first line of text,
// smaller when it is too long for the width) and a white background.
void AppendDocumentStart(std::string* out, double width, double height, const std::string& title);

// Black text (true) or white, whichever has the larger contrast ratio with
// the fill.
bool DarkTextOn(const std::array<unsigned char, 3>& fill);

// True when a label would be cut by CutLabelToFit.
bool LabelTooLong(std::string_view name);

// "4 x 6 grid", "4 x 6 hexagonal grid, wrapped", "4 x 6 grid, wrapped
// across dimension 1": the grid of a picture's title.
std::string GridText(const std::vector<int>& sizes, const TMapTopology& topology);
// "(*, *, 1, 0)": the further coordinates of panel p of a grid of more than
// two dimensions.
std::string PanelText(const std::vector<int>& sizes, int p);

// The level of value v on a scale from low to high (0 .. kLevels - 1), or
// kLevels for a value that is not finite.
int ValueLevel(double v, double low, double high);
// The fill of a level (kLevels: kUndefinedFill).
void AppendLevelColour(std::string* out, int level);
// The smallest and largest finite value; false when there is none.
bool FiniteRange(const std::vector<double>& values, double* low, double* high);

// Appends the outline of cell index, moved by (dx, dy), as one closed
// subpath: "M x y h s v s h-s z" for a square, the six corners of a
// hexagon with absolute coordinates otherwise, one line each.
void AppendCellOutline(const TGridGeometry& geometry, long long index, double dx, double dy,
                       std::string* path);

// The cells of a map filled by their levels: one path per level in use, in
// level order (a cell costs a few bytes of path data instead of an element
// of its own). paths[level] holds the outlines of the cells of that level.
void WriteLevelPaths(const std::vector<std::string>& paths, std::string* s, TextOutput& out);

// A <linearGradient> with the given id showing the scale: down, from its
// dark end (large values) at the top to its light end; or, when across,
// from its light end (small values) at the left to its dark end.
void AppendScaleGradient(std::string* out, const char* id, bool across);

}  // namespace mappicture

#endif  // MAPTAG_WORKING_MAPJOBS_PICTURESVG_H_
