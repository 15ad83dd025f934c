#include "Working/NeuralNets/TKohonenNetwork.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "Working/Exceptions/Exceptions.h"
#include "Working/Exceptions/FatalAssert.h"
#include "Working/DataObject/Labels.h"
#include "Working/KQmessage/KQML.h"
#include "Working/NeuralNets/TConnectedConnections.h"
#include "Working/NeuralNets/TErrorObj.h"
#include "Working/NeuralNets/WinnerKernels.h"
#include "Working/NeuralNets/WinnerSearch.h"

// ============================================================================
// Map labelling
// ============================================================================

namespace {

constexpr char kKohonenNetworkFile[] = "Working/NeuralNets/TKohonenNetwork.cpp";
constexpr char kBadParameter[] = "Bad Parameter";
constexpr char kColumnMismatch[] = "Coordinate Columns Do Not Match Map";
constexpr char kNoMapColumns[] = "Map Has No Input Columns";

bool InIntRange(std::int64_t value) { return value >= INT_MIN && value <= INT_MAX; }

}  // namespace

int CoordinatesToIndex(int d, const int* radices, const int* coordinates) {
  if (d < 1) return kNoMapRow;
  std::int64_t index = coordinates[0];
  for (int k = 1; k < d; ++k) {
    // index stays within 32 bits before each step, so this cannot overflow.
    index = index * radices[k] + coordinates[k];
    if (!InIntRange(index)) return kNoMapRow;
  }
  return static_cast<int>(index);
}

// The radix scan. The size of dimension d-1 is the number of rows before
// coordinate d-2 first changes from 0, i.e. the first row (after row 0)
// whose column d-2 is not 0. Each earlier dimension k is found the same way,
// but in steps of one whole block of the dimensions behind it: the row
// reached by the previous scan is that block's length. Row 0 is never read.
void FindMapRadices(const Data* map, int* radices) {
  const int d = map->GetNumInputs();
  std::int64_t step = 1;
  for (int k = d - 2; k >= 0; --k) {
    int count = 0;
    std::int64_t row = 0;
    double value = 0.0;
    while (value == 0.0) {
      ++count;
      row += step;
      // A row past the 32-bit range is past the table too; let the table
      // report it like any other row it does not hold.
      value = map->GetInputDatum(row > INT_MAX ? -1 : static_cast<int>(row), k);
    }
    radices[k + 1] = count;
    step = row;
  }
}

// FindMapRadices into an array of its own. The scan's first probe is made
// before the array is allocated: a map that holds no second row fails it
// (for two dimensions or more) whatever its column count, and a map without
// rows may declare any number of columns at no cost.
std::vector<int> MapRadices(const Data* map) {
  const int d = map->GetNumInputs();
  if (d >= 2) map->GetInputDatum(1, d - 2);
  std::vector<int> radices(static_cast<std::size_t>(std::max(d, 0)), 0);
  FindMapRadices(map, radices.data());
  return radices;
}

void CheckMapColumns(const Data* map, int coordinate_columns, const char* origin) {
  if (map->GetNumInputs() != coordinate_columns) {
    throw TException(kColumnMismatch, kBadParameter, origin, nullptr);
  }
  if (coordinate_columns <= 0) throw TException(kNoMapColumns, kBadParameter, origin, nullptr);
}

TMapLabeller::TMapLabeller(const Data* map, int dimnumber, const int* radices)
    : map_(map), radices_(radices, radices + std::max(dimnumber, 0)),
      coordinates_(radices_.size()) {
  FatalAssert(dimnumber > 0 && map->GetNumInputs() == dimnumber,
              "dimnumber > 0 && Map -> GetNumInputs() == dimnumber", kKohonenNetworkFile, __LINE__);
}

int TMapLabeller::IndexFor(const double* coordinates) {
  for (std::size_t j = 0; j < coordinates_.size(); ++j) {
    const double value = coordinates[j];
    // Truncation is defined only when the result fits; NaN fails both tests.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return kNoMapRow;
    coordinates_[j] = static_cast<int>(value);
  }
  return CoordinatesToIndex(GetNumDimensions(), radices_.data(), coordinates_.data());
}

