#include "Working/NeuralNets/TKohonenNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Working/DataObject/Labels.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/NeuralNets/TErrorObj.h"
#include "Working/NeuralNets/WinnerKernels.h"
#include "Working/NeuralNets/WinnerSearch.h"

namespace {

// Sets cell i's codebook vector.
void SetCodebook(TKohonenNetwork& net, int cell, const std::vector<double>& vector) {
  TBasicConnections* set = net.priv_conns_index[2][1];
  for (std::size_t j = 0; j < vector.size(); ++j) {
    *set->GetWeightPtr(static_cast<int>(j), cell) = vector[j];
  }
}

// "name=value name=value" of a label list, in list order.
std::string Labels(const TLabelList* list) {
  std::string text;
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    if (!text.empty()) text += ' ';
    text += list->labels[i].name;
    text += '=' + std::to_string(static_cast<int>(list->labels[i].value));
  }
  return text;
}

TEST(TKohonenNetwork, SizingConstructorBuildsTheFixedStructure) {
  const int sizes[] = {2, 3};
  TKohonenNetwork net(4, 2, sizes);
  EXPECT_STREQ(net.GetNetworkType(), "Kohonen");
  ASSERT_EQ(net.n_layers, 3);
  EXPECT_STREQ(net.layers[0]->GetLayerType(), "Simple");
  EXPECT_STREQ(net.layers[1]->GetLayerType(), "Input");
  EXPECT_STREQ(net.layers[2]->GetLayerType(), "Simple");
  EXPECT_EQ(net.layers[0]->numNeurons, 0);
  EXPECT_EQ(net.layers[1]->numNeurons, 4);
  EXPECT_EQ(net.layers[2]->numNeurons, 6);
  EXPECT_EQ(net.inLayer, 1);
  EXPECT_EQ(net.outLayer, 2);
  EXPECT_STREQ(net.priv_conns_index[2][1]->GetConnectionsNType(), "FullyConnected");
  EXPECT_EQ(net.GetNumWeights(1), 24);
  ASSERT_EQ(net.numDims, 2);
  int copy[2] = {0, 0};
  net.GetDimensions(copy);
  EXPECT_EQ(copy[0], 2);
  EXPECT_EQ(copy[1], 3);
}

TEST(TKohonenNetwork, WinnerIsTheStrictlyNearestLowestCell) {
  const int sizes[] = {4};
  TKohonenNetwork net(2, 1, sizes);
  SetCodebook(net, 0, {0, 0});
  SetCodebook(net, 1, {2, 0});
  SetCodebook(net, 2, {1, 1});
  SetCodebook(net, 3, {1, 1});
  double out[2] = {-1, -1};
  const double exact[] = {2, 0};
  EXPECT_EQ(net.FindWinner(exact, out), 1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 0);
  // (1, 0) is at distance 1 from cells 0, 1, 2 and 3: the lowest wins.
  const double tie[] = {1, 0};
  EXPECT_EQ(net.FindWinner(tie, out), 0);
  // Cells 2 and 3 are equal: an exact match goes to the lower one.
  const double twin[] = {1, 1};
  EXPECT_EQ(net.FindWinner(twin, out), 2);
  // Evaluate hands out the winner's codebook vector.
  const double near_one[] = {1.9, 0.2};
  net.Evaluate(near_one, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 0);
}

TEST(TKohonenNetworkDeathTest, MapWithoutCellsHasNoWinner) {
  const int sizes[] = {0};
  TKohonenNetwork net(1, 1, sizes);
  double in = 0, out = 0;
  EXPECT_DEATH(net.FindWinner(&in, &out),
               "Assertion failed: bestsofar >= 0, file Working/NeuralNets/TKohonenNetwork.cpp, line 114");
}

