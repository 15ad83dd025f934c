// Mapcells: labels the cells of a self-organising map from labelled items and
// writes the map file that Maptag reads; with --merge, adds up map files made
// from shards of the items.
//
//   Mapcells [--threads N] WeightFile LabelledDataFile MapFile
//   Mapcells --merge WeightFile MapFile... MapFile
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "Working/MapJobs/LabelCellsFile.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

const TToolSpec kSpec{
    "Mapcells",
    "Usage: Mapcells [--threads N] WeightFile LabelledDataFile MapFile\n"
    "       Mapcells --merge WeightFile MapFile... MapFile",
    "Finds the cell of a Kohonen map (WeightFile) nearest to each item of\n"
    "LabelledDataFile (ExpectedOutputs = Labels) and writes MapFile: one row per cell\n"
    "in grid order, its coordinates and the summed first labels of the items it won,\n"
    "the map file that Maptag reads. --threads N searches on N threads (default: one\n"
    "per core); the output is the same for every N.\n"
    "\n"
    "--merge adds up map files of this map made from shards of the items, cell by\n"
    "cell in the order given, and writes the last MapFile. With whole-number label\n"
    "values the result is the map file of all the shards' items in turn.\n",
    3,
    {{"threads", true}, {"merge", false}},
    true};

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;
  const std::vector<std::string>& arguments = line.Arguments();
  if (!line.Has("merge")) {
    if (arguments.size() != 3) {  // a wrong call, as for any tool: the usage alone
      std::cerr << kSpec.usage << std::endl;
      return 1;
    }
    return RunMapTool(kSpec, argc, argv, LabelCellFile);
  }
  if (line.Has("threads")) return ReportUsageError(kSpec, "--merge takes no --threads");
  const std::vector<std::string> map_files(arguments.begin() + 1, arguments.end() - 1);
  const std::string& output = arguments.back();
  return RunMapJob(kSpec, arguments.front(), map_files, output,
                   [&](char* scratch, TKohonenNetwork& map, std::int64_t*) {
                     return MergeCellFiles(scratch, map, map_files, output.c_str());
                   });
}
