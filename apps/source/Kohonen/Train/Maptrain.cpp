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
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;
  TTrainMapSettings settings;
  bool quiet = false;
  if (ReadTrainSettings(kSpec.name, line, &settings, &quiet) != 0) return 1;
  const std::vector<std::string> data_files(line.Arguments().begin(), line.Arguments().end() - 1);
  const std::string& weight_file = line.Arguments().back();
  for (const std::string& data_file : data_files) {
    if (OutputIsAnInput(weight_file.c_str(), {data_file.c_str()})) {
      std::cerr << OutputIsAnInputMessage("Maptrain", weight_file) << std::endl;
      return 1;
    }
  }
  return RunReportingOneLine("Maptrain", [&] {
    std::ostream* progress = !quiet && isatty(STDERR_FILENO) ? &std::cerr : nullptr;
    TTrainMapResult result;
    const TJobStatus status = TrainMapFile(data_files, weight_file, settings, progress, &result);
    if (!status.ok()) return ReportFailure(kSpec.name, status);
    if (!quiet && result.split_label_at >= 0) {
      std::cerr << "Maptrain: " << SplitLabelWarning(result.split_label_file, result.split_label_at)
                << std::endl;
    }
    if (!quiet) std::cerr << "Maptrain: " << QualitySummary(result.quality) << std::endl;
    return 0;
  });
}