const TLabelList* TMapLabeller::LabelsFor(const double* coordinates) {
  return map_->GetLabels(IndexFor(coordinates));
}

Data* LabelCoordinates(Data* coordinates, const Data* map) {
  CheckMapColumns(map, coordinates->GetNumOutputs(), "LabelCoordinates");
  const std::vector<int> radices = MapRadices(map);
  return AttachMapLabels(coordinates, map, map->GetNumInputs(), radices.data());
}

Data* AttachMapLabels(Data* coordinates, const Data* Map, int dimnumber, const int* radices) {
  const int dimnum = coordinates->GetNumOutputs();
  CheckMapColumns(Map, dimnum, "AttachMapLabels");  // "Map -> GetNumInputs() == dimnum"
  FatalAssert(dimnum == dimnumber, "dimnum == dimnumber", kKohonenNetworkFile, 336);

  const int rows = coordinates->GetNumRows();
  std::unique_ptr<Data> result(new Data(rows, 0, 0, true));
  TMapLabeller labeller(Map, dimnumber, radices);
  // With both column selections in place the cursor hands out the selected
  // outputs, which may be more than dimnum.
  std::vector<double> outputs(
      static_cast<std::size_t>(std::max(dimnum, coordinates->GetNumSelectedOutputs())), 0.0);

  coordinates->Rewind();
  for (int i = 0; i < rows; ++i) {
    coordinates->GetNextRow(nullptr, outputs.data(), nullptr);
    result->AppendRow(nullptr, nullptr, labeller.LabelsFor(outputs.data()));
  }
  return result.release();
}

// ============================================================================
// The Kohonen network
// ============================================================================

namespace {

constexpr int kInputLayer = 1;
constexpr int kMapLayer = 2;
constexpr char kColumnsTooFew[] = "Input Columns Do Not Match Network";
constexpr char kNoCodebook[] = "No Connections From Layer 1 To Layer 2";
constexpr char kNoDimensions[] = "Map Has No Dimensions";
constexpr char kSizeNotPositive[] = "Map Dimension Size Not Positive";

}  // namespace

TKohonenNetwork::TKohonenNetwork() : TConnectedNetwork() { Init(3); }

TKohonenNetwork::TKohonenNetwork(int numInputs, int numDims, const int* sizes)
    : TConnectedNetwork() {
  Init(3);
  int cells = 1;
  for (int k = 0; k < numDims; ++k) cells *= sizes[k];
  layers[0] = new TSimpleLayer(this, 0, 0);
  layers[kInputLayer] = new TSimpleInputLayer(this, kInputLayer, numInputs);
  layers[kMapLayer] = new TSimpleLayer(this, kMapLayer, cells);
  layers[0]->SetActivationFunction(fn_registry->GetFunction("error"));
  layers[kInputLayer]->SetActivationFunction(fn_registry->GetFunction("linear"));
  layers[kMapLayer]->SetActivationFunction(fn_registry->GetFunction("linear"));
  Connect(kInputLayer, kMapLayer);
  inLayer = kInputLayer;
  outLayer = kMapLayer;
  SetDimensions(numDims, sizes);
}

TKohonenNetwork::TKohonenNetwork(const TKohonenNetwork& other)
    : TConnectedNetwork(other), topology_(other.topology_) {
  SetDimensions(other.numDims, other.dimensions.get());
}

TKohonenNetwork& TKohonenNetwork::operator=(const TKohonenNetwork& other) {
  if (this == &other) return *this;
  TConnectedNetwork::operator=(other);
  SetDimensions(other.numDims, other.dimensions.get());
  topology_ = other.topology_;
  return *this;
}

TKohonenNetwork::~TKohonenNetwork() { dimensions.reset(); }

void TKohonenNetwork::Randomize(double min, double max) {
  priv_conns_index[kMapLayer][kInputLayer]->Randomize(min, max);
}

void TKohonenNetwork::Evaluate(const double* inputs, double* outputs) {
  FindWinner(inputs, outputs);
}

