/*
 * Shared parts of the file-to-file map tools. OpenItems opens the items file and checks its header
 * against the map. On a mismatch it reads the remaining rows first, so syntax errors surface
 * before the mismatch is reported. RunMapTool parses the command line and binds the three files
 * and the thread count into a TBoundMapJob. It passes that job to RunMapJob, which refuses an
 * output that is also an input, loads the network and checks it is a usable map. RunMapJob then
 * runs the job and prints any split-label warning before reporting the job's failure.
 */
#include "Working/MapJobs/MapFileJob.h"

#include <iostream>
#include <memory>

#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ToolOptions.h"
#include "Working/MapJobs/WinnerPipeline.h"
#include "Working/NeuralNets/KohonenMapCheck.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

bool OpenItems(DataSetRowReader& reader, const TMapJobFiles& files, int map_inputs,
               bool need_labels, TJobStatus* status, std::int64_t* split_label_at) {
  *split_label_at = -1;
  const char* items = files.items_file;
  const int code = reader.Open(items);
  if (code != SUCCESS) {
    *status = TJobStatus::FromOpen(reader, items, code);
    return false;
  }
  const DataSetShape& shape = reader.Shape();
  // The table check comes before the input width, and the width before the labels; only the first
  // that fails sets *status.
  if (!shape.first || shape.second) {
    *status = TJobStatus(TJobCode::kMismatch, items, DataSetTablesMessage(items, shape));
  } else if (shape.inputs != map_inputs) {
    *status = TJobStatus(TJobCode::kMismatch, items,
                         std::string(items) + " has " + std::to_string(shape.inputs) +
                             " input columns, the map in " + files.weight_file + " has " +
                             std::to_string(map_inputs) + " inputs");
  } else if (need_labels && !shape.labels1) {
    *status = TJobStatus(TJobCode::kMismatch, items,
                         std::string(items) +
                             " has no labels (its header must say ExpectedOutputs = Labels)");
  } else {
    return true;
  }
  // Reading the remaining rows lets a syntax error throw first, and only after that read is the
  // split-label offset known.
  SkipAllRows(reader);
  *split_label_at = reader.SplitLabelOffset();
  return false;
}

TJobStatus NoWinnerStatus(const char* items_file, long long row) {
  // row counts from 0 and the message from 1: row 4 is reported as "item 5".
  return TJobStatus(TJobCode::kBadData, items_file,
                    std::string(items_file) + ": item " + std::to_string(row + 1) +
                        " is nearer to no map cell than 1e30");
}

int RunMapTool(const TToolSpec& spec, int argc, char** argv, TMapJob job) {
  TCommandLine line;
  int status = 0;
  int threads = 1;
  if (!line.Parse(spec, argc, argv, &status)) return status;
  if (!ThreadsOption(spec, line, &threads, &status)) return status;
  const std::string& items_file = line.Arguments()[1];
  const std::string& output_file = line.Arguments()[2];
  // files points into the strings held by line, which live until RunMapTool returns, after the job
  // has run inside RunMapJob.
  const TMapJobFiles files{line.Arguments()[0].c_str(), items_file.c_str(), output_file.c_str()};
  return RunMapJob(spec, line.Arguments()[0], {items_file}, output_file,
                   [&](char* scratch, TKohonenNetwork& map, std::int64_t* split_label_at) {
                     return job(scratch, map, files, threads, split_label_at);
                   });
}

int RunMapJob(const TToolSpec& spec, const std::string& weight_file,
              const std::vector<std::string>& input_files, const std::string& output_file,
              const TBoundMapJob& job) {
  // An output that is one of the inputs would replace it: refused, as
  // Maptag refuses it, before anything is read.
  bool is_input = OutputIsAnInput(output_file.c_str(), {weight_file.c_str()});
  for (const std::string& input : input_files) {
    // Once one input matches, the || skips the remaining comparisons.
    is_input = is_input || OutputIsAnInput(output_file.c_str(), {input.c_str()});
  }
  if (is_input) {
    std::cerr << OutputIsAnInputMessage(spec.name, output_file) << std::endl;
    return 1;
  }
  // input_files must not be empty: its first file names the items in the split-label warning.
  const std::string& items_file = input_files.front();
  return RunReportingOneLine(spec.name, [&] {
    char network_scratch[kScratchSize];
    char data_scratch[kScratchSize];
    const std::unique_ptr<TBasicNetwork> net(
        LoadNetwork(network_scratch, weight_file.c_str(), nullptr));
    std::string problem;
    // map is taken from net and not owned separately, so net must stay alive until the job has
    // finished.
    TKohonenNetwork* map = UsableKohonenMap(net.get(), &problem);
    if (map == nullptr) {
      std::cerr << spec.name << ": " << weight_file << ": " << problem << std::endl;
      return 1;
    }
    std::int64_t split_label_at = -1;
    const TJobStatus status = job(data_scratch, *map, &split_label_at);
    // The warning is printed whatever the job's outcome, and before its failure report.
    if (split_label_at >= 0) {
      std::cerr << spec.name << ": " << SplitLabelWarning(items_file, split_label_at)
                << std::endl;
    }
    return status.ok() ? 0 : ReportFailure(spec.name, status);
  });
}
