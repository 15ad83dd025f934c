// Maptrain: trains a self-organising map on the items of one or more
// DataSet files and writes it as a Kohonen network file.
//
//   Maptrain [options] DataFile... WeightFile
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "Working/FileHandler/FileMessages.h"
#include "Working/MapJobs/ToolOptions.h"
#include "Working/MapJobs/TrainMap.h"
#include "Working/MapJobs/TrainOptions.h"

namespace {

const TToolSpec kSpec = TrainToolSpec("Maptrain", "Usage: Maptrain [options] DataFile... WeightFile");

}  // namespace

int main(int argc, char** argv) {
  TTrainCommand command;
  int status = 0;
  if (!ReadTrainCommand(kSpec, argc, argv, &command, &status)) return status;
  const bool quiet = command.quiet;
  return RunReportingOneLine("Maptrain", [&] {
    std::ostream* progress = !quiet && isatty(STDERR_FILENO) ? &std::cerr : nullptr;
    TTrainMapResult result;
    const TJobStatus job = TrainMapFile(command.data_files, command.weight_file, command.settings,
                                        progress, &result);
    if (!job.ok()) return ReportFailure(kSpec.name, job);
    if (!quiet && result.split_label_at >= 0) {
      std::cerr << "Maptrain: " << SplitLabelWarning(result.split_label_file, result.split_label_at)
                << std::endl;
    }
    if (!quiet) std::cerr << "Maptrain: " << QualitySummary(result.quality) << std::endl;
    return 0;
  });
}