const double* TKohonenNetwork::Codebook(int* stride) {
  auto* set = dynamic_cast<TConnectedConnections*>(priv_conns_index[kMapLayer][kInputLayer]);
  if (set == nullptr) return nullptr;
  *stride = layers[kInputLayer]->numNeurons;
  return set->array_weights.data();
}

int TKohonenNetwork::NumInputs() const { return layers[kInputLayer]->numNeurons; }

int TKohonenNetwork::NumCells() const { return layers[kMapLayer]->numNeurons; }

std::vector<int> TKohonenNetwork::GridSizes() const {
  if (numDims <= 0 || dimensions == nullptr) return {};
  return std::vector<int>(dimensions.get(), dimensions.get() + numDims);
}

bool TKohonenNetwork::HasCodebook() const {
  return priv_conns_index[kMapLayer][kInputLayer]->IsConnected();
}

void TKohonenNetwork::CodebookRow(int cell, double* row) {
  const int n = NumInputs();
  int stride = 0;
  if (const double* codebook = Codebook(&stride)) {
    std::copy_n(codebook + static_cast<std::size_t>(cell) * stride, n, row);
    return;
  }
  TBasicConnections* set = priv_conns_index[kMapLayer][kInputLayer];
  for (int j = 0; j < n; ++j) row[j] = *set->GetWeightPtr(j, cell);
}

void TKohonenNetwork::CodebookRowPresent(int cell, double* row) {
  TBasicConnections* set = priv_conns_index[kMapLayer][kInputLayer];
  for (int j = 0; j < NumInputs(); ++j) {
    row[j] = set->IsValid(j, cell) ? *set->GetWeightPtr(j, cell) : 0.0;
  }
}

std::vector<double> TKohonenNetwork::CodebookRows() {
  const int n = NumInputs();
  const int m = NumCells();
  std::vector<double> rows(static_cast<std::size_t>(n) * m);
  for (int i = 0; i < m; ++i) CodebookRow(i, rows.data() + static_cast<std::size_t>(i) * n);
  return rows;
}

// The winner search is defined in WinnerSearch.h; FindWinner gives the same
// results while reading the set's own rows in place (building the blocked
// copy for one search would cost as much as the search). Table walks use
// TWinnerSearch over batches of rows.
int TKohonenNetwork::FindWinner(const double* input, double* output) {
  RequireCodebook("TKohonenNetwork::FindWinner");
  const int n = layers[kInputLayer]->numNeurons;
  const int m = layers[kMapLayer]->numNeurons;
  int stride = 0;
  const double* codebook = Codebook(&stride);
  TWinnerBest best;
  if (codebook != nullptr) {
    best = ActiveWinnerKernel().search_rows(input, codebook, static_cast<std::size_t>(stride), m, n);
  } else {
    TBasicConnections* set = priv_conns_index[kMapLayer][kInputLayer];
    for (int i = 0; i < m; ++i) {
      double distance = 0.0;
      for (int j = 0; j < n; ++j) {
        const double d = input[j] - *set->GetWeightPtr(j, i);
        distance += d * d;
      }
      best.Consider(i, distance);
    }
  }
  return Winner(best.cell, output);
}

int TKohonenNetwork::Winner(int bestsofar, double* output) {
  FatalAssert(bestsofar >= 0, "bestsofar >= 0", kKohonenNetworkFile, 114);
  CodebookRow(bestsofar, output);
  return bestsofar;
}

int TKohonenNetwork::CoordinatesToIndex(const int* coordinates) {
  FatalAssert(numDims != 0, "dims != 0", kKohonenNetworkFile, 129);
  return ::CoordinatesToIndex(numDims, dimensions.get(), coordinates);
}

void TKohonenNetwork::IndexToCoordinates(int* coordinates, int index) {
  FatalAssert(numDims != 0, "dims != 0", kKohonenNetworkFile, 156);
  for (int k = numDims - 1; k >= 1; --k) {
    FatalAssert(dimensions[k] > 0, "dimensions[k] > 0", kKohonenNetworkFile, __LINE__);
    coordinates[k] = index % dimensions[k];
    index /= dimensions[k];
  }
  coordinates[0] = index;
}

