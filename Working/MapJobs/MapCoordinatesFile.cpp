/*
 * Projects every item of an items file onto a Kohonen map and writes the item's inputs with the
 * grid coordinates of its winning cell. Batches of items go through RunWinnerPipeline: the
 * after_search step, run per batch on the worker threads, formats each batch's rows into its own
 * text, and the in_order step appends that text to the writer in file order. If the output cannot
 * be opened, the pipeline still reads the whole items file, and the open error is reported only
 * afterwards.
 */
#include "Working/MapJobs/MapCoordinatesFile.h"

#include <vector>

#include "Working/FileHandler/Filer.h"
#include "Working/MapJobs/WinnerPipeline.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerSearch.h"

// Threads format their batches' rows into the batches' own string outputs;
// the in-order step only copies that text into the file.
TJobStatus MapCoordinateFile(char* scratch, TKohonenNetwork& map, const TMapJobFiles& files,
                             int threads, std::int64_t* split_label_at) {
  TJobStatus status;
  const TWinnerSearch search(map);
  DataSetRowReader reader(scratch);
  // Labels are not required here (false), since the output carries coordinates, not label lists.
  if (!OpenItems(reader, files, search.NumInputs(), false, &status, split_label_at)) return status;

  const int dims = static_cast<int>(map.GridSizes().size());
  DataSetShape out_shape;
  out_shape.first = true;
  out_shape.inputs = search.NumInputs();
  out_shape.expected = dims;
  out_shape.rows = reader.Shape().rows;
  char writer_scratch[kScratchSize];
  DataSetRowWriter writer(writer_scratch);
  // A failed open is reported last, as a save after the whole run would be.
  const bool writing = writer.Open(files.output_file, out_shape) == SUCCESS;
  // Kept now because the error of a failed open is reported only after the pipeline, while a
  // failed Commit reports the writer's later error instead.
  const int open_error = writer.SystemError();

  TBatchSteps steps;
  if (writing) {
    const std::size_t width = static_cast<std::size_t>(search.NumInputs());
    steps.after_search = [&map, &writer, width, dims](TItemBatch& batch) {
      // Buffers are local to each call, so batches formatted at the same time on different threads
      // share none.
      std::vector<int> cell(static_cast<std::size_t>(dims));
      std::vector<double> coordinates(static_cast<std::size_t>(dims));
      batch.text.ClearText();
      for (int k = 0; k < batch.count; ++k) {
        map.IndexToCoordinates(cell.data(), batch.winners[static_cast<std::size_t>(k)]);
        // Integer grid indices become the doubles the writer expects: a winner at grid cell (2, 0)
        // is written as 2 and 0.
        for (std::size_t j = 0; j < coordinates.size(); ++j) coordinates[j] = cell[j];
        // batch.inputs holds batch.count rows of width values back to back, so item k's inputs
        // start at k * width.
        writer.AppendRowText(batch.text, batch.inputs.data() + k * width, coordinates.data(),
                             nullptr, nullptr, nullptr, nullptr);
      }
    };
    steps.in_order = [&writer](TItemBatch& batch) { writer.WriteRowText(batch.text.text()); };
  }
  // With no steps set (output not open), the run still reads every row, so syntax errors and items
  // with no winner keep their precedence over the write failure.
  const long long failure = RunWinnerPipeline(reader, search, threads, steps);
  *split_label_at = reader.SplitLabelOffset();
  // failure is the 0-based row of the first item with no winner, or negative when every item had
  // one.
  if (failure >= 0) return NoWinnerStatus(files.items_file, failure);
  if (!writing || writer.Commit() != SUCCESS) {
    return TJobStatus::CannotWrite(files.output_file, writing ? writer.SystemError() : open_error);
  }
  // On success this is the default status that OpenItems left untouched.
  return status;
}
