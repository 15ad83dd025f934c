#include "Working/MapJobs/LabelCellsFile.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/FileHandler/Filer.h"
#include "Working/MapJobs/WinnerPipeline.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerSearch.h"

// The cells' label lists are gathered in file order (the in-order step), so
// that names appear and values add up exactly as in LabelMap; the table and
// its file are made by the same operations LabelMap and SaveDataSet use.
TMapJobReport LabelCellFile(char* scratch, TKohonenNetwork& map, const char* items_file,
                            const char* map_file, int threads) {
  TMapJobReport report;
  const TWinnerSearch search(map);
  DataSetRowReader reader(scratch);
  if (!OpenItems(reader, items_file, search.NumInputs(), true, &report)) return report;

  std::vector<TLabelList> cells(static_cast<std::size_t>(search.NumCells()));
  TBatchSteps steps;
  steps.read_labels = true;
  steps.in_order = [&cells](TItemBatch& batch) {
    for (int k = 0; k < batch.count; ++k) {
      const TLabelList& labels = batch.labels[static_cast<std::size_t>(k)];
      if (labels.count == 0) continue;  // nothing to attach
      cells[static_cast<std::size_t>(batch.winners[static_cast<std::size_t>(k)])].AddLabel(
          labels.labels[0].name, labels.labels[0].value);
    }
  };
  const long long failure = RunWinnerPipeline(reader, search, threads, steps);
  report.split_label_at = reader.SplitLabelOffset();
  if (failure >= 0) {
    report.result = TMapJobResult::kNoWinner;
    report.row = failure;
    return report;
  }
  const std::unique_ptr<Data> table(map.MapTable(cells));
  if (SaveDataSet(scratch, map_file, table.get(), nullptr, nullptr) != SUCCESS) {
    report.result = TMapJobResult::kOutputNotSaved;
    report.system_error = errno;
  }
  return report;
}
