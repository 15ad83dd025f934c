/*
 * Builds the text of Kohonen network, map and coordinate files for Mapview tests, and inspects the
 * pictures Mapview writes. Grid cells are numbered with the last coordinate fastest; CellCount and
 * Coordinates convert between a cell number and its coordinates, and every file builder relies on
 * both. Shell runs a command through std::system, with its output caught in a file of the given
 * TempDir, and Quote and XPathLiteral build the words that ExpectWellFormed, Texts and CountTexts
 * hand to xmllint. Render reads rsvg-convert's PNG into an Image only when built with
 * MAPTAG_HAVE_PNG, while DrawnCells reads cell outlines straight from the SVG text with a regular
 * expression.
 */
#include "support/PictureSupport.h"

#include <cstdlib>
#include <regex>

#ifdef MAPTAG_HAVE_PNG
#include <png.h>
#endif

namespace picturesupport {

using testsupport::FileExists;
using testsupport::ReadFile;

// The product of the sizes: an empty grid gives 1, and any zero size gives 0.
long long CellCount(const std::vector<int>& sizes) {
  long long cells = 1;
  for (int s : sizes) cells *= s;
  return cells;
}

std::vector<int> Coordinates(const std::vector<int>& sizes, long long cell) {
  std::vector<int> c(sizes.size());
  // Peels coordinates off from the last dimension, so it varies fastest: sizes {2, 3} and cell 4
  // give k=1: 4 % 3 = 1, cell 1, then k=0: 1 % 2 = 1, so {1, 1}.
  for (int k = static_cast<int>(sizes.size()) - 1; k >= 0; --k) {
    c[k] = static_cast<int>(cell % sizes[k]);
    cell /= sizes[k];
  }
  return c;
}

// A Kohonen network over n inputs; codebook holds cell i's vector at i * n.
std::string KohonenNet(const std::vector<int>& sizes, int n, const std::vector<double>& codebook) {
  const long long cells = CellCount(sizes);
  std::string text = "[NeuralNetwork] [NetworkType = Kohonen]\n[NetworkInformation] "
                     "[NumberOfLayers = 3] [InputLayer = 1] [OutputLayer = 2] [~NetworkInformation]\n"
                     "[Dimensions = " + std::to_string(sizes.size()) + "]";
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    text += " [Dimension = " + std::to_string(k) + " Size = " + std::to_string(sizes[k]) + "]";
  }
  // Layer 0 is empty, layer 1 holds the n inputs and layer 2 one neuron per cell, as the header's
  // InputLayer and OutputLayer say.
  text += " [~Dimensions]\n"
          "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [ActivationFunction = error] [~Layer]\n"
          "[Layer = 1] [LayerType = Input] [NumberOfNeurons = " + std::to_string(n) +
          "] [ActivationFunction = linear] [~Layer]\n"
          "[Layer = 2] [LayerType = Simple] [NumberOfNeurons = " + std::to_string(cells) +
          "] [ActivationFunction = linear] [~Layer]\n"
          "[ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]\n"
          "[Matrix Weights]\n";
  for (int j = 0; j < n; ++j) {
    for (long long i = 0; i < cells; ++i) text += std::to_string(codebook[i * n + j]) + " ";
    text += "\n";
  }
  return text + "[~Matrix] [~ConnectionLayer] [~NeuralNetwork]\n";
}

// A map file of the grid; labels[i] is cell i's list as written ("[a b=2]").
std::string MapFile(const std::vector<int>& sizes, const std::vector<std::string>& labels) {
  const long long cells = CellCount(sizes);
  std::string text = "[DataSet] [Rows = " + std::to_string(cells) + "] [Inputs = " +
                     std::to_string(sizes.size()) + "] [ExpectedOutputs = Labels]\n[Data]\n";
  // One row per cell in cell-number order, its coordinates then its label list, so labels needs at
  // least CellCount(sizes) entries.
  for (long long i = 0; i < cells; ++i) {
    for (int c : Coordinates(sizes, i)) text += std::to_string(c) + " ";
    text += labels[i] + "\n";
  }
  return text + "[~Data] [~DataSet]\n";
}

// A coordinate file of a grid of d dimensions with one item per row, each
// row its coordinates as written (expected outputs, after one input).
std::string CoordinateFile(std::size_t d, const std::vector<std::string>& rows) {
  std::string text = "[DataSet] [Rows = " + std::to_string(rows.size()) +
                     "] [Inputs = 1] [ExpectedOutputs = " + std::to_string(d) + "]\n[Data]\n";
  // Each row gets the one input value 0.5 before its coordinates.
  for (const std::string& row : rows) text += "0.5 " + row + "\n";
  return text + "[~Data] [~DataSet]\n";
}

// A coordinate file with one item per entry of cells.
std::string HitsFile(const std::vector<int>& sizes, const std::vector<long long>& cells) {
  std::vector<std::string> rows;
  for (long long cell : cells) {
    std::string row;
    for (int c : Coordinates(sizes, cell)) row += std::to_string(c) + " ";
    rows.push_back(row);
  }
  return CoordinateFile(sizes.size(), rows);
}

