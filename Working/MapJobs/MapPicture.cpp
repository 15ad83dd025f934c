#include "Working/MapJobs/MapPicture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>

#include "Working/DataObject/LabelText.h"
#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/MapFileJob.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// The colour map, ten evenly spaced stops from dark purple through blue and
// green to yellow (the "viridis" map): lightness rises steadily along it and
// its hues stay apart for the common kinds of colour-blindness.
constexpr unsigned char kStops[][3] = {
    {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3E, 0x4A, 0x89}, {0x31, 0x68, 0x8E},
    {0x26, 0x82, 0x8E}, {0x1F, 0x9E, 0x89}, {0x35, 0xB7, 0x79}, {0x6D, 0xCD, 0x59},
    {0xB4, 0xDE, 0x2C}, {0xFD, 0xE7, 0x25},
};
constexpr int kStopCount = sizeof(kStops) / sizeof(kStops[0]);
constexpr char kUndefinedFill[] = "#bdbdbd";  // a distance that is not a number
constexpr int kLevels = 64;                    // steps of the scale on the map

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
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// Text sizes and the share of a cell that labels and marks take.
constexpr double kTitleFont = 16;
constexpr double kPanelFont = 13;
constexpr double kLegendFont = 12;
constexpr double kLabelFontMax = 12;
constexpr double kLabelFontMin = 5;    // the smallest label size still read
constexpr double kGlyphWidth = 0.6;    // advance of a monospaced glyph, in em
constexpr double kLabelWidth = 0.92;   // share of the cell's width a label may take
constexpr double kLabelHeight = 0.8;   // share of its line a label may take
constexpr double kMarkBand = 0.4;      // share of the cell's height kept for the mark
constexpr double kMarkRadius = 0.17;   // largest mark, as a share of the cell
constexpr double kMarkMinRadius = 1;   // any cell with items stays visible

// --- numbers --------------------------------------------------------------

// A coordinate or size: at most two decimals, trailing zeros dropped.
void AppendNumber(std::string* out, double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) return;
  char* p = end;
  while (p[-1] == '0') --p;  // fixed notation always has a "." here
  if (p[-1] == '.') --p;
  const bool negative_zero = p - buffer == 2 && buffer[0] == '-' && buffer[1] == '0';
  out->append(negative_zero ? buffer + 1 : buffer, p);
}

// A value for people: four significant digits.
void AppendValue(std::string* out, double value) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 4);
  if (error == std::errc()) out->append(buffer, end);
}

void AppendInteger(std::string* out, long long value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out->append(buffer, end);
}

void AppendColour(std::string* out, const std::array<unsigned char, 3>& rgb) {
  constexpr char kHex[] = "0123456789abcdef";
  out->push_back('#');
  for (unsigned char c : rgb) {
    out->push_back(kHex[c >> 4]);
    out->push_back(kHex[c & 15]);
  }
}

// Attribute name="number".
void AppendAttribute(std::string* out, const char* name, double value) {
  out->push_back(' ');
  out->append(name);
  out->append("=\"");
  AppendNumber(out, value);
  out->push_back('"');
}

// --- colours --------------------------------------------------------------

double LinearChannel(unsigned char c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Black or white, whichever has the larger contrast ratio with the fill.
bool DarkTextOn(const std::array<unsigned char, 3>& fill) {
  const double luminance = 0.2126 * LinearChannel(fill[0]) + 0.7152 * LinearChannel(fill[1]) +
                           0.0722 * LinearChannel(fill[2]);
  const double with_black = (luminance + 0.05) / 0.05;
  const double with_white = 1.05 / (luminance + 0.05);
  return with_black >= with_white;
}

// --- text -----------------------------------------------------------------

// Length of the valid UTF-8 sequence at s (n bytes available) whose code
// point XML 1.0 allows, or 0.
std::size_t ValidXmlSequence(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
  std::size_t length;
  std::uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (s[i] & 0x3F);
  }
  // Overlong forms, surrogates, the two non-characters XML excludes, and
  // code points past U+10FFFF.
  static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length]) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

