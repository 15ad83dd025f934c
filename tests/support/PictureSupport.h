// Helpers for the tests of Mapview's pictures: map and coordinate files
// to draw, the pictures checked by a real XML parser (xmllint) and a real
// SVG renderer (rsvg-convert), whose PNG is read back pixel by pixel, and
// the cells of a picture read back from its path data.
#ifndef MAPTAG_TESTS_SUPPORT_PICTURESUPPORT_H_
#define MAPTAG_TESTS_SUPPORT_PICTURESUPPORT_H_

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace picturesupport {

using testsupport::TempDir;

long long CellCount(const std::vector<int>& sizes);
// The grid coordinates of a cell (last coordinate fastest).
std::vector<int> Coordinates(const std::vector<int>& sizes, long long cell);

// A Kohonen network over n inputs; codebook holds cell i's vector at i * n.
std::string KohonenNet(const std::vector<int>& sizes, int n, const std::vector<double>& codebook);
// A map file of the grid; labels[i] is cell i's list as written ("[a b=2]").
std::string MapFile(const std::vector<int>& sizes, const std::vector<std::string>& labels);
// A coordinate file of a grid of d dimensions with one item per row, each
// row its coordinates as written (expected outputs, after one input).
std::string CoordinateFile(std::size_t d, const std::vector<std::string>& rows);
// A coordinate file with one item per entry of cells.
std::string HitsFile(const std::vector<int>& sizes, const std::vector<long long>& cells);

bool HaveCommand(const std::string& name);
// Runs a shell command; returns its exit status and standard output.
int Shell(const std::string& command, std::string* out, const TempDir& dir);
// A word for the shell, in single quotes.
std::string Quote(const std::string& word);
// An XPath 1.0 string literal for any text.
std::string XPathLiteral(const std::string& text);

// The picture must be well-formed XML; returns xmllint's complaint if not.
void ExpectWellFormed(const std::string& svg, const TempDir& dir);
// The decoded text of every <text> element, one per line, as an XML parser
// sees it.
std::string Texts(const std::string& svg, const TempDir& dir);
// How many <text> elements an XML parser reads as exactly this text.
int CountTexts(const std::string& svg, const std::string& text, const TempDir& dir);

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::array<int, 3> At(double x, double y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
  }
};

double Luminance(const std::array<int, 3>& rgb);
// Renders the picture at its own size (one pixel per picture unit).
bool Render(const std::string& svg, const TempDir& dir, Image* image);

// One cell outline of a picture's path data: its fill and its corners.
struct DrawnCell {
  std::string fill;                          // "#rrggbb"
  std::vector<std::array<double, 2>> corners;  // in drawing order
  std::array<double, 2> Centre() const;      // the mean of the corners
};
// Every closed subpath of the <path fill="..." d="..."/> elements of an
// SVG text, in document order: squares written "Mx yhSvSh-Sz", polygons
// "Mx yLx y x y ...z".
std::vector<DrawnCell> DrawnCells(const std::string& svg);

}  // namespace picturesupport

#define REQUIRE_COMMAND(name)                                                          \
  if (!picturesupport::HaveCommand(name)) GTEST_SKIP() << name " is not installed (Debian: " << \
                                 (std::string(name) == "xmllint" ? "libxml2-utils"      \
                                                                 : "librsvg2-bin")      \
                                                   << "); .ci/run installs it"

#ifdef MAPTAG_HAVE_PNG
#define REQUIRE_PNG()
#else
#define REQUIRE_PNG() GTEST_SKIP() << "built without libpng (Debian: libpng-dev); .ci/run installs it"
#endif

#endif  // MAPTAG_TESTS_SUPPORT_PICTURESUPPORT_H_
