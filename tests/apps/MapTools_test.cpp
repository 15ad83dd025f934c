// End-to-end: Mapcoords and Mapcells on real files. Every good run must give
// the bytes that loading the items with LoadData, running the network's
// table operation (MapCoordinates, LabelMap) and saving with SaveDataSet
// give, for every thread count; every refusal must give its message on its
// stream, status 1, and leave no output (or an earlier one intact).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::SourcePath;
using testsupport::TempDir;

// ---------------------------------------------------------------------------
// Generated inputs.

struct MapShape {
  // Shown in the trace message of each shape's runs.
  const char* name;
  int inputs;
  // One side per grid dimension, written as the Dimension entries in order; their product is the
  // number of cells, so {2, 3, 4} gives 24.
  std::vector<int> sizes;
  // Rows in the generated items file; 0 is allowed and makes a table with an empty data section.
  int items;
  // Codebook and items drawn from {0, 0.5, 1}, with pairs of equal cells:
  // many items lie at the same distance from several cells.
  bool ties;
};

// Multiplies the sides together: {4, 5} gives 20 and an empty list gives 1.
int Cells(const std::vector<int>& sizes) {
  int cells = 1;
  for (int size : sizes) cells *= size;
  return cells;
}

// Draws every value from one shared engine, so the files depend on the seed and on the order of
// calls: the same seed with the same sequence of Network and Items calls gives the same bytes.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // A value as its text: coarse for ties, otherwise in assorted notations
  // (long decimals that the writer must round to 15 digits, exponents).
  std::string Value(bool ties) {
    // Pick(3) * 0.5 is 0, 0.5 or 1, and std::to_string gives "0.000000", "0.500000" or "1.000000";
    // the first three characters keep "0.0", "0.5" or "1.0".
    if (ties) return std::to_string(Pick(3) * 0.5).substr(0, 3);
    // A value in [-1, 2) before it is turned into text.
    const double x = std::uniform_real_distribution<double>(-1.0, 2.0)(rng_);
    char text[64];
    // Chooses one of four notations with equal odds, so one file mixes them.
    switch (Pick(4)) {
      case 0: std::snprintf(text, sizeof text, "%.17g", x); break;
      case 1: std::snprintf(text, sizeof text, "%.3f", x); break;
      case 2: std::snprintf(text, sizeof text, "%.6e", x); break;
      // Truncates x * 2, which lies in [-2, 4), toward zero, so the text is a whole number from -2
      // to 3.
      default: std::snprintf(text, sizeof text, "%d", static_cast<int>(x * 2)); break;
    }
    return text;
  }

  // A Kohonen network file for the shape. Cell i's codebook vector is
  // column i of the matrix (row j holds input j of every cell).
  std::string Network(const MapShape& shape) {
    // One codebook vector per cell, each held as text so that the file and its ties are exact.
    const int cells = Cells(shape.sizes);
    std::vector<std::vector<std::string>> columns(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) {
      // With ties, each odd cell copies the vector of the cell before it, so cells 0 and 1, 2 and
      // 3 and so on lie at exactly equal distances from every item. A copied cell draws nothing
      // from the engine.
      if (shape.ties && i % 2 == 1) {
        columns[i] = columns[i - 1];  // the same vector as the cell before
        continue;
      }
      for (int j = 0; j < shape.inputs; ++j) columns[i].push_back(Value(shape.ties));
    }
    std::string text =
        "[NeuralNetwork]\n[NetworkType = Kohonen]\n"
        "[NetworkInformation] [NumberOfLayers = 3] [InputLayer = 1] [OutputLayer = 2]"
        " [~NetworkInformation]\n[Dimensions = " +
        std::to_string(shape.sizes.size()) + "]";
    // Dimension numbers start at 0.
    for (std::size_t k = 0; k < shape.sizes.size(); ++k) {
      text += " [Dimension = " + std::to_string(k) + " Size = " + std::to_string(shape.sizes[k]) +
              "]";
    }
    // Layer 1 has one neuron per input and layer 2 one per cell; the weights connect layer 1 to
    // layer 2.
    text +=
        " [~Dimensions]\n"
        "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [ActivationFunction = error]"
        " [~Layer]\n[Layer = 1] [LayerType = Input] [NumberOfNeurons = " +
        std::to_string(shape.inputs) +
        "] [ActivationFunction = linear] [~Layer]\n"
        "[Layer = 2] [LayerType = Simple] [NumberOfNeurons = " +
        std::to_string(cells) +
        "] [ActivationFunction = linear] [~Layer]\n"
        "[ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]\n"
        "[Matrix Weights]\n";
    // Writes one line per input, holding that input for every cell in cell order. With 2 inputs
    // and 4 cells, the matrix is two lines of four values, and cell i's vector is read down column
    // i.
    for (int j = 0; j < shape.inputs; ++j) {
      for (int i = 0; i < cells; ++i) text += columns[i][j] + " ";
      text += "\n";
    }
    return text + "[~Matrix]\n[~ConnectionLayer]\n[~NeuralNetwork]\n";
  }

  // An items file: the shape's inputs, then two ignored outputs (Mapcoords)
  // or a label list (labelled). Separators and line breaks vary.
  std::string Items(const MapShape& shape, bool labelled) {
    // "cat" and "Cat" differ only in case, so labels that differ only in case reach the tools.
    static const char* const kNames[] = {"cat", "Cat", "dog", "ant", "bee"};
    // A labelled file says ExpectedOutputs = Labels and each item ends in a bracketed list;
    // otherwise each item carries two numeric outputs.
    std::string text = "[FormatVersion = 1.0]\n/* generated */\n[DataSet]\n[Rows = " +
                       std::to_string(shape.items) + "]\n[Inputs = " +
                       std::to_string(shape.inputs) + "]\n[ExpectedOutputs = " +
                       (labelled ? "Labels" : "2") + "]\n[Data]\n";
    for (int r = 0; r < shape.items; ++r) {
      // Four times in five a value ends with a space; otherwise it ends with a comma and a line
      // break, so items are split across lines.
      for (int j = 0; j < shape.inputs; ++j) text += Value(shape.ties) + (Pick(5) ? " " : ",\n ");
      if (labelled) {
        text += "[";
        // From 0 to 3 labels, drawn with repeats; 0 gives the empty list "[]". About one label in
        // three gets an "=value" weight.
        for (int n = Pick(4); n > 0; --n) {
          text += std::string(" ") + kNames[Pick(5)];
          if (Pick(3) == 0) text += "=" + Value(false);
        }
        text += "]";
      } else {
        // Two output values that Mapcoords is given and ignores.
        text += Value(false) + " " + Value(false);
      }
      text += "\n";
    }
    return text + "[~Data]\n[~DataSet]\n";
  }

 private:
  // A whole number from 0 to n - 1, both included.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937 rng_;
};