int AppendXmlText(std::string_view text, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  int characters = 0;
  for (std::size_t i = 0; i < n; ++characters) {
    const std::size_t length = ValidXmlSequence(s + i, n - i);
    if (length == 0) {
      out->append("\xEF\xBF\xBD");  // U+FFFD
      ++i;
      continue;
    }
    switch (s[i]) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      case '\'': out->append("&apos;"); break;
      default: out->append(text.data() + i, length); break;
    }
    i += length;
  }
  return characters;
}

namespace {

// Byte offset of the end of the first max characters of text, counted as
// AppendXmlText counts them, and whether text has more than that.
std::size_t CharactersEnd(std::string_view text, int max, bool* more) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (int characters = 0; i < text.size() && characters < max; ++characters) {
    i += std::max<std::size_t>(ValidXmlSequence(s + i, text.size() - i), 1);
  }
  *more = i < text.size();
  return i;
}

int LabelCharactersThatFit() {
  return static_cast<int>(kLabelWidth * TMapLayout::kCell / (kGlyphWidth * kLabelFontMin));
}

}  // namespace

int LabelLinesThatFit(bool marks) {
  const double room = TMapLayout::kCell * (marks ? 1 - kMarkBand : 1);
  return std::max(1, static_cast<int>(kLabelHeight * room / kLabelFontMin));
}

bool CutLabelToFit(std::string* name) {
  bool longer = false;
  CharactersEnd(*name, LabelCharactersThatFit(), &longer);
  if (!longer) return false;
  bool more = false;
  name->resize(CharactersEnd(*name, LabelCharactersThatFit() - 1, &more));
  name->append(kEllipsis);
  return true;
}

std::array<unsigned char, 3> ScaleColour(double t) {
  if (!(t > 0)) t = 0;  // also NaN
  if (t > 1) t = 1;
  // 0 is the light end of the table, 1 the dark end.
  const double position = (1 - t) * (kStopCount - 1);
  const int low = std::min(static_cast<int>(position), kStopCount - 2);
  const double f = position - low;
  std::array<unsigned char, 3> rgb;
  for (int c = 0; c < 3; ++c) {
    const double v = kStops[low][c] + f * (kStops[low + 1][c] - kStops[low][c]);
    rgb[c] = static_cast<unsigned char>(std::lround(v));
  }
  return rgb;
}

std::vector<double> UnifiedDistances(const double* codebook, int n, const std::vector<int>& sizes) {
  long long cells = 1;
  for (int size : sizes) cells *= size;
  const int d = static_cast<int>(sizes.size());
  // stride[k]: index distance of one step along dimension k.
  std::vector<long long> stride(d, 1);
  for (int k = d - 2; k >= 0; --k) stride[k] = stride[k + 1] * sizes[k + 1];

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
  for (long long cell = 0; cell < cells; ++cell) {
    double sum = 0;
    int neighbours = 0;
    for (int k = 0; k < d; ++k) {
      const long long c = (cell / stride[k]) % sizes[k];
      if (c > 0) sum += distance(cell, cell - stride[k]), ++neighbours;
      if (c + 1 < sizes[k]) sum += distance(cell, cell + stride[k]), ++neighbours;
    }
    result[static_cast<std::size_t>(cell)] = neighbours > 0 ? sum / neighbours : 0.0;
  }
  return result;
}

std::vector<std::string> StrongestLabels(const TLabelList& list, int k) {
  std::vector<int> order(static_cast<std::size_t>(list.count));
  std::iota(order.begin(), order.end(), 0);
  const std::size_t keep = std::min(order.size(), static_cast<std::size_t>(std::max(k, 0)));
  // NaN values sort last.
  auto stronger = [&list](int a, int b) {
    const double va = list.labels[a].value, vb = list.labels[b].value;
    if (std::isnan(vb)) return !std::isnan(va);
    return va > vb;
  };
  std::stable_sort(order.begin(), order.end(), stronger);
  std::vector<std::string> names;
  names.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) names.emplace_back(list.labels[order[i]].name);
  return names;
}

// --- layout ---------------------------------------------------------------

