/*
 * Builds the SVG text pieces the map writers share, appending to strings the caller owns: numbers
 * written by std::to_chars so the locale never changes them, colours from a ten-stop table, text
 * elements and cell outlines. ValueLevel turns a value into one of kLevels levels, ScaleColour
 * turns a level's share into a colour, and the outlines of cells of one level are gathered into
 * one path string that WriteLevelPaths streams to a TextOutput. DarkTextOn picks the label colour
 * with the larger contrast against a fill.
 */
#include "Working/MapJobs/PictureSvg.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/MapGeometry.h"
#include "Working/MapJobs/MapPicture.h"

namespace {

// The colour map, ten evenly spaced stops from dark purple through blue and
// green to yellow (the "viridis" map): lightness rises steadily along it and
// its hues stay apart for the common kinds of colour-blindness.
constexpr unsigned char kStops[][3] = {
    {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3E, 0x4A, 0x89}, {0x31, 0x68, 0x8E},
    {0x26, 0x82, 0x8E}, {0x1F, 0x9E, 0x89}, {0x35, 0xB7, 0x79}, {0x6D, 0xCD, 0x59},
    {0xB4, 0xDE, 0x2C}, {0xFD, 0xE7, 0x25},
};
// Number of rows in kStops; ScaleColour interpolates between neighbouring rows and the gradient
// writes one stop per row.
constexpr int kStopCount = sizeof(kStops) / sizeof(kStops[0]);

// Undoes the sRGB transfer curve: a channel byte becomes linear light in 0..1, linear below
// 0.04045 and the 2.4 power curve above.
double LinearChannel(unsigned char c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

// Maps t in 0..1 onto the stops by linear interpolation, rounding each channel. Values outside the
// range are clamped first; the !(t > 0) form also catches NaN, which a plain t < 0 test would let
// through.
std::array<unsigned char, 3> ScaleColour(double t) {
  if (!(t > 0)) t = 0;  // also NaN
  if (t > 1) t = 1;
  // 0 is the light end of the table, 1 the dark end.
  const double position = (1 - t) * (kStopCount - 1);
  // The min keeps low + 1 inside the table when position is exactly the last index. Example: t = 0
  // gives position 9, low 8 and f 1, so exactly the last stop; t = 0.5 gives position 4.5, halfway
  // between rows 4 and 5.
  const int low = std::min(static_cast<int>(position), kStopCount - 2);
  const double f = position - low;
  std::array<unsigned char, 3> rgb;
  for (int c = 0; c < 3; ++c) {
    const double v = kStops[low][c] + f * (kStops[low + 1][c] - kStops[low][c]);
    rgb[c] = static_cast<unsigned char>(std::lround(v));
  }
  return rgb;
}

namespace mappicture {

// A coordinate or size: at most two decimals, trailing zeros dropped.
void AppendNumber(std::string* out, double value) {
  // Fixed notation with two decimals, then trimmed: 12.50 becomes "12.5", 3.00 becomes "3", and
  // -0.001, written "-0.00", becomes "-0" and then "0". A failed conversion appends nothing.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) return;
  char* p = end;
  while (p[-1] == '0') --p;  // fixed notation always has a "." here
  if (p[-1] == '.') --p;
  // Only the exact text "-0" is changed, so a negative value that rounds to zero shows no minus
  // sign.
  const bool negative_zero = p - buffer == 2 && buffer[0] == '-' && buffer[1] == '0';
  out->append(negative_zero ? buffer + 1 : buffer, p);
}

// A value for people: four significant digits.
void AppendValue(std::string* out, double value) {
  // General format with four significant digits: 0.123456 becomes "0.1235", and very large or
  // small values take exponent notation. A failed conversion appends nothing.
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 4);
  if (error == std::errc()) out->append(buffer, end);
}

// 32 bytes hold the digits and sign of any long long.
void AppendInteger(std::string* out, long long value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out->append(buffer, end);
}

void AppendColour(std::string* out, const std::array<unsigned char, 3>& rgb) {
  constexpr char kHex[] = "0123456789abcdef";
  out->push_back('#');
  for (unsigned char c : rgb) {
    // High nibble, then low nibble, always two digits per channel: {255, 0, 16} becomes "#ff0010".
    out->push_back(kHex[c >> 4]);
    out->push_back(kHex[c & 15]);
  }
}

// Attribute name="number".
void AppendAttribute(std::string* out, const char* name, double value) {
  // The value goes through AppendNumber, so it carries at most two decimals.
  out->push_back(' ');
  out->append(name);
  out->append("=\"");
  AppendNumber(out, value);
  out->push_back('"');
}

void AppendText(std::string* out, double x, double y, double font, std::string_view text,
                const char* extra) {
  out->append("<text");
  AppendAttribute(out, "x", x);
  AppendAttribute(out, "y", y);
  AppendAttribute(out, "font-size", font);
  // extra goes in unescaped, so it must already be attribute text with its leading space; only
  // text is escaped.
  out->append(extra);
  out->push_back('>');
  AppendXmlText(text, out);
  out->append("</text>\n");
}

// Black or white, whichever has the larger contrast ratio with the fill.
void AppendDocumentStart(std::string* out, double width, double height, const std::string& title) {
  // The viewBox repeats width and height, so drawing coordinates map one to one onto the picture's
  // size.
  out->append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"");
  AppendAttribute(out, "width", width);
  AppendAttribute(out, "height", height);
  out->append(" viewBox=\"0 0 ");
  AppendNumber(out, width);
  out->push_back(' ');
  AppendNumber(out, height);
  out->append("\" font-family=\"DejaVu Sans Mono,monospace\">\n<title>");
  AppendXmlText(title, out);
  out->append("</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
  // A long title gets smaller rather than leave the picture.
  std::string scratch;
  // The title is escaped into scratch only to learn its character count; the font then shrinks to
  // fit between the margins: a usable width of 300 and 50 characters gives 300 / (0.6 * 50) = 10,
  // below kTitleFont.
  const int characters = std::max(AppendXmlText(title, &scratch), 1);
  const double font =
      std::min(kTitleFont, (width - 2 * TMapLayout::kMargin) / (kGlyphWidth * characters));
  AppendText(out, TMapLayout::kMargin, TMapLayout::kMargin + kTitleFont, font, title);
}

bool DarkTextOn(const std::array<unsigned char, 3>& fill) {
  // Relative luminance of the fill, weighting the linear channels as the WCAG contrast formula
  // does.
  const double luminance = 0.2126 * LinearChannel(fill[0]) + 0.7152 * LinearChannel(fill[1]) +
                           0.0722 * LinearChannel(fill[2]);
  // Contrast ratios against black (luminance 0) and white (luminance 1); they are equal near
  // luminance 0.179, so lighter fills get black text, and a tie also goes to black.
  const double with_black = (luminance + 0.05) / 0.05;
  const double with_white = 1.05 / (luminance + 0.05);
  return with_black >= with_white;
}

// Joins the sizes with " x ", notes a hexagonal shape, and lists the wrapped dimensions only when
// some but not all wrap: sizes {4, 6} wrapping only dimension 1 give "4 x 6 grid, wrapped across
// dimension 1".
std::string GridText(const std::vector<int>& sizes, const TMapTopology& topology) {
  std::string text;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    if (k > 0) text += " x ";
    AppendInteger(&text, sizes[k]);
  }
  if (topology.shape == TGridShape::kHexagonal) text += " hexagonal";
  text += " grid";
  std::vector<int> wrapped;
  for (int k = 0; k < static_cast<int>(sizes.size()); ++k) {
    if (topology.Wraps(k)) wrapped.push_back(k);
  }
  if (wrapped.empty()) return text;
  text += ", wrapped";
  // When every dimension wraps, "wrapped" alone is enough and no list follows.
  if (wrapped.size() == sizes.size()) return text;
  text += wrapped.size() == 1 ? " across dimension " : " across dimensions ";
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    if (i > 0) text += ", ";
    AppendInteger(&text, wrapped[i]);
  }
  return text;
}

