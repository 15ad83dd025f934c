// Pictures of a map: the job behind Mapview.
//
// A picture is an SVG document that shows one square (or hexagon) per cell
// of the grid:
//   - the fill is the cell's unified distance, the mean Euclidean distance
//     between its codebook vector and those of its grid neighbours (the
//     cells that share an edge with it, across wrapped edges too). The scale runs from
//     light yellow (near: the inside of a cluster) to dark purple (far: a
//     border between clusters), through a colour map that is perceptually
//     uniform and readable with colour-blindness; a legend shows it with
//     the smallest and largest distance;
//   - the strongest labels of the cell (largest values first, up to a
//     limit), each on a line of its own, sized to fit the cell, black or
//     white, whichever contrasts more with the fill. A cell shows only what
//     can be read in it: no more lines than fit at the smallest label size
//     (LabelLinesThatFit), names cut to the characters that fit across it
//     (CutLabelToFit); a note under the legend counts what was left out,
//     so a picture grows with its cells, not with its labels;
//   - optionally a round mark whose area is proportional to the number of
//     items that fell on the cell, with a legend of sample marks.
// A title line names the network and the grid. A grid of one dimension is
// drawn as one row; of two as a rectangle (coordinate 0 down, coordinate 1
// across), or as hexagons when the grid is hexagonal; of more as one such
// rectangle (a panel) per combination of the further coordinates, in grid
// order, laid out in rows, each titled with its coordinates, "(*, *, 1, 0)"
// (MapGeometry.h). Component planes are pictures of their own
// (ComponentPlanes.h).
//
// Text is escaped for XML, and bytes that XML 1.0 cannot carry (control
// characters other than tab, line feed and carriage return, and anything
// that is not valid UTF-8) are each replaced by U+FFFD, so any label or
// file name leaves the document well-formed.
#ifndef MAPTAG_WORKING_MAPJOBS_MAPPICTURE_H_
#define MAPTAG_WORKING_MAPJOBS_MAPPICTURE_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Working/MapJobs/JobStatus.h"
#include "Working/MapJobs/MapGeometry.h"

class TextOutput;
class TKohonenNetwork;
class TLabelList;

// Everything a picture shows, cells in grid order (last coordinate fastest).
struct TMapPicture {
  std::string title;                          // raw bytes; escaped when written
  std::vector<int> sizes;                     // grid sizes, at least one, all positive
  TMapTopology topology;                      // squares or hexagons; wrapped dimensions
  std::vector<double> distances;              // one per cell; non-finite: drawn grey
  std::vector<std::vector<std::string>> labels;  // one per cell, strongest first
  std::vector<long long> hits;                // one per cell, or empty: no marks
  // Left out before the picture was made (by DrawMapPicture, which keeps
  // only what cells show); the writer adds what it leaves out itself.
  long long labels_left_out = 0;  // labels a cell had no line for
  long long labels_cut = 0;       // names cut to fit
};

// Where the cells go, the title and the legend of the distance picture.
// Depends only on the grid sizes and shape (MapGeometry.h).
class TMapLayout {
 public:
  // marks: room in the legend for the hit marks; note: for the note of
  // labels left out.
  TMapLayout(const std::vector<int>& sizes, bool marks, bool note = false,
             const TMapTopology& topology = TMapTopology());

  TCellBox Cell(long long index) const;
  double Width() const { return width_; }
  double Height() const { return height_; }

  // Picture geometry shared with the writer.
  static constexpr double kCell = 48;
  static constexpr double kMargin = 10;
  static constexpr double kTitleBand = 30;  // the title line above everything
  static constexpr double kPanelTitle = TGridGeometry::kPanelTitle;
  static constexpr double kPanelGap = TGridGeometry::kPanelGap;
  static constexpr double kLegendGap = 30;
  static constexpr double kLegendWidth = 150;
  static constexpr double kLegendHeight = 250;       // the colour scale
  static constexpr double kMarkLegendHeight = 110;  // the sample marks below it
  static constexpr double kNoteHeight = 60;         // the note of labels left out