TMapLayout::TMapLayout(const std::vector<int>& sizes, bool marks, bool note) {
  const int d = static_cast<int>(sizes.size());
  if (d == 1) {
    columns_ = sizes[0];
  } else if (d >= 2) {
    rows_ = sizes[0];
    columns_ = sizes[1];
  }
  for (int k = 2; k < d; ++k) panels_ *= sizes[k];
  panels_across_ = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(panels_))));
  const int panels_down = (panels_ + panels_across_ - 1) / panels_across_;
  panel_title_ = d > 2 ? kPanelTitle : 0;
  const double panel_width = columns_ * kCell;
  const double panel_height = panel_title_ + rows_ * kCell;
  const double map_width = panels_across_ * panel_width + (panels_across_ - 1) * kPanelGap;
  const double map_height = panels_down * panel_height + (panels_down - 1) * kPanelGap;
  legend_x_ = kMargin + map_width + kLegendGap;
  width_ = legend_x_ + kLegendWidth + kMargin;
  const double legend_height =
      kLegendHeight + (marks ? kMarkLegendHeight : 0) + (note ? kNoteHeight : 0);
  height_ = kMargin + kTitleBand + std::max(map_height, legend_height) + kMargin;
}

double TMapLayout::PanelX(int p) const {
  return kMargin + (p % panels_across_) * (columns_ * kCell + kPanelGap);
}

double TMapLayout::PanelY(int p) const {
  return kMargin + kTitleBand + (p / panels_across_) * (panel_title_ + rows_ * kCell + kPanelGap);
}

TCellBox TMapLayout::Cell(long long index) const {
  // The further coordinates vary fastest, so they pick the panel.
  const int panel = static_cast<int>(index % panels_);
  const long long in_panel = index / panels_;
  TCellBox box;
  box.size = kCell;
  box.x = PanelX(panel) + static_cast<double>(in_panel % columns_) * kCell;
  box.y = PanelY(panel) + panel_title_ + static_cast<double>(in_panel / columns_) * kCell;
  return box;
}

// --- the picture ----------------------------------------------------------

namespace {

double MarkRadius(long long hits, long long most) {
  if (hits <= 0 || most <= 0) return 0;
  const double r = kMarkRadius * TMapLayout::kCell *
                   std::sqrt(static_cast<double>(hits) / static_cast<double>(most));
  return std::max(r, kMarkMinRadius);
}

void AppendText(std::string* out, double x, double y, double font, std::string_view text,
                const char* extra = "") {
  out->append("<text");
  AppendAttribute(out, "x", x);
  AppendAttribute(out, "y", y);
  AppendAttribute(out, "font-size", font);
  out->append(extra);
  out->push_back('>');
  AppendXmlText(text, out);
  out->append("</text>\n");
}

std::string GridText(const std::vector<int>& sizes) {
  std::string text;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    if (k > 0) text += " x ";
    AppendInteger(&text, sizes[k]);
  }
  return text;
}

// "(*, *, 1, 0)": the further coordinates of panel p.
std::string PanelText(const std::vector<int>& sizes, int p) {
  std::vector<int> further;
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

}  // namespace