// What the table-at-a-time path writes: LoadNetwork, LoadData, the table
// operation, SaveDataSet.
std::string InMemory(const std::string& weights, const std::string& items, bool label_cells,
                     const std::string& output) {
  // The same scratch buffer is passed to each load and save call.
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> net(LoadNetwork(scratch, weights.c_str(), nullptr));
  // A network of another kind yields a message in place of file text, which the caller's
  // FormatVersion check then reports.
  auto* map = dynamic_cast<TKohonenNetwork*>(net.get());
  if (map == nullptr) return "not a Kohonen network";
  Data* loaded = nullptr;
  // LoadData hands over the table through loaded; the unique_ptr on the next line takes ownership
  // only after the load has succeeded.
  if (LoadData(scratch, items.c_str(), &loaded) != SUCCESS) return "not loaded";
  std::unique_ptr<Data> table(loaded);
  // LabelMap is the operation that Mapcells must match and MapCoordinates the one that Mapcoords
  // must match; the result table is owned here.
  std::unique_ptr<Data> result(label_cells ? map->LabelMap(table.get(), nullptr)
                                           : map->MapCoordinates(table.get(), nullptr));
  // Writes the table to the output path and reads it back, so the expected bytes are exactly what
  // SaveDataSet produces.
  if (SaveDataSet(scratch, output.c_str(), result.get(), nullptr, nullptr) != SUCCESS) {
    return "not saved";
  }
  return ReadFile(output);
}

