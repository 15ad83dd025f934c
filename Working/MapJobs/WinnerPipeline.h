// The items of a DataSet file through the winner search on several threads:
// the engine of the streaming map jobs (Mapcoords, Mapcells).
//
// Items travel in batches of kBatchItems rows. Every thread does every kind
// of work: it takes the file (one thread at a time, so rows are read in
// file order and a syntax error is met exactly where a whole-file read
// would meet it), reads the next batch into a free batch buffer, lets the
// file go, finds the batch's winners and runs the job's per-batch step.
// Finished batches are handed to the job's in-order step strictly in file
// order, by whichever thread finishes the batch that is due. So reading,
// searching and writing overlap, and what the job produces does not depend
// on the number of threads. With one thread everything runs in the calling
// thread, one step after the other.
//
// Memory: a fixed pool of batch buffers (two more than threads) is all the engine
// holds; it depends on the thread count and the items' width, never on the
// number of items.
#ifndef MAPTAG_WORKING_MAPJOBS_WINNERPIPELINE_H_
#define MAPTAG_WORKING_MAPJOBS_WINNERPIPELINE_H_

#include <functional>
#include <vector>

#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/ParseTools.h"

class DataSetRowReader;
class TWinnerSearch;

inline constexpr int kBatchItems = 1024;

// One batch of items. Buffers are reused from batch to batch.
struct TItemBatch {
  long long first_row = 0;  // file row of items[0], counting from 0
  int count = 0;            // items in this batch
  std::vector<double> inputs;      // item k's inputs at k * NumInputs()
  std::vector<int> winners;        // item k's winning cell
  std::vector<TLabelList> labels;  // item k's label list, when the job reads labels
  TextOutput text;                 // a string output for the job's per-batch step
  bool searched = false;           // internal: winners found and the step done
};

struct TBatchSteps {
  // Read each item's first-table label list into the batch.
  bool read_labels = false;
  // After a batch's winners are found (every item has one); runs on any
  // thread, for several batches at once. May be empty.
  std::function<void(TItemBatch&)> after_search;
  // For one batch at a time, in file order. May be empty.
  std::function<void(TItemBatch&)> in_order;
};

// Reads the rows of reader, which must be open at its first row with
// inputs as wide as the search's, then its closing tags (Finish). threads
// must be at least 1.
//
// Returns the row (counting from 0) of the first item that no cell is nearer
// to than 1e30 (see TWinnerSearch), or -1 when every item has a winner.
// Neither step runs for that item's batch or any later one, but reading goes
// on to the end of the file, so that a syntax error later in the file still
// wins.
//
// Failures: the file's first syntax error is thrown (FileTools::Error) once
// every thread has stopped, whatever else went wrong; otherwise the first
// exception a step throws is rethrown.
long long RunWinnerPipeline(DataSetRowReader& reader, const TWinnerSearch& search, int threads,
                            const TBatchSteps& steps);

// Reads every row of reader (open at its first row), dropping them, then
// its closing tags: what a whole-file read checks in a file whose items are
// not used.
void SkipAllRows(DataSetRowReader& reader);

#endif  // MAPTAG_WORKING_MAPJOBS_WINNERPIPELINE_H_