void WriteMapPicture(const TMapPicture& picture, TextOutput& out) {
  const bool marks = !picture.hits.empty();
  const std::size_t cells = picture.distances.size();
  // What cells cannot show, counted first: the note needs room.
  const std::size_t lines = static_cast<std::size_t>(LabelLinesThatFit(marks));
  long long left_out = picture.labels_left_out;
  long long cut = picture.labels_cut;
  for (const std::vector<std::string>& names : picture.labels) {
    left_out += static_cast<long long>(names.size() - std::min(names.size(), lines));
    for (std::size_t j = 0; j < std::min(names.size(), lines); ++j) {
      bool longer = false;
      CharactersEnd(names[j], LabelCharactersThatFit(), &longer);
      cut += longer;
    }
  }
  const bool note = left_out > 0 || cut > 0;
  const TMapLayout layout(picture.sizes, marks, note);

  double low = 0, high = 0;
  bool any = false;
  for (double v : picture.distances) {
    if (!std::isfinite(v)) continue;
    if (!any || v < low) low = v;
    if (!any || v > high) high = v;
    any = true;
  }
  const long long most = marks ? *std::max_element(picture.hits.begin(), picture.hits.end()) : 0;

  std::string title = picture.title;
  title += ": ";
  title += GridText(picture.sizes);
  title += " grid";

  std::string s;
  s.reserve(1 << 16);
  s.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"");
  AppendAttribute(&s, "width", layout.Width());
  AppendAttribute(&s, "height", layout.Height());
  s.append(" viewBox=\"0 0 ");
  AppendNumber(&s, layout.Width());
  s.push_back(' ');
  AppendNumber(&s, layout.Height());
  s.append("\" font-family=\"DejaVu Sans Mono,monospace\">\n<title>");
  AppendXmlText(title, &s);
  s.append("</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
  // A long title gets smaller rather than leave the picture.
  std::string scratch_text;
  const int title_characters = std::max(AppendXmlText(title, &scratch_text), 1);
  const double title_font = std::min(
      kTitleFont, (layout.Width() - 2 * TMapLayout::kMargin) / (kGlyphWidth * title_characters));
  AppendText(&s, TMapLayout::kMargin, TMapLayout::kMargin + kTitleFont, title_font, title);
  for (int p = 0; layout.PanelTitles() && p < layout.PanelCount(); ++p) {
    AppendText(&s, layout.PanelX(p), layout.PanelY(p) + kPanelFont, kPanelFont,
               PanelText(picture.sizes, p));
  }

  // Cells, then the labels in two groups by text colour, then the marks.
  // The scale is drawn in kLevels steps, finer than the eye can tell apart
  // on a map, so that the cells of one step make one path: a cell costs a
  // few bytes of path data instead of an element of its own.
  std::vector<std::string> paths(kLevels + 1);  // the last: undefined distances
  std::string dark_text, light_text, escaped, shortened;
  for (std::size_t i = 0; i < cells; ++i) {
    const TCellBox box = layout.Cell(static_cast<long long>(i));
    const double v = picture.distances[i];
    int level = kLevels;
    std::array<unsigned char, 3> fill{0xbd, 0xbd, 0xbd};
    if (std::isfinite(v)) {
      level = high > low ? static_cast<int>(std::lround((v - low) / (high - low) * (kLevels - 1))) : 0;
      fill = ScaleColour(static_cast<double>(level) / (kLevels - 1));
    }
    std::string& path = paths[static_cast<std::size_t>(level)];
    path.push_back('M');
    AppendNumber(&path, box.x);
    path.push_back(' ');
    AppendNumber(&path, box.y);
    path.push_back('h');
    AppendNumber(&path, box.size);
    path.push_back('v');
    AppendNumber(&path, box.size);
    path.append("h-");
    AppendNumber(&path, box.size);
    path.append("z\n");

    const std::vector<std::string>& names = picture.labels[i];
    if (names.empty()) continue;
    std::string* text = DarkTextOn(fill) ? &dark_text : &light_text;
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
      AppendAttribute(text, "y", top + (static_cast<double>(j) + 0.5) * line + 0.35 * font);
      AppendAttribute(text, "font-size", font);
      text->push_back('>');
      text->append(escaped);
      text->append("</text>\n");
    }
  }
  for (int level = 0; level <= kLevels; ++level) {
    const std::string& path = paths[static_cast<std::size_t>(level)];
    if (path.empty()) continue;
    s.append("<path fill=\"");
    if (level < kLevels) {
      AppendColour(&s, ScaleColour(static_cast<double>(level) / (kLevels - 1)));
    } else {
      s.append(kUndefinedFill);
    }
    s.append("\" d=\"");
    out.Write(s);
    s.clear();
    out.Write(path);
    s.append("\"/>\n");
  }
  s.append("<g text-anchor=\"middle\" fill=\"#000000\">\n");
  out.Write(s);
  s.clear();
  out.Write(dark_text);
  s.append("</g>\n<g text-anchor=\"middle\" fill=\"#ffffff\">\n");
  out.Write(s);
  s.clear();
  out.Write(light_text);
  s.append("</g>\n");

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
  const double bar_top = ly + 36, bar_height = 160, bar_width = 20;
  s.append("<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n");
  for (int i = 0; i < kStopCount; ++i) {
    const double offset = static_cast<double>(i) / (kStopCount - 1);
    s.append("<stop offset=\"");
    AppendValue(&s, offset);
    s.push_back('"');
    s.append(" stop-color=\"");
    AppendColour(&s, ScaleColour(1 - offset));
    s.append("\"/>\n");
  }
  s.append("</linearGradient></defs>\n");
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
    std::vector<long long> samples = {most, (most + 2) / 4, std::min(most, 1LL)};
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](long long v) { return v < 1; }),
                  samples.end());
    samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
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
    for (const auto& [count, what] : {std::pair{left_out, kNoteLeftOut}, std::pair{cut, kNoteCut}}) {
      if (count == 0) continue;
      value.clear();
      AppendInteger(&value, count);
      value += kNoteLabel;
      if (count != 1) value += 's';
      value += what;
      y += 16;
      const double font = std::min(kLegendFont, TMapLayout::kLegendWidth /
                                                    (kGlyphWidth * static_cast<double>(value.size())));
      AppendText(&s, lx, y, font, value);
    }
  }
  s.append("</svg>\n");
  out.Write(s);
}