std::string PanelText(const std::vector<int>& sizes, int p) {
  std::vector<int> further;
  // Peels coordinates off from the last dimension down to the third, the last varying fastest,
  // then prints them reversed. Example: sizes {4, 6, 3, 2} and p = 5 give 5 % 2 = 1, then 2 % 3 =
  // 2, so "(*, *, 2, 1)". Two or fewer dimensions give "(*, *)".
  for (std::size_t k = sizes.size(); k-- > 2;) {
    further.push_back(p % sizes[k]);
    p /= sizes[k];
  }
  std::string text = "(*, *";
  for (auto it = further.rbegin(); it != further.rend(); ++it) {
    text += ", ";
    AppendInteger(&text, *it);
  }
  return text + ")";
}

int ValueLevel(double v, double low, double high) {
  // NaN and infinities get the extra level kLevels.
  if (!std::isfinite(v)) return kLevels;
  // Linear position in the range, rounded to one of 64 levels: low 0, high 2 and v 1 give 31.5,
  // which lround rounds away from zero to 32. When high is not above low, every finite value is
  // level 0.
  return high > low ? static_cast<int>(std::lround((v - low) / (high - low) * (kLevels - 1))) : 0;
}

void AppendLevelColour(std::string* out, int level) {
  if (level < kLevels) {
    AppendColour(out, ScaleColour(static_cast<double>(level) / (kLevels - 1)));
  } else {
    out->append(kUndefinedFill);
  }
}