TEST(TKohonenNetwork, IndexesAndCoordinatesBothWays) {
  const int sizes[] = {2, 3};
  TKohonenNetwork net(1, 2, sizes);
  struct Case {
    int c0, c1, index;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{0, 2, 2}, Case{1, 0, 3}, Case{1, 2, 5}}) {
    const int coordinates[] = {c.c0, c.c1};
    EXPECT_EQ(net.CoordinatesToIndex(coordinates), c.index);
    int back[2] = {-1, -1};
    net.IndexToCoordinates(back, c.index);
    EXPECT_EQ(back[0], c.c0);
    EXPECT_EQ(back[1], c.c1);
  }
  // An index beyond the grid shows up in the first coordinate.
  int beyond[2] = {-1, -1};
  net.IndexToCoordinates(beyond, 7);
  EXPECT_EQ(beyond[0], 2);
  EXPECT_EQ(beyond[1], 1);

  const int line[] = {5};
  TKohonenNetwork one_dimensional(1, 1, line);
  int coordinate = -1;
  one_dimensional.IndexToCoordinates(&coordinate, 4);
  EXPECT_EQ(coordinate, 4);
  EXPECT_EQ(one_dimensional.CoordinatesToIndex(&coordinate), 4);
}

TEST(TKohonenNetworkDeathTest, ConversionsNeedDimensions) {
  TKohonenNetwork net;
  net.SetDimensions(0, nullptr);
  int coordinates[1] = {0};
  net.GetDimensions(nullptr);  // copies nothing
  EXPECT_DEATH(net.CoordinatesToIndex(coordinates),
               "Assertion failed: dims != 0, file Working/NeuralNets/TKohonenNetwork.cpp, line 129");
  EXPECT_DEATH(net.IndexToCoordinates(coordinates, 0),
               "Assertion failed: dims != 0, file Working/NeuralNets/TKohonenNetwork.cpp, line 156");
}

TEST(TKohonenNetwork, RandomizeDrawsOnlyTheCodebook) {
  const int sizes[] = {2, 2};
  TKohonenNetwork net(3, 2, sizes);
  net.Connect(0, 1);  // an empty layer: a set without weights
  net.Randomize(-1.0, 1.0);
  bool any_nonzero = false;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double w = *net.priv_conns_index[2][1]->GetWeightPtr(j, i);
      EXPECT_GE(w, -1.0);
      EXPECT_LE(w, 1.0);
      any_nonzero = any_nonzero || w != 0.0;
    }
  }
  EXPECT_TRUE(any_nonzero);
}

// Four rows for a 2x2 map whose cells sit at (0,0), (0,10), (10,0), (10,10).
struct Fixture {
  Fixture() : net(2, 2, sizes) {
    SetCodebook(net, 0, {0, 0});
    SetCodebook(net, 1, {0, 10});
    SetCodebook(net, 2, {10, 0});
    SetCodebook(net, 3, {10, 10});
  }
  const int sizes[2] = {2, 2};
  TKohonenNetwork net;
};

std::unique_ptr<Data> Items() {
  auto items = std::make_unique<Data>(5, 2, 0, true);
  auto add = [&](double x, double y, std::vector<std::pair<const char*, double>> labels) {
    const double in[] = {x, y};
    TLabelList list;
    for (auto& [name, value] : labels) list.AddLabel(name, value);
    items->AppendRow(in, nullptr, &list);
  };
  add(1, 1, {{"cat", 1}, {"ignored", 1}});  // cell 0; only the first label counts
  add(9, 1, {{"dog", 2}});                   // cell 2
  add(0, 2, {{"cat", 0.5}});                 // cell 0 again: cat adds up
  add(9, 9, {});                             // cell 3, no label: skipped
  add(8, 2, {{"bird", 1}});                  // cell 2
  return items;
}

TEST(TKohonenNetwork, LabelMapWalksTheGridAndMergesFirstLabels) {
  Fixture f;
  auto items = Items();
  std::unique_ptr<Data> map(f.net.LabelMap(items.get(), nullptr));
  ASSERT_EQ(map->GetNumRows(), 4);
  ASSERT_EQ(map->GetNumInputs(), 2);
  ASSERT_EQ(map->GetNumOutputs(), 0);
  ASSERT_TRUE(map->HasLabels());
  const double grid[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(map->GetInputDatum(row, 0), grid[row][0]);
    EXPECT_EQ(map->GetInputDatum(row, 1), grid[row][1]);
  }
  EXPECT_EQ(Labels(map->GetLabels(0)), "cat=1");  // 1 + 0.5, printed as int
  EXPECT_DOUBLE_EQ(map->GetLabels(0)->labels[0].value, 1.5);
  EXPECT_EQ(Labels(map->GetLabels(1)), "");
  EXPECT_EQ(Labels(map->GetLabels(2)), "dog=2 bird=1");
  EXPECT_EQ(Labels(map->GetLabels(3)), "");
}