// --- the file job ---------------------------------------------------------

namespace {

std::string CoordinatesText(const std::vector<int>& c) {
  std::string text = "(";
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (k > 0) text += ", ";
    AppendInteger(&text, c[k]);
  }
  return text + ")";
}

// Opens a DataSet file that must hold one table; false, with the status,
// when it cannot be read or holds none or two.
bool OpenOneTable(DataSetRowReader& reader, const std::string& file, TJobStatus* status) {
  const int code = reader.Open(file.c_str());
  if (code != SUCCESS) {
    *status = TJobStatus::FromOpen(reader, file, code);
  } else if (std::string tables = DataSetTablesMessage(file, reader.Shape()); !tables.empty()) {
    *status = TJobStatus(TJobCode::kMismatch, file, std::move(tables));
  }
  return status->ok();
}

// Reads the map file: one row per cell in grid order, coordinates as
// inputs, labels. Keeps the k strongest names of each cell, as many of them
// as the cell shows, cut to fit, and counts what it leaves out.
bool ReadMapLabels(char* scratch, const TMapViewRequest& request, TKohonenNetwork& net,
                   TMapPicture* picture, TJobStatus* status, std::string* warning) {
  const int lines = LabelLinesThatFit(!request.hits_file.empty());
  const std::string& file = request.map_file;
  DataSetRowReader reader(scratch);
  if (!OpenOneTable(reader, file, status)) return false;
  const DataSetShape& shape = reader.Shape();
  const int d = net.numDims;
  const long long cells = static_cast<long long>(picture->labels.size());
  if (!shape.labels1 || shape.inputs != d || shape.rows != cells) {
    std::string text;
    AppendInteger(&text, shape.rows);
    text += " rows of ";
    AppendInteger(&text, shape.inputs);
    text += shape.labels1 ? " coordinates with labels" : " coordinates without labels";
    *status = TJobStatus(TJobCode::kMismatch, file,
                         "map file " + file + " does not fit the network's grid: it has " + text +
                             ", the grid needs " + std::to_string(cells) + " rows of " +
                             std::to_string(d) + " coordinates with labels");
    return false;
  }
  std::vector<double> inputs(static_cast<std::size_t>(d));
  std::vector<int> expected(static_cast<std::size_t>(d));
  TLabelList list;
  for (long long row = 0; row < cells; ++row) {
    list.Clear();
    reader.ReadRow(inputs.data(), nullptr, nullptr, nullptr, &list, nullptr);
    net.IndexToCoordinates(expected.data(), static_cast<int>(row));
    bool same = true;
    for (int k = 0; k < d; ++k) same = same && inputs[k] == expected[k];
    if (!same && status->ok()) {
      *status = TJobStatus(TJobCode::kMismatch, file,
                           "map file " + file + " does not list the cells in grid order: row " +
                               std::to_string(row + 1) + " should be cell " +
                               CoordinatesText(expected));
    }
    // Only what the cell can show is kept: memory follows the cells.
    std::vector<std::string> names = StrongestLabels(list, std::min(request.labels, lines));
    picture->labels_left_out += std::min(list.count, request.labels) -
                                static_cast<long long>(names.size());
    for (std::string& name : names) {
      name = DecodeLabel(name);
      picture->labels_cut += CutLabelToFit(&name);
    }
    picture->labels[static_cast<std::size_t>(row)] = std::move(names);
  }
  reader.Finish();
  if (warning != nullptr && reader.SplitLabelOffset() >= 0) {
    *warning = SplitLabelWarning(file, reader.SplitLabelOffset());
  }
  return status->ok();
}