bool FiniteRange(const std::vector<double>& values, double* low, double* high) {
  bool any = false;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    // The first finite value sets both ends; *low and *high are left untouched when there is none.
    if (!any || v < *low) *low = v;
    if (!any || v > *high) *high = v;
    any = true;
  }
  return any;
}

void AppendCellOutline(const TGridGeometry& geometry, long long index, double dx, double dy,
                       std::string* path) {
  // Corners come as six x, y pairs; only the second point carries "L", and the later points count
  // as further line-to coordinates under SVG path rules.
  if (geometry.Hexagonal()) {
    const std::array<double, 12> corners = geometry.HexagonCorners(index);
    for (int i = 0; i < 6; ++i) {
      path->append(i == 0 ? "M" : i == 1 ? "L" : " ");
      AppendNumber(path, dx + corners[2 * i]);
      path->push_back(' ');
      AppendNumber(path, dy + corners[2 * i + 1]);
    }
    path->append("z\n");
    return;
  }
  // A square is an absolute start, then relative moves right, down and back left; z closes it to
  // the start.
  const TCellBox box = geometry.Cell(index);
  path->push_back('M');
  AppendNumber(path, dx + box.x);
  path->push_back(' ');
  AppendNumber(path, dy + box.y);
  path->push_back('h');
  AppendNumber(path, box.size);
  path->push_back('v');
  AppendNumber(path, box.size);
  path->append("h-");
  AppendNumber(path, box.size);
  path->append("z\n");
}

void WriteLevelPaths(const std::vector<std::string>& paths, std::string* s, TextOutput& out) {
  for (int level = 0; level < static_cast<int>(paths.size()); ++level) {
    const std::string& path = paths[static_cast<std::size_t>(level)];
    if (path.empty()) continue;
    s->append("<path fill=\"");
    AppendLevelColour(s, level);
    s->append("\" d=\"");
    // Anything already in s goes out first; the path data is then written straight from paths
    // rather than copied into s, and the closing quote and tag stay in s, so the caller must write
    // s to out afterwards.
    out.Write(*s);
    s->clear();
    out.Write(path);
    s->append("\"/>\n");
  }
}

void AppendScaleGradient(std::string* out, const char* id, bool across) {
  out->append("<defs><linearGradient id=\"");
  out->append(id);
  out->append(across ? "\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">\n"
                     : "\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n");
  for (int i = 0; i < kStopCount; ++i) {
    const double offset = static_cast<double>(i) / (kStopCount - 1);
    out->append("<stop offset=\"");
    AppendValue(out, offset);
    out->push_back('"');
    out->append(" stop-color=\"");
    // Down, offset o takes ScaleColour(1 - o), so the top is the dark end t = 1; across takes
    // ScaleColour(o), so the left is the light end.
    AppendColour(out, ScaleColour(across ? offset : 1 - offset));
    out->append("\"/>\n");
  }
  out->append("</linearGradient></defs>\n");
}

}  // namespace mappicture
