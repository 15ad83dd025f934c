// Mapcoords: finds each item's cell on a self-organising map and writes the
// coordinate file that Maptag reads.
//
//   Mapcoords [--threads N] WeightFile DataFile CoordinateFile
#include "Working/MapJobs/MapCoordinatesFile.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

const TToolSpec kSpec{
    "Mapcoords",
    "Usage: Mapcoords [--threads N] WeightFile DataFile CoordinateFile",
    "Finds the cell of a Kohonen map (WeightFile) nearest to each item of DataFile and\n"
    "writes CoordinateFile: each item's inputs and its cell's grid coordinates, the\n"
    "coordinate file that Maptag reads. --threads N searches on N threads (default:\n"
    "one per core); the output is the same for every N.\n",
    3,
    {{"threads", true}}};

}  // namespace

int main(int argc, char** argv) { return RunMapTool(kSpec, argc, argv, MapCoordinateFile); }