// Counts the items of the coordinate file on each cell.
bool ReadHits(char* scratch, const TMapViewRequest& request, const TKohonenNetwork& net,
              std::vector<long long>* hits, TJobStatus* status) {
  const std::string& file = request.hits_file;
  DataSetRowReader reader(scratch);
  if (!OpenOneTable(reader, file, status)) return false;
  const DataSetShape& shape = reader.Shape();
  const int d = net.numDims;
  if (shape.labels1 || shape.expected != d) {
    *status = TJobStatus(TJobCode::kMismatch, file,
                         "coordinate file " + file + " has " +
                             (shape.labels1 ? std::string("labels")
                                            : std::to_string(shape.expected)) +
                             " where the grid needs " + std::to_string(d) + " coordinates");
    return false;
  }
  std::vector<double> coordinates(static_cast<std::size_t>(d));
  for (int row = 0; row < shape.rows; ++row) {
    reader.ReadRow(nullptr, coordinates.data(), nullptr, nullptr, nullptr, nullptr);
    if (!status->ok()) continue;
    // Coordinates are truncated toward zero, as the labeller reads them.
    long long index = 0;
    bool inside = true;
    for (int k = 0; k < d; ++k) {
      const double c = std::trunc(coordinates[k]);
      if (!(c >= 0 && c < net.dimensions[k])) {
        inside = false;
        break;
      }
      index = index * net.dimensions[k] + static_cast<long long>(c);
    }
    if (!inside) {
      *status = TJobStatus(TJobCode::kMismatch, file,
                           "coordinate file " + file + ": row " + std::to_string(row + 1) +
                               " lies outside the grid");
      continue;
    }
    ++(*hits)[static_cast<std::size_t>(index)];
  }
  reader.Finish();
  return status->ok();
}

}  // namespace

TJobStatus DrawMapPicture(const TMapViewRequest& request, std::string* warning) {
  if (warning != nullptr) warning->clear();
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded(LoadNetwork(scratch, request.weight_file.c_str(), nullptr));
  auto* net = dynamic_cast<TKohonenNetwork*>(loaded.get());
  const std::string& weights = request.weight_file;
  if (net == nullptr) {
    return TJobStatus(TJobCode::kMismatch, weights,
                      "weight file " + weights + " is not a Kohonen network");
  }
  // A network file may give any size and may leave out the codebook set.
  const std::string grid = MapGridProblem(*net);
  if (!grid.empty()) {
    return TJobStatus(TJobCode::kMismatch, weights, "weight file " + weights + " " + grid);
  }
  const std::vector<int> sizes = net->GridSizes();
  long long cells = 1;
  for (int size : sizes) cells *= size;
  const int n = net->NumInputs();

  TMapPicture picture;
  picture.title = weights;
  picture.sizes = sizes;
  const std::vector<double> codebook = net->CodebookRows();
  picture.distances = UnifiedDistances(codebook.data(), n, sizes);
  picture.labels.resize(static_cast<std::size_t>(cells));
  TJobStatus status;
  if (!ReadMapLabels(scratch, request, *net, &picture, &status, warning)) return status;
  if (!request.hits_file.empty()) {
    picture.hits.assign(static_cast<std::size_t>(cells), 0);
    if (!ReadHits(scratch, request, *net, &picture.hits, &status)) return status;
  }
  loaded.reset();

  TextOutput out;
  if (out.Open(request.picture_file.c_str(), TextOutput::Mode::kReplace)) {
    WriteMapPicture(picture, out);
    if (out.Close()) return status;
  }
  return TJobStatus::CannotWrite(request.picture_file, out.SystemError());
}