TEST(MapTools, OutputsMatchTheTablePathForEveryThreadCount) {
  // The shapes cover one to three dimensions, ties, a single item and no items, with item counts
  // that the shape names tie to batch boundaries.
  const MapShape shapes[] = {
      {"1 dimension, 1 input", 1, {7}, 300, false},
      {"2 dimensions over three batches", 3, {4, 5}, 2500, false},
      {"3 dimensions, one item past a batch", 5, {2, 3, 4}, 1025, false},
      {"2 dimensions with ties", 2, {3, 4}, 1500, true},
      {"3 dimensions with ties", 4, {2, 2, 3}, 700, true},
      {"one item", 2, {2, 2}, 1, false},
      {"no items", 2, {2, 3}, 0, false},
  };
  // A fixed seed gives the same files on every run; because one generator serves all the shapes,
  // each shape's files also depend on the shapes before it.
  Generator generate(20261212);
  for (const MapShape& shape : shapes) {
    TempDir dir;
    // One network per shape, shared by both tools; the items are drawn again for each tool,
    // because labelled and unlabelled files differ.
    const std::string weights = dir.Write("map.net", generate.Network(shape));
    for (const bool label_cells : {false, true}) {
      const char* tool = label_cells ? "Mapcells" : "Mapcoords";
      SCOPED_TRACE(std::string(shape.name) + ", " + tool);
      const std::string items = dir.Write("items.dat", generate.Items(shape, label_cells));
      const std::string expected = InMemory(weights, items, label_cells, dir.File("memory.dat"));
      // Anything that does not start with the FormatVersion line is one of InMemory's failure
      // messages, and it stops this shape before any tool is run.
      ASSERT_EQ(expected.rfind("[FormatVersion", 0), 0u) << expected;
      // Every thread count must give the same bytes as the single-table path; 7 does not divide
      // the item counts evenly.
      for (const char* threads : {"1", "2", "7"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const std::string output = dir.File("out.dat");
        const auto result = RunTool(tool, {"--threads", threads, weights, items, output});
        EXPECT_EQ(result.status, 0);
        // A good run is silent on both streams.
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(ReadFile(output), expected);
        // No file named after the output with ".saving" added may be left behind.
        EXPECT_FALSE(FileExists(output + ".saving"));
      }
    }
  }
}

// Ties go to the lowest cell: cells 1 and 2, (0,1) and (1,0), have the same
// vector, and every item is nearest to both, so each falls on (0,1).
TEST(MapTools, TiesGoToTheLowestCell) {
  TempDir dir;
  // One input and four cells whose vectors are 0, 1, 1 and 2, so cells 1 and 2 share a vector. The
  // matrix is given in cell order.
  const std::string weights = dir.Write(
      "map.net",
      "[NeuralNetwork] [NetworkType = Kohonen]"
      " [NetworkInformation] [NumberOfLayers = 3] [~NetworkInformation]"
      " [Dimensions = 2] [Dimension = 0 Size = 2] [Dimension = 1 Size = 2] [~Dimensions]"
      " [Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [~Layer]"
      " [Layer = 1] [LayerType = Input] [NumberOfNeurons = 1] [~Layer]"
      " [Layer = 2] [LayerType = Simple] [NumberOfNeurons = 4] [~Layer]"
      " [ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]"
      " [Matrix Weights] 0 1 1 2 [~Matrix] [~ConnectionLayer] [~NeuralNetwork]");
  // Items at 1, 1 and 1.4. Each is at distance 0 or 0.4 from cells 1 and 2 and farther from cells
  // 0 and 3; for 1.4, cell 3 is at 0.6. Every item therefore ties between cells 1 and 2.
  const std::string items =
      dir.Write("items.dat",
                "[DataSet] [Rows = 3] [Inputs = 1] [ExpectedOutputs = Labels] [Data]"
                " 1 [a] 1 [b=2 a] 1.4 [a=0.5] [~Data] [~DataSet]");
  auto result = RunTool("Mapcoords", {weights, items, dir.File("coords.dat")});
  ASSERT_EQ(result.status, 0) << result.err;
  // Each row is the item's input followed by its cell's coordinates. Cell 1 is (0, 1), so the last
  // coordinate varies fastest.
  EXPECT_EQ(ReadFile(dir.File("coords.dat")),
            "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = 3]\n[Inputs = 1]\n[ExpectedOutputs = 2]\n"
            "[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n"
            "1   0 1 \n1   0 1 \n1.4   0 1 \n[~Data]\n\n[~DataSet]\n");
  // Mapcells writes one row per cell, with the coordinates as two inputs and the gathered labels
  // as its list. Only cell (0, 1) receives items; the other cells get empty lists.
  result = RunTool("Mapcells", {weights, items, dir.File("map.dat")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(dir.File("map.dat")),
            "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = 4]\n[Inputs = 2]\n"
            "[ExpectedOutputs = Labels]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n"
            "0 0   [] \n0 1   [a=1.500000000 b=2.000000000 ] \n1 0   [] \n1 1   [] \n"
            "[~Data]\n\n[~DataSet]\n");
}

// The pipeline of the README on the bundled example: labelled training
// items to a map file, new items to coordinates, coordinates to labels.
TEST(MapTools, TheBundledWalkthrough) {
  TempDir dir;
  const std::string net = SourcePath("examples/fruit.net");
  const std::string map = dir.File("map.dat");
  const std::string coordinates = dir.File("coordinates.dat");
  const std::string labelled = dir.File("labelled.dat");
  // The three runs must go in this order: Maptag reads the map file from Mapcells and the
  // coordinates file from Mapcoords.
  auto result = RunTool("Mapcells", {net, SourcePath("examples/fruit-training.dat"), map});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  // Byte-for-byte against the stored fixture, so any change to the output format shows up here.
  EXPECT_EQ(ReadFile(map), ReadFile(SourcePath("tests/fixtures/walkthrough/map.dat")));
  result = RunTool("Mapcoords", {net, SourcePath("examples/fruit-new.dat"), coordinates});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(ReadFile(coordinates), ReadFile(SourcePath("tests/fixtures/walkthrough/coordinates.dat")));
  // Maptag takes the network, the map and the coordinates, and writes the labelled items.
  result = RunTool("Maptag", {net, map, coordinates, labelled});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(ReadFile(labelled), ReadFile(SourcePath("tests/fixtures/walkthrough/labelled.dat")));
}

// ---------------------------------------------------------------------------
// Refusals.

// A 2 x 2 map on two inputs.
constexpr char kMapNet[] =
    "[NeuralNetwork] [NetworkType = Kohonen]"
    " [NetworkInformation] [NumberOfLayers = 3] [~NetworkInformation]"
    " [Dimensions = 2] [Dimension = 0 Size = 2] [Dimension = 1 Size = 2] [~Dimensions]"
    " [Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [~Layer]"
    " [Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [~Layer]"
    " [Layer = 2] [LayerType = Simple] [NumberOfNeurons = 4] [~Layer]"
    " [ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]"
    " [Matrix Weights] 0 0 1 1  0 1 0 1 [~Matrix] [~ConnectionLayer] [~NeuralNetwork]";

std::string Items(int rows, int inputs, const std::string& outputs, const std::string& data) {
  return "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " + std::to_string(inputs) +
         "] [ExpectedOutputs = " + outputs + "] [Data]\n" + data + "\n[~Data] [~DataSet]\n";
}

struct Refusal {
  const char* what;
  const char* tool;                // "Mapcoords", "Mapcells"
  std::vector<std::string> args;   // %W, %I, %O stand for the three files
  // An empty string means the file is never written, so the tool meets a missing path, and the
  // check that the input is untouched is skipped.
  std::string weights;             // content; "" for a file that does not exist
  std::string items;               // content; "" for a file that does not exist
  // Expected exit status; every case here expects 1.
  int status;
  std::string out;  // %W, %I, %O as above
  std::string err;
};

// Replaces every occurrence of each mark, in the order %W, %I, %O; the 2 is the length of a mark.
// "%O/no/such/file" becomes the output path followed by "/no/such/file".
std::string Substitute(std::string text, const std::string& weights, const std::string& items,
                       const std::string& output) {
  for (auto [mark, path] : {std::pair<std::string, std::string>{"%W", weights},
                            {"%I", items},
                            {"%O", output}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, path);
  }
  return text;
}

// The usual call: weight file, items file, output.
const std::vector<std::string> kFiles = {"%W", "%I", "%O"};

TEST(MapTools, Refusals) {
  // Two labelled items on two inputs, matching kMapNet.
  const std::string good = Items(2, 2, "Labels", "0 0 [a]\n1 1 [b]");
  // Wrong calls print their message, if any, followed by the usage text of the tool.
  const std::string coords_usage =
      "Usage: Mapcoords [--threads N] WeightFile DataFile CoordinateFile\n";
  const std::string cells_usage =
      "Usage: Mapcells [--threads N] WeightFile LabelledDataFile MapFile\n"
      "       Mapcells --merge WeightFile MapFile... MapFile\n";
  const Refusal cases[] = {
      {"two arguments", "Mapcoords", {"%W", "%I"}, kMapNet, good, 1, "", coords_usage},
      {"four arguments", "Mapcells", {"%W", "%I", "%O", "%O"}, kMapNet, good, 1, "", cells_usage},
      {"no value for --threads", "Mapcoords", {"%W", "%I", "%O", "--threads"}, kMapNet, good, 1,
       "", "Mapcoords: option --threads needs a value\n" + coords_usage},
      {"--threads 0", "Mapcells", {"--threads=0", "%W", "%I", "%O"}, kMapNet, good, 1, "",
       "Mapcells: --threads needs a whole number from 1 to 1024, not \"0\"\n" + cells_usage},
      {"unknown option", "Mapcoords", {"--fast", "%W", "%I", "%O"}, kMapNet, good, 1, "",
       "Mapcoords: unknown option --fast\n" + coords_usage},
      {"weight file missing", "Mapcoords", kFiles, "", good, 1, "",
       "Mapcoords: %W: No such file or directory\n"},
      {"malformed weight file", "Mapcells", kFiles, "[NeuralNetwork] [NetworkType = Kohonen",
       good, 1, "", "Mapcells: %W: line 1: [NETWORKINFORMATION] expected\n"},
      {"not a Kohonen network", "Mapcoords", kFiles,
       ReadFile(SourcePath("tests/fixtures/networks/connected.net")), good, 1, "",
       "Mapcoords: %W: not a Kohonen network (it is a Connected network)\n"},
      {"a map without dimensions", "Mapcells", kFiles,
       "[NeuralNetwork] [NetworkType = Kohonen]"
       " [NetworkInformation] [NumberOfLayers = 3] [~NetworkInformation]"
       " [Dimensions = 0] [~Dimensions]"
       " [Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [~Layer]"
       " [Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [~Layer]"
       " [Layer = 2] [LayerType = Simple] [NumberOfNeurons = 1] [~Layer]"
       " [ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]"
       " [Matrix Weights] 0 0 [~Matrix] [~ConnectionLayer] [~NeuralNetwork]",
       good, 1, "", "Mapcells: %W: the Kohonen network has no grid dimensions\n"},
      {"a map without cells", "Mapcoords", kFiles,
       "[NeuralNetwork] [NetworkType = Kohonen]"
       " [NetworkInformation] [NumberOfLayers = 3] [~NetworkInformation]"
       " [Dimensions = 1] [Dimension = 0 Size = 3] [~Dimensions]"
       " [Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [~Layer]"
       " [Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [~Layer]"
       " [Layer = 2] [LayerType = Simple] [NumberOfNeurons = 0] [~Layer]"
       " [ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = FullyConnected]"
       " [Matrix Weights] [~Matrix] [~ConnectionLayer] [~NeuralNetwork]",
       good, 1, "", "Mapcoords: %W: the Kohonen network has 0 map cells for a grid of 3\n"},
      {"items file missing", "Mapcoords", kFiles, kMapNet, "", 1, "",
       "Mapcoords: %I: No such file or directory\n"},
      {"items file with a second table", "Mapcoords", kFiles, kMapNet,
       "[DataSet] [Rows = 1] [Inputs = 2] [Error = 1] [Data] 0 0 1 [~Data] [~DataSet]", 1, "",
       "Mapcoords: %I: holds a second table (GeneratedOutputs or Error) where one is expected\n"},
      {"items file declaring no table", "Mapcells", kFiles, kMapNet,
       "[DataSet] [Rows = 0] [Data] [~Data] [~DataSet]", 1, "",
       "Mapcells: %I: declares no columns and no labels\n"},
      {"header out of order", "Mapcells", kFiles, kMapNet,
       "[DataSet] [Rows = 1]\n[ExpectedOutputs = Labels]\n[Inputs = 2] [Data] 0 0 [a] [~Data]"
       " [~DataSet]",
       1, "",
       "Mapcells: %I: line 3: malformed DataSet header: an attribute unknown, out of order or not"
       " closed\n"},
      {"malformed item", "Mapcoords", kFiles, kMapNet, Items(2, 2, "0", "0 0\n0 x"), 1, "",
       "Mapcoords: %I: line 3: number-expected\n"},
      {"too few items", "Mapcells", kFiles, kMapNet, Items(3, 2, "Labels", "0 0 [a]"), 1, "",
       "Mapcells: %I: line 3: Token (number) expected\n"},
      {"too many items", "Mapcoords", kFiles, kMapNet, Items(1, 2, "0", "0 0\n1 1"), 1, "",
       "Mapcoords: %I: line 3: End Tag expected\n"},
      {"a header claiming two billion items", "Mapcoords", kFiles, kMapNet,
       Items(2000000000, 2, "0", "0 0"), 1, "", "Mapcoords: %I: line 3: Token (number) expected\n"},
      {"label list missing", "Mapcells", kFiles, kMapNet, Items(1, 2, "Labels", "0 0"), 1, "",
       "Mapcells: %I: line 3: Unexpected End Tag\n"},
      {"input columns differ", "Mapcoords", kFiles, kMapNet, Items(1, 3, "0", "0 0 0"), 1, "",
       "Mapcoords: %I has 3 input columns, the map in %W has 2 inputs\n"},
      {"input columns differ, then a syntax error", "Mapcells", kFiles, kMapNet,
       Items(2, 1, "Labels", "0 [a] q [b]"), 1, "", "Mapcells: %I: line 2: number-expected\n"},
      {"second table beats the column count", "Mapcoords", kFiles, kMapNet,
       "[DataSet] [Rows = 1] [Inputs = 5] [Error = 1] [Data] 0 0 0 0 0 1 [~Data] [~DataSet]", 1,
       "",
       "Mapcoords: %I: holds a second table (GeneratedOutputs or Error) where one is expected\n"},
      {"no labels for Mapcells", "Mapcells", kFiles, kMapNet, Items(1, 2, "0", "0 0"), 1, "",
       "Mapcells: %I has no labels (its header must say ExpectedOutputs = Labels)\n"},
      {"an item nearer to no cell", "Mapcoords", kFiles, kMapNet,
       Items(3, 2, "0", "0 0\n1e300 0\nnan 0"), 1, "",
       "Mapcoords: %I: item 2 is nearer to no map cell than 1e30\n"},
      {"an item nearer to no cell, then a syntax error", "Mapcells", kFiles, kMapNet,
       Items(2, 2, "Labels", "inf 0 [a]\n0 0 a"), 1, "",
       "Mapcells: %I: line 3: Label list expected\n"},
      {"output is the items file", "Mapcoords", {"%W", "%I", "%I"}, kMapNet, good, 1, "",
       "Mapcoords: %I: is one of the inputs\n"},
      {"output is the weight file", "Mapcells", {"%W", "%I", "%W"}, kMapNet, good, 1, "",
       "Mapcells: %W: is one of the inputs\n"},
      {"output directory missing", "Mapcoords", {"%W", "%I", "%O/no/such/file"}, kMapNet, good,
       1, "", "Mapcoords: %O/no/such/file: Not a directory\n"},
      {"output directory missing", "Mapcells", {"%W", "%I", "%O/no/such/file"}, kMapNet, good,
       1, "", "Mapcells: %O/no/such/file: Not a directory\n"},
      {"output directory missing and an item nearer to no cell", "Mapcells",
       {"%W", "%I", "%O/no/such/file"}, kMapNet, Items(1, 2, "Labels", "-inf 0 [a]"), 1, "",
       "Mapcells: %I: item 1 is nearer to no map cell than 1e30\n"},
  };
  // Each case runs with 1 and 2 threads, in a fresh directory each time.
  for (const Refusal& c : cases) {
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.tool) + ": " + c.what + ", --threads " + threads);
      TempDir dir;
      const std::string weights =
          c.weights.empty() ? dir.File("map.net") : dir.Write("map.net", c.weights);
      const std::string items =
          c.items.empty() ? dir.File("items.dat") : dir.Write("items.dat", c.items);
      // The output exists beforehand, so each refusal must leave its earlier content intact.
      const std::string output = dir.Write("out.dat", "earlier\n");
      std::vector<std::string> args;
      for (const std::string& a : c.args) args.push_back(Substitute(a, weights, items, output));
      // Only three-argument calls get --threads; cases with other argument counts test argument
      // handling and run unchanged both times.
      if (c.args.size() == 3) args.insert(args.begin(), {"--threads", threads});
      const auto result = RunTool(c.tool, args);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, Substitute(c.out, weights, items, output));
      EXPECT_EQ(result.err, Substitute(c.err, weights, items, output));
      EXPECT_EQ(ReadFile(output), "earlier\n");
      EXPECT_FALSE(FileExists(output + ".saving"));
      // The inputs are never touched.
      if (!c.weights.empty()) {
        EXPECT_EQ(ReadFile(weights), c.weights);
      }
      if (!c.items.empty()) {
        EXPECT_EQ(ReadFile(items), c.items);
      }
    }
  }
}

