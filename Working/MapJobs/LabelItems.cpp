#include "Working/MapJobs/LabelItems.h"

#include <optional>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// The text of the labelled row of every map cell, formatted once by the
// writer: most maps are far smaller than the item files labelled by them,
// and each item's row is then a copy of its cell's text. Only built when
// the map has no more rows than there are items to label.
class CellTexts {
 public:
  void Build(const DataSetRowWriter& writer, const Data* map) {
    TextOutput text;
    ends_.reserve(static_cast<std::size_t>(map->GetNumRows()));
    for (int row = 0; row < map->GetNumRows() && map->IsValidRow(row); ++row) {
      writer.AppendRowText(text, nullptr, nullptr, map->GetLabels(row), nullptr, nullptr, nullptr);
      ends_.push_back(text.text().size());
    }
    text_ = text.text();
  }
  bool Has(int row) const { return row >= 0 && static_cast<std::size_t>(row) < ends_.size(); }
  std::string_view Of(int row) const {
    const std::size_t begin = row == 0 ? 0 : ends_[static_cast<std::size_t>(row) - 1];
    return std::string_view(text_).substr(begin, ends_[static_cast<std::size_t>(row)] - begin);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace

// The streaming labeller reads each coordinate row, labels it and writes it
// at once. Failures that the table-at-a-time sequence would raise only
// after loading the whole coordinate file (a labelling failure, a save that
// cannot start) are remembered and raised after the file's last tag, so
// that a syntax error later in the file still wins, as it would there.
TLabelFileResult LabelCoordinateFile(char* scratch, const char* coordinate_file, const Data* map,
                                     const char* output_file) {
  DataSetRowReader reader(scratch);
  if (reader.Open(coordinate_file) != SUCCESS) return TLabelFileResult::kCoordinatesNotLoaded;
  const DataSetShape& shape = reader.Shape();
  const bool loadable = shape.first && !shape.second;

  std::optional<TException> failure;
  std::optional<TMapLabeller> labeller;
  const int d = map->GetNumInputs();
  if (loadable) {
    try {
      CheckMapColumns(map, shape.expected, "LabelCoordinates");
      const std::vector<int> radices = MapRadices(map);
      labeller.emplace(map, d, radices.data());
    } catch (const TException& e) {
      failure = e;
    }
  }

  DataSetRowWriter writer(scratch);
  DataSetShape labelled;
  labelled.first = true;
  labelled.labels1 = true;
  labelled.rows = shape.rows;
  const bool writing = loadable && writer.Open(output_file, labelled) == SUCCESS;
  CellTexts cells;
  if (writing && labeller && map->GetNumRows() <= shape.rows) cells.Build(writer, map);

  // Coordinates are kept only for a map they fit, whose rows back their
  // width; otherwise the header's count could ask for anything.
  std::vector<double> coordinates(labeller ? static_cast<std::size_t>(d) : 0, 0.0);
  for (int row = 0; row < shape.rows; ++row) {
    reader.ReadRow(nullptr, labeller ? coordinates.data() : nullptr, nullptr, nullptr, nullptr,
                   nullptr);
    if (failure || !labeller) continue;
    try {
      const int cell = labeller->IndexFor(coordinates.data());
      if (cells.Has(cell)) {
        writer.WriteRowText(cells.Of(cell));
        continue;
      }
      const TLabelList* labels = labeller->LabelsFor(coordinates.data());
      if (writing) writer.WriteRow(nullptr, nullptr, labels, nullptr, nullptr, nullptr);
    } catch (const TException& e) {
      failure = e;
    }
  }
  reader.Finish();

  if (!loadable) return TLabelFileResult::kCoordinatesNotLoaded;
  if (failure) throw *failure;
  if (!writing || writer.Commit() != SUCCESS) return TLabelFileResult::kOutputNotSaved;
  return TLabelFileResult::kLabelled;
}
