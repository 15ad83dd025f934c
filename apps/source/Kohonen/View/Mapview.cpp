// Mapview: draws a map as an SVG picture.
//
//   Mapview [--labels K] [--hits CoordinateFile] WeightFile MapFile Picture.svg
#include <iostream>
#include <string>

#include "Working/MapJobs/MapPicture.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

const TToolSpec kSpec{
    "Mapview",
    "Usage: Mapview [--labels K] [--hits CoordinateFile] WeightFile MapFile Picture.svg",
    "Draws a Kohonen map as an SVG picture: one square per cell, in grid order.\n"
    "\n"
    "  WeightFile  the network (a Kohonen map)\n"
    "  MapFile     the labelled map: one row per cell in grid order, as Mapcells writes it\n"
    "  Picture.svg the picture, replaced whole or not at all\n"
    "\n"
    "A cell's colour is its mean distance to its grid neighbours' codebook vectors:\n"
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
    "\n"
    "Labels are shown decoded (%XX as the byte it stands for, as Mapimport writes\n"
    "labels of any text). Label text is escaped for XML; bytes that XML cannot carry\n"
    "(control characters, invalid UTF-8) are shown as U+FFFD.\n",
    3,
    {{"labels", true}, {"hits", true}}};

constexpr long long kMostLabels = 100;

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
    if (!ParseCount(*labels, 1, kMostLabels, &k)) {
      return ReportUsageError(kSpec, "--labels needs a count from 1 to 100, not \"" + *labels + "\"");
    }
    request.labels = static_cast<int>(k);
  }
  if (const std::string* hits = line.Value("hits")) {
    if (hits->empty()) return ReportUsageError(kSpec, "--hits needs a file name");
    request.hits_file = *hits;
  }

  const char* hits = request.hits_file.empty() ? nullptr : request.hits_file.c_str();
  if (OutputIsAnInput(request.picture_file.c_str(),
                      {request.weight_file.c_str(), request.map_file.c_str(), hits})) {
    std::cerr << OutputIsAnInputMessage("Mapview", request.picture_file) << std::endl;
    return 1;
  }

  return RunReportingOneLine("Mapview", [&request] {
    std::string warning;
    const TJobStatus status = DrawMapPicture(request, &warning);
    if (!warning.empty()) std::cerr << "Mapview: " << warning << std::endl;
    return status.ok() ? 0 : ReportFailure("Mapview", status);
  });
}
