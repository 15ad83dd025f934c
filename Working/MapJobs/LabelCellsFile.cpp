#include "Working/MapJobs/LabelCellsFile.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/MapJobs/WinnerPipeline.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerSearch.h"

namespace {

// Writes the map table of the cells' label lists to map_file.
TJobStatus SaveMapTable(char* scratch, TKohonenNetwork& map, const std::vector<TLabelList>& cells,
                        const char* map_file) {
  const std::unique_ptr<Data> table(map.MapTable(cells));
  if (SaveDataSet(scratch, map_file, table.get(), nullptr, nullptr) != SUCCESS) {
    return TJobStatus::CannotWrite(map_file, errno);
  }
  return TJobStatus();
}

}  // namespace

// The cells' label lists are gathered in file order (the in-order step), so
// that names appear and values add up exactly as in LabelMap; the table and
// its file are made by the same operations LabelMap and SaveDataSet use.
TJobStatus LabelCellFile(char* scratch, TKohonenNetwork& map, const TMapJobFiles& files,
                         int threads, std::int64_t* split_label_at) {
  TJobStatus status;
  const TWinnerSearch search(map);
  DataSetRowReader reader(scratch);
  if (!OpenItems(reader, files, search.NumInputs(), true, &status, split_label_at)) return status;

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
  *split_label_at = reader.SplitLabelOffset();
  if (failure >= 0) return NoWinnerStatus(files.items_file, failure);
  return SaveMapTable(scratch, map, cells, files.output_file);
}

namespace {

// Why a map file does not fit a map of dims dimensions and cells cells, or
// "" when it does.
std::string MapFileShapeProblem(const std::string& file, const DataSetShape& shape, int dims,
                                int cells) {
  if (!shape.first || shape.second) return DataSetTablesMessage(file, shape);
  if (!shape.labels1) {
    return file + ": has no labels (its header must say ExpectedOutputs = Labels)";
  }
  if (shape.inputs != dims) {
    return file + ": has " + std::to_string(shape.inputs) + " coordinate columns, the map has " +
           std::to_string(dims) + " grid dimensions";
  }
  if (shape.rows != cells) {
    return file + ": has " + std::to_string(shape.rows) + " rows, the map has " +
           std::to_string(cells) + " cells";
  }
  return "";
}

}  // namespace

// The coordinates every map file must hold come from the table the map
// itself would write, so the check cannot drift from the writer.
TJobStatus MergeCellFiles(char* scratch, TKohonenNetwork& map,
                          const std::vector<std::string>& map_files, const char* map_file) {
  const int cells = map.NumCells();
  const int dims = static_cast<int>(map.GridSizes().size());
  std::vector<TLabelList> sums(static_cast<std::size_t>(cells));
  const std::unique_ptr<Data> grid(map.MapTable(sums));
  std::vector<double> coordinates(static_cast<std::size_t>(dims));
  TLabelList row_labels;
  DataSetRowReader reader(scratch);
  for (const std::string& file : map_files) {
    const int code = reader.Open(file.c_str());
    if (code != SUCCESS) return TJobStatus::FromOpen(reader, file, code);
    const std::string problem = MapFileShapeProblem(file, reader.Shape(), dims, cells);
    if (!problem.empty()) return TJobStatus(TJobCode::kMismatch, file, problem);
    for (int k = 0; k < cells; ++k) {
      row_labels.Clear();
      reader.ReadRow(coordinates.data(), nullptr, nullptr, nullptr, &row_labels, nullptr);
      const std::int64_t row_end = reader.Offset();  // the end of the row's label list
      if (!std::equal(coordinates.begin(), coordinates.end(), grid->InputRowData(k))) {
        return TJobStatus::AtOffset(TJobCode::kMismatch, file, row_end,
                                    "row " + std::to_string(k + 1) +
                                        " does not hold the coordinates of cell " +
                                        std::to_string(k + 1) + " (rows follow the grid order)");
      }
      TLabelList& sum = sums[static_cast<std::size_t>(k)];
      for (int i = 0; i < row_labels.count; ++i) {
        sum.AddLabel(row_labels.labels[i].name, row_labels.labels[i].value);
      }
    }
    reader.Finish();
  }
  return SaveMapTable(scratch, map, sums, map_file);
}
