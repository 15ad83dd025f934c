#include "Working/MapJobs/MapFileJob.h"

#include <iostream>
#include <memory>

#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ToolOptions.h"
#include "Working/MapJobs/WinnerPipeline.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// Messages.
constexpr char kNotKohonen[] = "not a Kohonen network (it is a ";
constexpr char kTheMap[] = "the Kohonen network ";

}  // namespace

std::string MapGridProblem(const TKohonenNetwork& map) {
  if (map.numDims <= 0) return "has no grid dimensions";
  long long cells = 1;
  for (int k = 0; k < map.numDims; ++k) {
    const int size = map.dimensions[k];
    if (size <= 0) return "has a grid size of " + std::to_string(size);
    cells *= size;  // the reader keeps the product within 32 bits
  }
  if (!map.priv_conns_index[2][1]->IsConnected()) return "has no weights from layer 1 to layer 2";
  const int m = map.layers[2]->numNeurons;
  if (m != cells) {
    return "has " + std::to_string(m) + " map cells for a grid of " + std::to_string(cells);
  }
  return "";
}

TKohonenNetwork* UsableMap(TBasicNetwork* net, std::string* problem) {
  auto* map = dynamic_cast<TKohonenNetwork*>(net);
  if (map == nullptr) {
    *problem = std::string(kNotKohonen) + net->GetNetworkType() + " network)";
    return nullptr;
  }
  const std::string grid = MapGridProblem(*map);
  if (!grid.empty()) {
    *problem = kTheMap + grid;
    return nullptr;
  }
  return map;
}

bool OpenItems(DataSetRowReader& reader, const char* items_file, int map_inputs,
               bool need_labels, TMapJobReport* report) {
  const int code = reader.Open(items_file);
  if (code != SUCCESS) {
    report->result = TMapJobResult::kDataNotLoaded;
    report->problem = DataSetOpenMessage(reader, items_file, code);
    return false;
  }
  const DataSetShape& shape = reader.Shape();
  if (!shape.first || shape.second) {
    report->result = TMapJobResult::kDataNotLoaded;
    report->problem = DataSetTablesMessage(items_file, shape);
  } else if (shape.inputs != map_inputs) {
    report->result = TMapJobResult::kInputsDiffer;
    report->map_inputs = map_inputs;
    report->data_inputs = shape.inputs;
  } else if (need_labels && !shape.labels1) {
    report->result = TMapJobResult::kNoLabels;
  } else {
    return true;
  }
  SkipAllRows(reader);
  report->split_label_at = reader.SplitLabelOffset();
  return false;
}

std::string DescribeMapJobFailure(const std::string& tool, const TMapJobReport& report,
                                  const char* weight_file, const char* items_file,
                                  const char* output_file) {
  const std::string items = items_file;
  switch (report.result) {
    case TMapJobResult::kDone:
      return "";
    case TMapJobResult::kDataNotLoaded:
      return tool + ": " + report.problem;
    case TMapJobResult::kInputsDiffer:
      return tool + ": " + items + " has " + std::to_string(report.data_inputs) +
             " input columns, the map in " + weight_file + " has " +
             std::to_string(report.map_inputs) + " inputs";
    case TMapJobResult::kNoLabels:
      return tool + ": " + items + " has no labels (its header must say ExpectedOutputs = Labels)";
    case TMapJobResult::kNoWinner:
      return tool + ": " + items + ": item " + std::to_string(report.row + 1) +
             " is nearer to no map cell than 1e30";
    case TMapJobResult::kOutputNotSaved:
      return tool + ": " + FileReasonMessage(output_file, report.system_error);
  }
  return "";
}

int RunMapTool(const TToolSpec& spec, int argc, char** argv, TMapJob job) {
  TCommandLine line;
  int status = 0;
  int threads = 1;
  if (!line.Parse(spec, argc, argv, &status)) return status;
  if (!ThreadsOption(spec, line, &threads, &status)) return status;
  const std::string& items_file = line.Arguments()[1];
  const std::string& output_file = line.Arguments()[2];
  return RunMapJob(spec, line.Arguments()[0], {items_file}, output_file,
                   [&](char* scratch, TKohonenNetwork& map) {
                     return job(scratch, map, items_file.c_str(), output_file.c_str(), threads);
                   });
}

int RunMapJob(const TToolSpec& spec, const std::string& weight_file,
              const std::vector<std::string>& input_files, const std::string& output_file,
              const TBoundMapJob& job) {
  // An output that is one of the inputs would replace it: refused, as
  // Maptag refuses it, before anything is read.
  bool is_input = OutputIsAnInput(output_file.c_str(), {weight_file.c_str()});
  for (const std::string& input : input_files) {
    is_input = is_input || OutputIsAnInput(output_file.c_str(), {input.c_str()});
  }
  if (is_input) {
    std::cerr << OutputIsAnInputMessage(spec.name, output_file) << std::endl;
    return 1;
  }
  const std::string& items_file = input_files.front();
  return RunReportingOneLine(spec.name, [&] {
    char network_scratch[kScratchSize];
    char data_scratch[kScratchSize];
    const std::unique_ptr<TBasicNetwork> net(
        LoadNetwork(network_scratch, weight_file.c_str(), nullptr));
    std::string problem;
    TKohonenNetwork* map = UsableMap(net.get(), &problem);
    if (map == nullptr) {
      std::cerr << spec.name << ": " << weight_file << ": " << problem << std::endl;
      return 1;
    }
    const TMapJobReport report = job(data_scratch, *map);
    if (report.split_label_at >= 0) {
      std::cerr << spec.name << ": " << SplitLabelWarning(items_file, report.split_label_at)
                << std::endl;
    }
    if (report.result == TMapJobResult::kDone) return 0;
    std::cerr << DescribeMapJobFailure(spec.name, report, weight_file.c_str(),
                                       items_file.c_str(), output_file.c_str())
              << std::endl;
    return 1;
  });
}