  // The map, its top left corner at (MapX(), MapY()).
  const TGridGeometry& Geometry() const { return geometry_; }
  double MapX() const { return kMargin; }
  double MapY() const { return kMargin + kTitleBand; }
  int PanelCount() const { return geometry_.PanelCount(); }
  // Top left corner of panel p (its title band included).
  double PanelX(int p) const { return MapX() + geometry_.PanelX(p); }
  double PanelY(int p) const { return MapY() + geometry_.PanelY(p); }
  double LegendX() const { return legend_x_; }
  double LegendY() const { return kMargin + kTitleBand; }
  bool PanelTitles() const { return geometry_.PanelTitles(); }

 private:
  TGridGeometry geometry_;
  double width_ = 0;
  double height_ = 0;
  double legend_x_ = 0;
};

// Mean Euclidean distance of each cell's codebook vector to its grid
// neighbours' vectors (GridNeighbours, MapTopology.h: across wrapped edges
// too, six on a hexagonal grid). codebook: one row of n values per cell,
// cells in grid order; a cell without neighbours (a grid of a single cell)
// gets 0.
std::vector<double> UnifiedDistances(const double* codebook, int n, const std::vector<int>& sizes,
                                     const TMapTopology& topology = TMapTopology());

// The names of up to k labels of the list, largest value first; equal
// values keep the list's order.
std::vector<std::string> StrongestLabels(const TLabelList& list, int k);

// The colour of t in [0, 1] (clamped; NaN counts as 0) on the picture's
// scale: 0 light yellow, 1 dark purple. Interpolated between the stops of
// a small table.
std::array<unsigned char, 3> ScaleColour(double t);

// The most label lines a cell shows, each readable at the smallest label
// size; fewer with hit marks, which take the top of the cell.
int LabelLinesThatFit(bool marks);

// Cuts a label name to the characters (code points; a byte that is not
// valid text counts as one) that fit across a cell at the smallest label
// size, the last one then an ellipsis. True when it was cut.
bool CutLabelToFit(std::string* name);

// Appends text to out as XML character data, safe in element content and
// in attribute values in either kind of quotes: &, <, >, " and ' become
// entity references; every byte or byte sequence that XML 1.0 cannot carry
// becomes U+FFFD. Returns the number of characters (code points) appended,
// counting each reference as the one character it stands for.
int AppendXmlText(std::string_view text, std::string* out);

// Writes the whole SVG document to out. Numbers are written with
// std::to_chars, so the picture does not depend on the locale.
void WriteMapPicture(const TMapPicture& picture, TextOutput& out);

// ---------------------------------------------------------------------------
// The file job.

struct TMapViewRequest {
  std::string weight_file;
  std::string map_file;
  std::string picture_file;
  std::string hits_file;  // empty: no hits
  int labels = 1;         // labels shown per cell, at least 1
  // Component planes in place of the distance picture (ComponentPlanes.h):
  // the components to draw, counting from 1, in this order, or every one.
  std::vector<int> components;
  bool all_components = false;
  std::string names_file;  // a scaling file (Scaling.h) naming the inputs; empty: none
};

// Reads the network, the map file and (when given) the coordinate file,
// checks that they belong together (the network a Kohonen map with a grid of
// positive sizes, its cell count, and weights from layer 1 to layer 2) and
// writes the picture. Labels are shown decoded (DecodeLabel, LabelText.h):
// "caf%C3%A9" as "café". Returns success when the picture is in place;
// otherwise the status names the file and the problem ("FILE: reason" for
// a file that cannot be opened or written; nothing written, an earlier
// picture left intact). Malformed files throw as their readers do
// (FileTools::Error, naming the file). When warning is given it receives
// the SplitLabelWarning (FileMessages.h) of the map file, or is left empty.
// The grid's shape is the network's Topology().
//
// With components (or all_components) the picture shows component planes
// instead, titled with the names of the scaling file when one is given; a
// component past the network's inputs, a scaling file that cannot be read
// or that names another number of inputs are refused the same way.
TJobStatus DrawMapPicture(const TMapViewRequest& request, std::string* warning = nullptr);

// DrawMapPicture for a network already loaded (request.weight_file names it
// in the title and the messages); the network is not changed.
TJobStatus DrawNetworkPicture(TKohonenNetwork& net, const TMapViewRequest& request,
                              std::string* warning = nullptr);

#endif  // MAPTAG_WORKING_MAPJOBS_MAPPICTURE_H_