TEST(TKohonenNetwork, MappedCoordinatesLabelBackToTheWinningCell) {
  Fixture f;
  auto items = Items();
  std::unique_ptr<Data> map(f.net.LabelMap(items.get(), nullptr));
  std::unique_ptr<Data> coordinates(f.net.MapCoordinates(items.get(), nullptr));
  ASSERT_EQ(coordinates->GetNumRows(), 5);
  ASSERT_EQ(coordinates->GetNumInputs(), 2);
  ASSERT_EQ(coordinates->GetNumOutputs(), 2);
  EXPECT_EQ(coordinates->GetOutputDatum(1, 0), 1);  // (9,1) fell on cell (1,0)
  EXPECT_EQ(coordinates->GetOutputDatum(1, 1), 0);
  EXPECT_EQ(coordinates->GetInputDatum(4, 0), 8);

  std::unique_ptr<Data> labelled(LabelCoordinates(coordinates.get(), map.get()));
  const char* expected[] = {"cat=1", "dog=2 bird=1", "cat=1", "", "dog=2 bird=1"};
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(Labels(labelled->GetLabels(row)), expected[row]) << "row " << row;
  }
}

TEST(TKohonenNetwork, EvaluateDataAndComputeErrorUseTheCodebook) {
  Fixture f;
  auto items = Items();
  std::unique_ptr<Data> evaluated(f.net.EvaluateData(items.get()));
  ASSERT_EQ(evaluated->GetNumRows(), 5);
  EXPECT_EQ(evaluated->GetInputDatum(1, 0), 9);
  EXPECT_EQ(evaluated->GetOutputDatum(1, 0), 10);
  EXPECT_EQ(evaluated->GetOutputDatum(1, 1), 0);

  // Squared distances to the winners: 2, 2, 4, 2, 8 -> sum 18 over 5 rows
  // of 2 outputs.
  TErrorRMSObj rms(2);
  EXPECT_DOUBLE_EQ(f.net.ComputeError(items.get(), &rms), std::sqrt(18.0 / 2 / 5));
  // Not reset in between: the second pass adds to the first.
  EXPECT_DOUBLE_EQ(f.net.ComputeError(items.get(), &rms), std::sqrt(36.0 / 2 / 10));
  EXPECT_EQ(rms.numRows, 10);
}

// The message and origin of the TException an operation throws, or "none".
std::string Refusal(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const TException& e) {
    EXPECT_STREQ(e.category, "Bad Parameter");
    return std::string(e.message) + " @ " + e.origin;
  }
  return "none";
}

// Every table operation refuses a table narrower than layer 1 before it
// reads a row.
TEST(TKohonenNetwork, TablesWithTooFewInputsAreRefused) {
  Fixture f;
  Data narrow(1, 1, 0, true);
  const double x = 1;
  narrow.AppendRow(&x, nullptr, nullptr);
  TErrorRMSObj err(1);
  const std::string refused = "Input Columns Do Not Match Network @ TKohonenNetwork";
  EXPECT_EQ(Refusal([&] { delete f.net.EvaluateData(&narrow); }), refused);
  EXPECT_EQ(Refusal([&] { f.net.ComputeError(&narrow, &err); }), refused);
  EXPECT_EQ(Refusal([&] { delete f.net.LabelMap(&narrow, nullptr); }), refused);
  EXPECT_EQ(Refusal([&] { delete f.net.MapCoordinates(&narrow, nullptr); }), refused);
  EXPECT_EQ(err.numRows, 0);
}