void TKohonenNetwork::RequireCodebook(const char* origin) const {
  if (!HasCodebook()) {
    throw TException(kNoCodebook, kBadParameter, origin, nullptr);
  }
}

void TKohonenNetwork::RequireGrid(const char* origin) const {
  if (numDims <= 0) throw TException(kNoDimensions, kBadParameter, origin, nullptr);
  for (int k = 0; k < numDims; ++k) {
    if (dimensions[k] <= 0) throw TException(kSizeNotPositive, kBadParameter, origin, nullptr);
  }
}

int TKohonenNetwork::BufferWidth(const Data& in, int at_least) const {
  if (in.GetNumInputs() < layers[kInputLayer]->numNeurons) {
    throw TException(kColumnsTooFew, kBadParameter, "TKohonenNetwork", nullptr);
  }
  return std::max({at_least, in.GetNumInputs(), in.GetNumOutputs(), in.GetNumSelectedInputs(),
                   in.GetNumSelectedOutputs(), layers[kInputLayer]->numNeurons});
}

namespace {

// Rows handed to the winner search at once.
constexpr int kWalkBatch = 64;

// Walks in's rows oldest first, in batches: each row's inputs go to a slot
// of width values (its outputs, unused, to scratch; its label list, when
// with_labels, to a borrowed pointer), the batch's winners come from one
// FindMany, then visit(inputs, scratch, labels, winner) runs for each row
// in order. scratch is width values the visitor may overwrite.
template <class Visit>
void WalkWinners(Data* in, std::size_t width, const TWinnerSearch& search, bool with_outputs,
                 bool with_labels, Visit visit) {
  std::vector<double> inputs(width * kWalkBatch, 0.0), scratch(width, 0.0);
  TLabelList* labels[kWalkBatch] = {};
  int winners[kWalkBatch];
  in->Rewind();
  const int rows = in->GetNumRows();
  for (int first = 0; first < rows; first += kWalkBatch) {
    const int batch = std::min(kWalkBatch, rows - first);
    for (int r = 0; r < batch; ++r) {
      in->GetNextRow(inputs.data() + r * width, with_outputs ? scratch.data() : nullptr,
                     with_labels ? &labels[r] : nullptr);
    }
    search.FindMany(inputs.data(), batch, width, winners, nullptr);
    for (int r = 0; r < batch; ++r) visit(inputs.data() + r * width, scratch.data(), labels[r], winners[r]);
  }
}

}  // namespace

Data* TKohonenNetwork::EvaluateData(Data* in) {
  FatalAssert(in != nullptr, "in != nil", kKohonenNetworkFile, 189);
  RequireCodebook("TKohonenNetwork::EvaluateData");
  const int w = layers[inLayer]->numNeurons;
  const std::size_t width = static_cast<std::size_t>(BufferWidth(*in, w));
  std::unique_ptr<Data> result(new Data(in->GetNumRows(), w, w, false));
  const TWinnerSearch search(*this);
  WalkWinners(in, width, search, false, false,
              [&](const double* inputs, double* outputs, TLabelList*, int winner) {
                Winner(winner, outputs);
                result->AppendRow(inputs, outputs, nullptr);
              });
  return result.release();
}

double TKohonenNetwork::ComputeError(Data* in, TErrorObj* err) {
  FatalAssert(in != nullptr, "in != nil", kKohonenNetworkFile, 218);
  FatalAssert(err != nullptr, "err != nil", kKohonenNetworkFile, 219);
  RequireCodebook("TKohonenNetwork::ComputeError");
  const int w = layers[inLayer]->numNeurons;
  const std::size_t width = static_cast<std::size_t>(BufferWidth(*in, std::max(w, err->numOutputs)));
  const TWinnerSearch search(*this);
  WalkWinners(in, width, search, false, false,
              [&](const double* inputs, double* outputs, TLabelList*, int winner) {
                Winner(winner, outputs);
                err->Accumulate(inputs, outputs);
              });
  return err->GetError();
}

