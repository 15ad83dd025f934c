// Mapcells: labels the cells of a self-organising map from labelled items and
// writes the map file that Maptag reads.
//
//   Mapcells [--threads N] WeightFile LabelledDataFile MapFile
#include "Working/MapJobs/LabelCellsFile.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

const TToolSpec kSpec{
    "Mapcells",
    "Usage: Mapcells [--threads N] WeightFile LabelledDataFile MapFile",
    "Finds the cell of a Kohonen map (WeightFile) nearest to each item of\n"
    "LabelledDataFile (ExpectedOutputs = Labels) and writes MapFile: one row per cell\n"
    "in grid order, its coordinates and the summed first labels of the items it won,\n"
    "the map file that Maptag reads. --threads N searches on N threads (default: one\n"
    "per core); the output is the same for every N.\n",
    3,
    {{"threads", true}}};

}  // namespace

int main(int argc, char** argv) { return RunMapTool(kSpec, argc, argv, LabelCellFile); }
