#include "Working/MapJobs/LabelItems.h"

#include <optional>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ToolOptions.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// Maptag's messages, followed by the file's name.
constexpr char kCannotLoad[] = "cannot load data file ";
constexpr char kCannotSave[] = "cannot save to data file ";

// A DataSet file that did not load as a table; code is the reader's result
// (SUCCESS for a file without a first table).
TJobStatus NotLoaded(const char* file, int code) {
  const TJobCode kind = code == OPEN_FAILED  ? TJobCode::kCannotRead
                        : code == BAD_FORMAT ? TJobCode::kMalformed
                                             : TJobCode::kMismatch;
  return TJobStatus(kind, file, kCannotLoad + std::string(file));
}

TJobStatus NotSaved(const char* file) {
  return TJobStatus(TJobCode::kCannotWrite, file, kCannotSave + std::string(file));
}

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
TJobStatus LabelCoordinateFile(char* scratch, const char* coordinate_file, const Data* map,
                               const char* output_file) {
  DataSetRowReader reader(scratch);
  const int opened = reader.Open(coordinate_file);
  if (opened != SUCCESS) return NotLoaded(coordinate_file, opened);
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

  if (!loadable) return NotLoaded(coordinate_file, SUCCESS);
  if (failure) throw *failure;
  if (!writing || writer.Commit() != SUCCESS) return NotSaved(output_file);
  return TJobStatus();
}

TLabelItemsJob::TLabelItemsJob(const TLabelItemsFiles& files) : files_(files) {}

// In the driver's order: the network, then the map.
TLabelItemsJob::~TLabelItemsJob() {
  network_.reset();
  map_.reset();
}

TJobStatus TLabelItemsJob::LoadNetwork() {
  // An output that is one of the inputs (also through a link) would be
  // replaced by the labelled rows: refused before anything is read.
  if (OutputIsAnInput(files_.output_file,
                      {files_.weight_file, files_.map_file, files_.coordinate_file})) {
    return NotSaved(files_.output_file);
  }
  char scratch[kScratchSize];
  network_.reset(::LoadNetwork(scratch, files_.weight_file, nullptr));
  return TJobStatus();
}

TJobStatus TLabelItemsJob::LoadMap() {
  char scratch[kScratchSize];
  Data* loaded = nullptr;
  int code;
  try {
    code = LoadData(scratch, files_.map_file, &loaded);
  } catch (...) {
    delete loaded;  // a partly read table
    throw;
  }
  map_.reset(loaded);  // also a table handed over with a failure code
  if (code != SUCCESS || loaded == nullptr) {
    map_.reset();
    return NotLoaded(files_.map_file, code);
  }
  return TJobStatus();
}

TJobStatus TLabelItemsJob::Label() {
  char scratch[kScratchSize];
  return LabelCoordinateFile(scratch, files_.coordinate_file, map_.get(), files_.output_file);
}