Data* TKohonenNetwork::LabelMap(Data* in, TKQstructure* options) {
  delete options;
  RequireCodebook("TKohonenNetwork::LabelMap");
  RequireGrid("TKohonenNetwork::LabelMap");
  const int m = layers[kMapLayer]->numNeurons;

  const std::size_t width = static_cast<std::size_t>(BufferWidth(*in, 0));
  std::vector<TLabelList> cells(static_cast<std::size_t>(m));
  const TWinnerSearch search(*this);
  WalkWinners(in, width, search, true, true,
              [&](const double*, double* scratch, TLabelList* labels, int winner) {
                winner = Winner(winner, scratch);
                if (labels == nullptr || labels->count == 0) return;  // nothing to attach
                cells[static_cast<std::size_t>(winner)].AddLabel(labels->labels[0].name,
                                                                 labels->labels[0].value);
              });
  return MapTable(cells);
}

// The map is written by walking every coordinate tuple like an odometer,
// last coordinate first, which is the order of the cell numbering; tuple k
// takes cell k's collected labels (none for a tuple past the map layer).
Data* TKohonenNetwork::MapTable(const std::vector<TLabelList>& cells) {
  RequireGrid("TKohonenNetwork::MapTable");
  const int m = layers[kMapLayer]->numNeurons;
  std::vector<int> sizes(static_cast<std::size_t>(numDims));
  GetDimensions(sizes.data());

  std::unique_ptr<Data> result(new Data(m, numDims, 0, true));
  std::vector<int> tuple(static_cast<std::size_t>(numDims), 0);
  std::vector<double> coordinates(static_cast<std::size_t>(numDims), 0.0);
  const TLabelList none;
  for (std::size_t k = 0;; ++k) {
    for (int j = 0; j < numDims; ++j) coordinates[j] = tuple[j];
    result->AppendRow(coordinates.data(), nullptr, k < cells.size() ? &cells[k] : &none);
    int j = numDims - 1;
    ++tuple[j];
    while (j > 0 && tuple[j] >= sizes[j]) {
      tuple[j] = 0;
      ++tuple[--j];
    }
    if (tuple[0] >= sizes[0]) break;
  }
  return result.release();
}

Data* TKohonenNetwork::MapCoordinates(Data* in, TKQstructure* options) {
  delete options;
  RequireCodebook("TKohonenNetwork::MapCoordinates");
  if (numDims > 0) RequireGrid("TKohonenNetwork::MapCoordinates");
  const int n = layers[kInputLayer]->numNeurons;
  const std::size_t width = static_cast<std::size_t>(BufferWidth(*in, 0));
  std::vector<int> cell(static_cast<std::size_t>(numDims), 0);
  std::vector<double> coordinates(static_cast<std::size_t>(numDims), 0.0);
  std::unique_ptr<Data> result(new Data(in->GetNumRows(), n, numDims, false));
  const TWinnerSearch search(*this);
  WalkWinners(in, width, search, true, false,
              [&](const double* inputs, double* scratch, TLabelList*, int winner) {
                IndexToCoordinates(cell.data(), Winner(winner, scratch));
                for (int j = 0; j < numDims; ++j) coordinates[j] = cell[j];
                result->AppendRow(inputs, coordinates.data(), nullptr);
              });
  return result.release();
}

void TKohonenNetwork::GetDimensions(int* parameters) {
  if (numDims == 0) return;
  FatalAssert(parameters != nullptr, "parameters != NULL", kKohonenNetworkFile, 60);
  FatalAssert(dimensions != nullptr, "dimensions != NULL", kKohonenNetworkFile, 61);
  std::copy(dimensions.get(), dimensions.get() + numDims, parameters);
}

void TKohonenNetwork::SetDimensions(int count, const int* parameters) {
  FatalAssert(count >= 0, "count >= 0", kKohonenNetworkFile, __LINE__);
  FatalAssert(count == 0 || parameters != nullptr, "parameters != NULL", kKohonenNetworkFile, 76);
  std::unique_ptr<int[]> copy;
  if (count > 0) {
    copy.reset(new int[static_cast<std::size_t>(count)]);
    std::copy(parameters, parameters + count, copy.get());
  }
  numDims = count;
  dimensions = std::move(copy);
}
