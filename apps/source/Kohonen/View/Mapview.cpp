// Mapview: draws a map as an SVG picture.
//
//   Mapview [--labels K] [--hits CoordinateFile] WeightFile MapFile Picture.svg
//   Mapview (--component N... | --components all) [--names ScalingFile]
//           WeightFile MapFile Picture.svg
#include <iostream>
#include <string>

#include "Working/MapJobs/MapPicture.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

// Three positional arguments: WeightFile, MapFile and Picture.svg, read by index in main.
// component is read with Values, so it may be repeated.
const TToolSpec kSpec{
    "Mapview",
    "Usage: Mapview [--labels K] [--hits CoordinateFile] [--component N]... "
    "[--components all] [--names ScalingFile] WeightFile MapFile Picture.svg",
    "Draws a Kohonen map as an SVG picture: one square per cell, in grid order, or\n"
    "one hexagon per cell on a hexagonal grid.\n"
    "\n"
    "  WeightFile  the network (a Kohonen map)\n"
    "  MapFile     the labelled map: one row per cell in grid order, as Mapcells writes it\n"
    "  Picture.svg the picture, replaced whole or not at all\n"
    "\n"
    "A cell's colour is its mean distance to its grid neighbours' codebook vectors\n"
    "(the cells that share an edge with it, across wrapped edges too):\n"
    "dark purple is far (a border between clusters), light yellow near (inside a\n"
    "cluster); the legend gives the values. Each cell shows its strongest label.\n"
    "A grid of one dimension is drawn as one row, of two as a rectangle, of more as\n"
    "one panel per combination of the further coordinates.\n"
    "\n"
    "  --labels K               show up to K labels per cell, strongest first\n"
    "                           (1 to 100, default 1)\n"
    "  --hits CoordinateFile    mark each cell by how many items fell on it, the mark's\n"
    "                           area proportional to the count (a coordinate file as\n"
    "                           Mapcoords writes it)\n"
    "  --component N            draw the component plane of input N (from 1) instead:\n"
    "                           each cell coloured by that component of its codebook\n"
    "                           vector, on a scale of its own; repeat for more planes\n"
    "  --components all         draw the plane of every input, one small map each\n"
    "  --names ScalingFile      title the planes with the input names of a scaling\n"
    "                           file as Mapimport --scaling writes it (otherwise\n"
    "                           \"component N\"); planes show no labels or marks\n"
    "\n"
    "Labels are shown decoded (%XX as the byte it stands for, as Mapimport writes\n"
    "labels of any text). Label text is escaped for XML; bytes that XML cannot carry\n"
    "(control characters, invalid UTF-8) are shown as U+FFFD.\n",
    3,
    {{"labels", true}, {"hits", true}, {"component", true}, {"components", true}, {"names", true}}};

// Matches the range stated in the --labels message and the help text.
constexpr long long kMostLabels = 100;
// 1 << 30 is 1073741824, so any accepted input number still fits the int cast below.
constexpr long long kMostComponent = 1 << 30;  // the network's inputs bound it later

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;

  TMapViewRequest request;
  request.weight_file = line.Arguments()[0];
  request.map_file = line.Arguments()[1];
  request.picture_file = line.Arguments()[2];
  if (const std::string* labels = line.Value("labels")) {
    long long k = 0;
    // ParseCount takes only a count from 1 to kMostLabels; for example, "0" or "101" is refused
    // with the message below.
    if (!ParseCount(*labels, 1, kMostLabels, &k)) {
      return ReportUsageError(kSpec, "--labels needs a count from 1 to 100, not \"" + *labels + "\"");
    }
    request.labels = static_cast<int>(k);
  }
  if (const std::string* hits = line.Value("hits")) {
    // An empty value such as --hits= is refused here rather than left to fail at opening the file.
    if (hits->empty()) return ReportUsageError(kSpec, "--hits needs a file name");
    request.hits_file = *hits;
  }

  // Each --component value is checked and appended in command-line order. Duplicates are kept as
  // given.
  for (const std::string& value : line.Values("component")) {
    long long n = 0;
    if (!ParseCount(value, 1, kMostComponent, &n)) {
      return ReportUsageError(kSpec, "--component needs an input number from 1, not \"" + value + "\"");
    }
    request.components.push_back(static_cast<int>(n));
  }
  if (const std::string* all = line.Value("components")) {
    if (*all != "all") {
      return ReportUsageError(kSpec, "--components takes \"all\", not \"" + *all + "\"");
    }
    // --components all is refused next to any --component, whichever option came first on the
    // line.
    if (!request.components.empty()) {
      return ReportUsageError(kSpec, "--components all already draws every --component");
    }
    request.all_components = true;
  }
  // True for either form of plane request; for example, --component 2 alone sets it, while the
  // default map view leaves it false.
  const bool planes = request.all_components || !request.components.empty();
  if (const std::string* names = line.Value("names")) {
    if (names->empty()) return ReportUsageError(kSpec, "--names needs a file name");
    // --names is only meaningful for planes, so without a plane request it is a usage error even
    // with a valid file.
    if (!planes) return ReportUsageError(kSpec, "--names titles component planes: give --component");
    request.names_file = *names;
  }
  // Line.Has is used rather than the stored values, so even "--labels 1", which matches the
  // default, is refused with planes.
  for (const char* option : {"labels", "hits"}) {
    if (planes && line.Has(option)) {
      return ReportUsageError(kSpec, std::string("--") + option + " does not apply to component planes");
    }
  }

  // Absent optional files become null entries, so only files actually named are compared against
  // the picture.
  const char* hits = request.hits_file.empty() ? nullptr : request.hits_file.c_str();
  const char* names = request.names_file.empty() ? nullptr : request.names_file.c_str();
  // The picture must not be any of up to four inputs, checked before drawing starts.
  if (OutputIsAnInput(request.picture_file.c_str(),
                      {request.weight_file.c_str(), request.map_file.c_str(), hits, names})) {
    std::cerr << OutputIsAnInputMessage("Mapview", request.picture_file) << std::endl;
    return 1;
  }

  return RunReportingOneLine("Mapview", [&request] {
    std::string warning;
    const TJobStatus status = DrawMapPicture(request, &warning);
    // The warning is written whether or not drawing succeeded, before the status decides the exit
    // code.
    if (!warning.empty()) std::cerr << "Mapview: " << warning << std::endl;
    return status.ok() ? 0 : ReportFailure("Mapview", status);
  });
}