bool HaveCommand(const std::string& name) {
  // command -v exits 0 only when the name is found; its output is thrown away.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; returns its exit status and standard output.
int Shell(const std::string& command, std::string* out, const TempDir& dir) {
  const std::string capture = dir.File("shell-output");
  // Standard error goes into the same capture file as standard output, and every call with the
  // same dir overwrites that one file. The status is std::system's raw wait status, so 0 means an
  // exit with 0.
  const int status = std::system(("(" + command + ") >" + capture + " 2>&1").c_str());
  *out = FileExists(capture) ? ReadFile(capture) : "";
  return status;
}

// A word for the shell, in single quotes.
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// An XPath 1.0 string literal for any text.
std::string XPathLiteral(const std::string& text) {
  // XPath 1.0 literals have no escapes, so text without double quotes goes inside them and text
  // without single quotes inside those.
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  std::string parts = "concat(\"\"";
  for (char c : text) parts += c == '"' ? std::string(", '\"', \"") : std::string(1, c);
  return parts + "\")";
}

// The picture must be well-formed XML; returns xmllint's complaint if not.
void ExpectWellFormed(const std::string& svg, const TempDir& dir) {
  std::string out;
  EXPECT_EQ(Shell("xmllint --noout " + Quote(svg), &out, dir), 0) << out;
}

// The decoded text of every <text> element, one per line, as an XML parser
// sees it.
std::string Texts(const std::string& svg, const TempDir& dir) {
  std::string out;
  // Matching on local-name() finds the text elements whether or not they carry the SVG namespace;
  // echo runs only when xmllint succeeds and ends the output with a newline.
  EXPECT_EQ(Shell("xmllint --xpath \"//*[local-name()='text']/text()\" " + Quote(svg) +
                      " && echo",
                  &out, dir),
            0)
      << out;
  return out;
}

// How many <text> elements an XML parser reads as exactly this text.
int CountTexts(const std::string& svg, const std::string& text, const TempDir& dir) {
  std::string out;
  // Counts the text elements whose string value equals the literal; atoi gives 0 when xmllint's
  // output holds no number.
  const std::string xpath = "count(//*[local-name()='text'][.=" + XPathLiteral(text) + "])";
  EXPECT_EQ(Shell("xmllint --xpath " + Quote(xpath) + " " + Quote(svg), &out, dir), 0) << out;
  return std::atoi(out.c_str());
}

double Luminance(const std::array<int, 3>& rgb) {
  // Weights the 0 to 255 channel values directly, without gamma decoding; the weights sum to 1, so
  // white gives 255.
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

// Renders the picture at its own size (one pixel per picture unit).
bool Render(const std::string& svg, const TempDir& dir, Image* image) {
#ifdef MAPTAG_HAVE_PNG
  const std::string png = dir.File("picture.png");
  std::string out;
  // A failing rsvg-convert is recorded as a test failure, while a PNG that libpng cannot open only
  // returns false.
  if (Shell("rsvg-convert -o " + Quote(png) + " " + Quote(svg), &out, dir) != 0) {
    ADD_FAILURE() << "rsvg-convert failed: " << out;
    return false;
  }
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&reader, png.c_str())) return false;
  // Asking for RGBA makes four bytes per pixel, which Image::At relies on; PNG_IMAGE_SIZE then
  // sizes the buffer for that format, and row stride 0 means tightly packed rows.
  reader.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(reader.width);
  image->height = static_cast<int>(reader.height);
  image->rgba.resize(PNG_IMAGE_SIZE(reader));
  return png_image_finish_read(&reader, nullptr, image->rgba.data(), 0, nullptr) != 0;
#else
  (void)svg, (void)dir, (void)image;
  // Without libpng nothing is rendered and image is left untouched.
  return false;
#endif
}

std::array<double, 2> DrawnCell::Centre() const {
  std::array<double, 2> sum{0, 0};
  for (const auto& c : corners) sum[0] += c[0], sum[1] += c[1];
  // An outline with no corners yields {0, 0} rather than a division by zero.
  const double n = corners.empty() ? 1 : static_cast<double>(corners.size());
  return {sum[0] / n, sum[1] / n};
}

std::vector<DrawnCell> DrawnCells(const std::string& svg) {
  std::vector<DrawnCell> cells;
  // Only self-closed paths whose fill comes first, as six lowercase hex digits, and whose d comes
  // second are matched.
  const std::regex path("<path fill=\"(#[0-9a-f]{6})\" d=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator();
       ++it) {
    const std::string fill = (*it)[1];
    const std::string d = (*it)[2];
    std::size_t start = 0;
    // Each subpath runs up to its 'z'; any text after the last 'z' is not read.
    for (std::size_t end = d.find('z', start); end != std::string::npos;
         start = end + 1, end = d.find('z', start)) {
      std::string sub = d.substr(start, end - start);
      DrawnCell cell;
      cell.fill = fill;
      const std::size_t h = sub.find('h');
      // The square form: x and y follow 'M' and the side follows 'h', so "M10 20h5v5h-5" gives
      // (10,20), (15,20), (15,25), (10,25).
      if (h != std::string::npos) {
        // Mx yhSvSh-S
        double x = 0, y = 0, size = 0;
        std::sscanf(sub.c_str() + sub.find('M') + 1, "%lf %lf", &x, &y);
        size = std::atof(sub.c_str() + h + 1);
        cell.corners = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
      } else {
        // The polygon form: commands and newlines become blanks so strtod can read every number in
        // turn, stopping when it consumes nothing; numbers are paired into corners and an odd last
        // one is dropped, so "M1 2L3 4 5 6" gives (1,2), (3,4), (5,6).
        for (char& c : sub) {
          if (c == 'M' || c == 'L' || c == '\n') c = ' ';
        }
        std::vector<double> numbers;
        const char* p = sub.c_str();
        char* next = nullptr;
        for (double v = std::strtod(p, &next); next != p; v = std::strtod(p, &next)) {
          numbers.push_back(v);
          p = next;
        }
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
          cell.corners.push_back({numbers[i], numbers[i + 1]});
        }
      }
      cells.push_back(cell);
    }
  }
  return cells;
}

}  // namespace picturesupport