// The map's shape and codebook as jobs read them, whatever kind of set
// holds the codebook; without the set there is no codebook to read.
TEST(TKohonenNetwork, ShapeAndCodebookAccessors) {
  for (const bool pruneable : {false, true}) {
    SCOPED_TRACE(pruneable ? "pruneable" : "fully connected");
    const int sizes[] = {2, 3};
    TKohonenNetwork net(2, 2, sizes);
    if (pruneable) {
      net.Disconnect(1, 2);
      net.TBasicNetwork::Connect(1, 2);
      ASSERT_STREQ(net.priv_conns_index[2][1]->GetConnectionsNType(), "Pruneable");
    }
    for (int i = 0; i < 6; ++i) SetCodebook(net, i, {10.0 * i, -0.5 * i});
    EXPECT_EQ(net.NumInputs(), 2);
    EXPECT_EQ(net.NumCells(), 6);
    EXPECT_EQ(net.GridSizes(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(net.HasCodebook());
    double row[2] = {-1, -1};
    net.CodebookRow(4, row);
    EXPECT_EQ(row[0], 40.0);
    EXPECT_EQ(row[1], -2.0);
    EXPECT_EQ(net.CodebookRows(),
              (std::vector<double>{0, -0.0, 10, -0.5, 20, -1, 30, -1.5, 40, -2, 50, -2.5}));
    // A weight the pruned set lacks shows as 0, whatever its slot keeps.
    if (pruneable) net.priv_conns_index[2][1]->SetFlags(1, 4, 0);
    double shown[2] = {-1, -1};
    net.CodebookRowPresent(4, shown);
    EXPECT_EQ(shown[0], 40.0);
    EXPECT_EQ(shown[1], pruneable ? 0.0 : -2.0);
    net.CodebookRow(4, row);
    EXPECT_EQ(row[1], -2.0);
    net.Disconnect(1, 2);
    EXPECT_FALSE(net.HasCodebook());
  }
  TKohonenNetwork shell;  // what the file reader starts from: no grid yet
  EXPECT_EQ(shell.GridSizes(), std::vector<int>());
}

// A network file may leave out the set from layer 1 to layer 2 and may give
// a grid any sizes; the map operations refuse such networks with an
// exception before they read anything.
TEST(TKohonenNetwork, MapsWithoutCodebookOrCellsAreRefused) {
  const std::unique_ptr<Data> items = Items();
  TErrorRMSObj err(2);
  double out[2];
  const double item[2] = {1, 1};

  Fixture missing;
  missing.net.Disconnect(1, 2);
  EXPECT_EQ(Refusal([&] { missing.net.FindWinner(item, out); }),
            "No Connections From Layer 1 To Layer 2 @ TKohonenNetwork::FindWinner");
  EXPECT_EQ(Refusal([&] { missing.net.Evaluate(item, out); }),
            "No Connections From Layer 1 To Layer 2 @ TKohonenNetwork::FindWinner");
  EXPECT_EQ(Refusal([&] { delete missing.net.EvaluateData(items.get()); }),
            "No Connections From Layer 1 To Layer 2 @ TKohonenNetwork::EvaluateData");
  EXPECT_EQ(Refusal([&] { missing.net.ComputeError(items.get(), &err); }),
            "No Connections From Layer 1 To Layer 2 @ TKohonenNetwork::ComputeError");
  EXPECT_EQ(Refusal([&] { delete missing.net.LabelMap(items.get(), nullptr); }),
            "No Connections From Layer 1 To Layer 2 @ TKohonenNetwork::LabelMap");
  EXPECT_EQ(Refusal([&] { delete missing.net.MapCoordinates(items.get(), nullptr); }),
            "No Connections From Layer 1 To Layer 2 @ TKohonenNetwork::MapCoordinates");

  const struct {
    std::vector<int> sizes;
    const char* label_map;
    const char* map_coordinates;
  } grids[] = {
      {{}, "Map Has No Dimensions @ TKohonenNetwork::LabelMap", "dies"},
      {{0}, "Map Dimension Size Not Positive @ TKohonenNetwork::LabelMap",
       "Map Dimension Size Not Positive @ TKohonenNetwork::MapCoordinates"},
      {{2, 0}, "Map Dimension Size Not Positive @ TKohonenNetwork::LabelMap",
       "Map Dimension Size Not Positive @ TKohonenNetwork::MapCoordinates"},
      {{2, -2}, "Map Dimension Size Not Positive @ TKohonenNetwork::LabelMap",
       "Map Dimension Size Not Positive @ TKohonenNetwork::MapCoordinates"},
      {{-1, 4}, "Map Dimension Size Not Positive @ TKohonenNetwork::LabelMap",
       "Map Dimension Size Not Positive @ TKohonenNetwork::MapCoordinates"},
      {{1, 4}, "none", "none"},  // fewer cells than the map layer: still a map
  };
  for (const auto& g : grids) {
    Fixture f;
    f.net.SetDimensions(static_cast<int>(g.sizes.size()), g.sizes.data());
    EXPECT_EQ(Refusal([&] { delete f.net.LabelMap(items.get(), nullptr); }), g.label_map);
    if (std::string(g.map_coordinates) != "dies") {
      EXPECT_EQ(Refusal([&] { delete f.net.MapCoordinates(items.get(), nullptr); }),
                g.map_coordinates);
    }
    // The winner search does not need the grid.
    EXPECT_EQ(f.net.FindWinner(item, out), 0);
    EXPECT_EQ(Refusal([&] { delete f.net.EvaluateData(items.get()); }), "none");
  }
}

TEST(TKohonenNetworkDeathTest, MapsWithoutCellsOrGridEndInTheirAssertions) {
  const std::unique_ptr<Data> items = Items();
  const int no_cells[] = {0};
  TKohonenNetwork empty(2, 1, no_cells);  // a map layer without neurons
  const int one[] = {1};
  empty.SetDimensions(1, one);  // under a grid of one cell, as a file may give
  EXPECT_DEATH(delete empty.EvaluateData(items.get()), "Assertion failed: bestsofar >= 0");
  EXPECT_DEATH(delete empty.LabelMap(items.get(), nullptr), "Assertion failed: bestsofar >= 0");
  Fixture gridless;
  gridless.net.SetDimensions(0, nullptr);
  EXPECT_DEATH(delete gridless.net.MapCoordinates(items.get(), nullptr),
               "Assertion failed: dims != 0, file Working/NeuralNets/TKohonenNetwork.cpp, line 156");
}

TEST(TKohonenNetwork, CopiesCarryTheirDimensions) {
  Fixture f;
  TKohonenNetwork copy(f.net);
  ASSERT_EQ(copy.numDims, 2);
  EXPECT_NE(copy.dimensions.get(), f.net.dimensions.get());
  const double probe[] = {9, 9};
  double out[2];
  EXPECT_EQ(copy.FindWinner(probe, out), 3);
  const int line[] = {3};
  TKohonenNetwork other(2, 1, line);
  other = f.net;
  EXPECT_EQ(other.numDims, 2);
  EXPECT_EQ(other.layers[2]->numNeurons, 4);
  EXPECT_EQ(other.FindWinner(probe, out), 3);
}

}  // namespace

namespace {

// ----------------------------------------------------------------------------
// The winner search in every form (FindWinner, TWinnerSearch, the table
// walks) against the plain loop, in every kernel variant.

struct PlainResult {
  int winner;
  double distance;
};

// The plain winner search: cells in order, components in order, strictly
// nearer wins.
PlainResult PlainWinner(TKohonenNetwork& net, const double* x) {
  const int n = net.layers[1]->numNeurons;
  PlainResult best{-1, 1e30};
  for (int i = 0; i < net.layers[2]->numNeurons; ++i) {
    double distance = 0.0;
    for (int j = 0; j < n; ++j) {
      const double d = x[j] - *net.priv_conns_index[2][1]->GetWeightPtr(j, i);
      distance += d * d;
    }
    if (distance < best.distance) best = {i, distance};
  }
  return best;
}

std::vector<double> CodebookOf(TKohonenNetwork& net, int cell) {
  std::vector<double> vector;
  for (int j = 0; j < net.layers[1]->numNeurons; ++j) vector.push_back(*net.priv_conns_index[2][1]->GetWeightPtr(j, cell));
  return vector;
}

// Hands on nothing but what ComputeError gives it: the winners' codebook
// vectors, row by row.
class RecordingMeasure : public TErrorObj {
 public:
  explicit RecordingMeasure(int n) : TErrorObj(n) {}
  void Reset() override { rows.clear(); }
  void Accumulate(const double*, const double* outputs) override {
    rows.emplace_back(outputs, outputs + numOutputs);
    ++numRows;
  }
  double GetError() override { return 0.0; }
  void AddPenalty(int, const double*, const TKQstructure*) override {}
  std::vector<std::vector<double>> rows;
};

// Runs every row of table through every form of the winner search and
// checks each against the plain loop: the winning cell wherever it can be
// seen, else the winner's codebook vector (cells with equal vectors look
// the same there); the distances of FindMany to the bit.
void ExpectEveryFormAgrees(TKohonenNetwork& net, Data& table, const std::string& what) {
  SCOPED_TRACE(what);
  const int n = net.layers[1]->numNeurons;
  const int width = table.GetNumInputs();
  const int rows = table.GetNumRows();
  const int columns = net.dimensions[1];
  std::vector<double> items(static_cast<std::size_t>(rows) * width);
  for (int r = 0; r < rows; ++r) table.GetInputRow(r, items.data() + static_cast<std::size_t>(r) * width);

  std::vector<PlainResult> expected;
  for (int r = 0; r < rows; ++r) expected.push_back(PlainWinner(net, items.data() + static_cast<std::size_t>(r) * width));

  const TWinnerSearch search(net);
  std::vector<int> many(static_cast<std::size_t>(rows), -2);
  std::vector<double> distances(static_cast<std::size_t>(rows), -2.0);
  search.FindMany(items.data(), rows, static_cast<std::size_t>(width), many.data(), distances.data());

  // Each row's own label, so that LabelMap shows where every row went.
  Data labelled(rows, width, 0, true);
  for (int r = 0; r < rows; ++r) {
    const TLabelList label(("row" + std::to_string(r)).c_str(), 1.0);
    labelled.AppendRow(items.data() + static_cast<std::size_t>(r) * width, nullptr, &label);
  }
  std::unique_ptr<Data> map(net.LabelMap(&labelled, nullptr));
  std::vector<int> labelled_cell(static_cast<std::size_t>(rows), -1);
  for (int cell = 0; cell < map->GetNumRows(); ++cell) {
    const TLabelList* list = map->GetLabels(cell);
    for (int i = 0; i < list->count; ++i) labelled_cell[std::stoi(list->labels[i].name + 3)] = cell;
  }
  std::unique_ptr<Data> coordinates(net.MapCoordinates(&table, nullptr));
  std::unique_ptr<Data> evaluated(net.EvaluateData(&table));
  RecordingMeasure measure(n);
  net.ComputeError(&table, &measure);
  ASSERT_EQ(measure.rows.size(), static_cast<std::size_t>(rows));

  std::vector<double> out(static_cast<std::size_t>(n)), evaluated_row(static_cast<std::size_t>(n));
  for (int r = 0; r < rows; ++r) {
    const double* x = items.data() + static_cast<std::size_t>(r) * width;
    const int winner = expected[r].winner;
    const std::vector<double> codebook = CodebookOf(net, winner);
    EXPECT_EQ(net.FindWinner(x, out.data()), winner) << "FindWinner, row " << r;
    EXPECT_EQ(out, codebook) << "FindWinner, row " << r;
    EXPECT_EQ(search.Find(x), winner) << "Find, row " << r;
    EXPECT_EQ(many[r], winner) << "FindMany, row " << r;
    EXPECT_EQ(std::memcmp(&distances[r], &expected[r].distance, sizeof(double)), 0)
        << "FindMany distance, row " << r << ": " << distances[r] << " against " << expected[r].distance;
    EXPECT_EQ(labelled_cell[r], winner) << "LabelMap, row " << r;
    EXPECT_EQ(coordinates->GetOutputDatum(r, 0) * columns + coordinates->GetOutputDatum(r, 1), winner)
        << "MapCoordinates, row " << r;
    evaluated->GetOutputRow(r, evaluated_row.data());
    EXPECT_EQ(evaluated_row, codebook) << "EvaluateData, row " << r;
    EXPECT_EQ(measure.rows[r], codebook) << "ComputeError, row " << r;
  }
}

// A 4 x 5 map with 2 inputs: blocks of 8 cells hold cells 0-7, 8-15 and
// 16-19 (the last one part full). Cells not named below sit far away.
struct TiedMap {
  TiedMap() : net(2, 2, sizes) {
    for (int i = 0; i < 20; ++i) SetCodebook(net, i, {100.0 + 7 * i, 200.0 - 3 * i});
    // Inside block 1: four cells at distance 1 from (20, 0), two at
    // distance 1 from (0, 0).
    SetCodebook(net, 9, {20, 1});
    SetCodebook(net, 15, {20, -1});
    SetCodebook(net, 12, {21, 0});
    SetCodebook(net, 14, {19, 0});
    SetCodebook(net, 13, {-1, 0});
    SetCodebook(net, 10, {1, 0});
    // The same place twice inside the last block, and the same lane of two
    // blocks (cells 3 and 11), the first block against the last (6, 18).
    SetCodebook(net, 19, {50, 50});
    SetCodebook(net, 17, {50, 50});
    SetCodebook(net, 11, {0, 30});
    SetCodebook(net, 3, {0, 30});
    SetCodebook(net, 18, {-30, 0});
    SetCodebook(net, 6, {-30, 0});
    // The last lane of block 0 against the first lane of block 1.
    SetCodebook(net, 8, {0, -40});
    SetCodebook(net, 7, {0, -40});
  }
  const int sizes[2] = {4, 5};
  TKohonenNetwork net;
};

struct TieCase {
  double x, y;
  int winner;
};
constexpr TieCase kTies[] = {
    {20, 0, 9}, {0, 0, 10}, {50, 50, 17}, {50, 51, 17}, {0, 31, 3}, {-30, 0, 6}, {-31, 1, 6},
    {0, 29, 3}, {21, 0, 12}, {0, -40, 7}, {1, -41, 7},
};

std::unique_ptr<Data> TieTable() {
  auto table = std::make_unique<Data>(static_cast<int>(std::size(kTies)), 2, 0, false);
  for (const TieCase& c : kTies) {
    const double x[] = {c.x, c.y};
    table->AppendRow(x, nullptr, nullptr);
  }
  return table;
}

TEST(TKohonenNetwork, TiesInsideOneBlockGoToTheLowestCell) {
  TiedMap map;
  auto table = TieTable();
  // The table is right about the plain loop...
  for (std::size_t r = 0; r < std::size(kTies); ++r) {
    const double x[] = {kTies[r].x, kTies[r].y};
    EXPECT_EQ(PlainWinner(map.net, x).winner, kTies[r].winner) << "row " << r;
  }
  // ...and every form of the search agrees with it.
  ExpectEveryFormAgrees(map.net, *table, "ties");
}

// A value in [-1, 1]: -1 plus step times one of 0 .. steps-1, or, when fine,
// any value.
double Draw(bool fine, int steps, double step) {
  return fine ? std::rand() / static_cast<double>(RAND_MAX) * 2 - 1 : (std::rand() % steps) * step - 1.0;
}

// Maps of many shapes whose weights and items take few values, so that
// exact ties are everywhere: in one lane, across lanes of one block, across
// blocks, and in the cells past the last whole block; and two whose values
// are fine enough that every rounding shows in the distances.
void ExpectRandomMapsAgree() {
  struct Shape {
    int rows, columns, inputs, extra_columns;
    bool pruneable = false;  // the codebook in a pruneable set, read weight by weight
    // Values with full fractions: distances that rounding (a fused
    // multiply-add, another order of the sums) would change.
    bool fine = false;
  };
  const Shape shapes[] = {{1, 1, 1, 0},  {1, 7, 2, 0},  {2, 4, 1, 1},   {3, 3, 2, 0},
                          {7, 5, 13, 0}, {4, 6, 3, 2},  {5, 7, 2, 0},   {9, 9, 17, 0},
                          {20, 20, 2, 0}, {11, 13, 5, 3}, {3, 7, 3, 1, true},
                          {6, 7, 19, 0, false, true}, {5, 5, 64, 1, false, true}};
  std::srand(11);
  for (const Shape& shape : shapes) {
    const int sizes[] = {shape.rows, shape.columns};
    TKohonenNetwork net(shape.inputs, 2, sizes);
    if (shape.pruneable) {
      net.Disconnect(1, 2);
      net.TBasicNetwork::Connect(1, 2);
      ASSERT_STREQ(net.priv_conns_index[2][1]->GetConnectionsNType(), "Pruneable");
    }
    const int m = shape.rows * shape.columns;
    for (int i = 0; i < m; ++i) {
      std::vector<double> vector;
      for (int j = 0; j < shape.inputs; ++j) vector.push_back(Draw(shape.fine, 5, 0.5));
      SetCodebook(net, i, vector);
    }
    const int width = shape.inputs + shape.extra_columns;
    constexpr int kRows = 150;
    Data table(kRows, width, 1, false);
    for (int r = 0; r < kRows; ++r) {
      std::vector<double> x;
      for (int j = 0; j < width; ++j) x.push_back(Draw(shape.fine, 9, 0.25));
      if (r % 5 == 0) {  // exactly on a cell
        const std::vector<double> cell = CodebookOf(net, std::rand() % m);
        std::copy(cell.begin(), cell.end(), x.begin());
      }
      const double output = 7;
      table.AppendRow(x.data(), &output, nullptr);
    }
    ExpectEveryFormAgrees(net, table,
                          std::to_string(shape.rows) + "x" + std::to_string(shape.columns) + " map, " +
                              std::to_string(shape.inputs) + " inputs, " + std::to_string(width) + " columns");
  }
}

TEST(TKohonenNetwork, RandomMapsWithTiesEverywhereAgreeWithThePlainLoop) { ExpectRandomMapsAgree(); }

// Items no cell is nearer to than 1e30, and a cell whose distance is NaN
// beside cells that can win.
void ExpectNoWinnerCases() {
  TiedMap map;
  SetCodebook(map.net, 10, {std::nan(""), 0});
  const double items[][2] = {{std::nan(""), 0}, {1e200, 0}, {0, 0}, {-1e154, 0}};
  const TWinnerSearch search(map.net);
  int winners[4];
  double distances[4];
  search.FindMany(&items[0][0], 4, 2, winners, distances);
  const int expected[] = {-1, -1, 13, -1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(winners[k], expected[k]) << "item " << k;
    EXPECT_EQ(search.Find(items[k]), expected[k]) << "item " << k;
    EXPECT_EQ(distances[k], expected[k] < 0 ? 1e30 : 1.0) << "item " << k;
    if (expected[k] >= 0) {
      double out[2];
      EXPECT_EQ(map.net.FindWinner(items[k], out), expected[k]) << "item " << k;
    }
  }
}

TEST(TKohonenNetwork, NoCellNearerThan1e30MeansNoWinner) { ExpectNoWinnerCases(); }

// The same ties and maps through each compiled variant of the kernel that
// this processor can run; the tools only ever use the widest.
class WinnerVariants : public ::testing::TestWithParam<TWinnerVariant> {};

TEST_P(WinnerVariants, GiveThePlainLoopsWinners) {
  if (!WinnerVariantSupported(GetParam())) GTEST_SKIP() << "the processor cannot run this variant";
  const TWinnerVariantForTesting hold(GetParam());
  ASSERT_EQ(ActiveWinnerKernel().variant, GetParam());
  TiedMap map;
  auto table = TieTable();
  ExpectEveryFormAgrees(map.net, *table, "ties");
  ExpectRandomMapsAgree();
  ExpectNoWinnerCases();
}

INSTANTIATE_TEST_SUITE_P(Kernels, WinnerVariants,
                         ::testing::Values(TWinnerVariant::kPlain, TWinnerVariant::kAvx2,
                                           TWinnerVariant::kAvx512),
                         [](const ::testing::TestParamInfo<TWinnerVariant>& info) {
                           switch (info.param) {
                             case TWinnerVariant::kPlain:
                               return std::string("Plain");
                             case TWinnerVariant::kAvx2:
                               return std::string("Avx2");
                             case TWinnerVariant::kAvx512:
                               return std::string("Avx512");
                           }
                           return std::string("Unknown");
                         });

TEST(WinnerKernel, TheWidestSupportedIsUsed) {
  TWinnerVariant widest = TWinnerVariant::kPlain;
  for (TWinnerVariant v : {TWinnerVariant::kAvx2, TWinnerVariant::kAvx512}) {
    if (WinnerVariantSupported(v)) widest = v;
  }
  EXPECT_EQ(ActiveWinnerKernel().variant, widest);
  {
    const TWinnerVariantForTesting hold(TWinnerVariant::kPlain);
    EXPECT_EQ(ActiveWinnerKernel().variant, TWinnerVariant::kPlain);
  }
  EXPECT_EQ(ActiveWinnerKernel().variant, widest);
}

}  // namespace