// Over many batches and threads, the failure reported is the one a
// whole-file read followed by the operation would meet first: a syntax
// error anywhere beats items without a winner, and of those the first in
// the file is named, however the threads share the batches.
TEST(MapTools, FirstFailureInFileOrderAcrossBatches) {
  // With 5000 rows, the error cases reach far into the file, so they span many batches.
  const int rows = 5000;
  auto items = [rows](int no_winner_a, int no_winner_b, int bad_row) {
    std::string data;
    for (int r = 0; r < rows; ++r) {
      if (r == bad_row) {
        data += "0 ?\n";
      } else if (r == no_winner_a || r == no_winner_b) {
        data += "nan 0\n";
      } else {
        data += std::to_string(r % 3) + " 0.5\n";
      }
    }
    return Items(rows, 2, "0", data);
  };
  const struct {
    const char* what;
    std::string items;
    std::string out, err;
  } cases[] = {
      {"two items without a winner", items(4100, 1500, -1), "",
       "Mapcoords: %I: item 1501 is nearer to no map cell than 1e30\n"},
      {"an item without a winner, a syntax error four batches later", items(10, -1, 4500), "",
       "Mapcoords: %I: line 4502: number-expected\n"},
      {"a syntax error in the last row", items(-1, -1, rows - 1), "",
       "Mapcoords: %I: line 5001: number-expected\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string weights = dir.Write("map.net", kMapNet);
    const std::string input = dir.Write("items.dat", c.items);
    // The output is not created beforehand, so a refusal must leave no file at all.
    const std::string output = dir.File("out.dat");
    for (const char* threads : {"1", "2", "7"}) {
      SCOPED_TRACE(std::string(c.what) + ", --threads " + threads);
      // The same message is required for 1, 2 and 7 threads, whichever thread meets which row
      // first.
      const auto result = RunTool("Mapcoords", {"--threads", threads, weights, input, output});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, Substitute(c.err, weights, input, output));
      EXPECT_FALSE(FileExists(output));
      EXPECT_FALSE(FileExists(output + ".saving"));
    }
  }
}

TEST(MapTools, HelpAndVersion) {
  for (const char* tool : {"Mapcoords", "Mapcells"}) {
    SCOPED_TRACE(tool);
    // --help goes to standard output with status 0. It must begin with the usage line and mention
    // how Maptag reads the output.
    auto result = RunTool(tool, {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // rfind with a position of 0 returns 0 only when the text begins with the given prefix.
    EXPECT_EQ(result.out.rfind(std::string("Usage: ") + tool + " [--threads N] WeightFile ", 0),
              0u);
    EXPECT_NE(result.out.find("Maptag reads"), std::string::npos);
    result = RunTool(tool, {"--version"});
    EXPECT_EQ(result.status, 0);
    // The version text must begin with the tool's name and a space.
    EXPECT_EQ(result.out.rfind(std::string(tool) + " ", 0), 0u);
  }
}

}  // namespace
