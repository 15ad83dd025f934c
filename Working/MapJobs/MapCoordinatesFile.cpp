#include "Working/MapJobs/MapCoordinatesFile.h"

#include <vector>

#include "Working/FileHandler/Filer.h"
#include "Working/MapJobs/WinnerPipeline.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerSearch.h"

// Threads format their batches' rows into the batches' own string outputs;
// the in-order step only copies that text into the file.
TMapJobReport MapCoordinateFile(char* scratch, TKohonenNetwork& map, const char* items_file,
                                const char* coordinate_file, int threads) {
  TMapJobReport report;
  const TWinnerSearch search(map);
  DataSetRowReader reader(scratch);
  if (!OpenItems(reader, items_file, search.NumInputs(), false, &report)) return report;

  DataSetShape out_shape;
  out_shape.first = true;
  out_shape.inputs = search.NumInputs();
  out_shape.expected = map.numDims;
  out_shape.rows = reader.Shape().rows;
  char writer_scratch[kScratchSize];
  DataSetRowWriter writer(writer_scratch);
  // A failed open is reported last, as a save after the whole run would be.
  const bool writing = writer.Open(coordinate_file, out_shape) == SUCCESS;
  const int open_error = writer.SystemError();

  TBatchSteps steps;
  if (writing) {
    const std::size_t width = static_cast<std::size_t>(search.NumInputs());
    const std::size_t dims = static_cast<std::size_t>(map.numDims);
    steps.after_search = [&map, &writer, width, dims](TItemBatch& batch) {
      std::vector<int> cell(dims);
      std::vector<double> coordinates(dims);
      batch.text.ClearText();
      for (int k = 0; k < batch.count; ++k) {
        map.IndexToCoordinates(cell.data(), batch.winners[static_cast<std::size_t>(k)]);
        for (std::size_t j = 0; j < dims; ++j) coordinates[j] = cell[j];
        writer.AppendRowText(batch.text, batch.inputs.data() + k * width, coordinates.data(),
                             nullptr, nullptr, nullptr, nullptr);
      }
    };
    steps.in_order = [&writer](TItemBatch& batch) { writer.WriteRowText(batch.text.text()); };
  }
  const long long failure = RunWinnerPipeline(reader, search, threads, steps);
  report.split_label_at = reader.SplitLabelOffset();
  if (failure >= 0) {
    report.result = TMapJobResult::kNoWinner;
    report.row = failure;
  } else if (!writing || writer.Commit() != SUCCESS) {
    report.result = TMapJobResult::kOutputNotSaved;
    report.system_error = writing ? writer.SystemError() : open_error;
  }
  return report;
}
