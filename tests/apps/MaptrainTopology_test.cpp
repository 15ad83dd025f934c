// End-to-end: Maptrain's grid shapes and neighbourhood kernels (options,
// refusals, reproducibility of every combination), and the tools that read
// such maps (Mapcells, Mapcoords, Maptag), which do not depend on the shape.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/NetworkWriter.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/KohonenTraining.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;

const char kUsage[] = "Usage: Maptrain [options] DataFile... WeightFile\n";
const std::regex kSummary(
    "Maptrain: quantization error [0-9.e+-]+, topographic error [0-9.e+-]+\n");

// Labelled items of three inputs in four clusters.
std::string Items(int count) {
  // The fixed seed makes every call with the same count produce the same text, so a map trained on
  // it can be compared byte for byte across runs.
  TSeededDraws draws(23);
  std::string rows;
  for (int i = 0; i < count; ++i) {
    // Items cycle through the four clusters, so 60 items give 15 per cluster and 400 give 100.
    const int c = i % 4;
    // The first input places cluster c at c*3, and the second puts odd clusters 4 higher. Both add
    // a draw divided by 500, while the third input is a draw divided by 100 for every cluster. For
    // example, cluster 3 centres near (9, 4) in its first two inputs and is labelled k3.
    rows += std::to_string(c * 3 + double(draws.Below(1001)) / 500.0) + " " +
            std::to_string((c % 2) * 4 + double(draws.Below(1001)) / 500.0) + " " +
            std::to_string(double(draws.Below(1001)) / 100.0) + " [k" + std::to_string(c) +
            " ]\n";
  }
  // Rows must equal count, or the file would declare more or fewer items than it holds.
  return "[DataSet] [Rows = " + std::to_string(count) +
         "] [Inputs = 3] [ExpectedOutputs = Labels]\n[Data]\n" + rows + "\n[~Data]\n[~DataSet]\n";
}

TEST(MaptrainTopologyTest, BadValuesAndTopologiesThatDoNotFitAreRefused) {
  TempDir dir;
  // The topology is checked against a given grid before the data is read.
  const std::string missing = dir.File("missing.dat");
  const std::string out = dir.File("out.net");
  struct TCase {
    std::vector<std::string> options;
    std::string err;
  };
  // Names are matched exactly ("Hexagonal" is refused), an empty value is refused, and a wrap
  // dimension list must have no trailing comma and stay within 0 to 20.
  const TCase cases[] = {
      {{"--topology", "square"},
       "Maptrain: --topology needs rectangular or hexagonal, not \"square\"\n"},
      {{"--topology", "Hexagonal"},
       "Maptrain: --topology needs rectangular or hexagonal, not \"Hexagonal\"\n"},
      {{"--neighbourhood", "triangle"},
       "Maptrain: --neighbourhood needs gaussian, bubble, cutgaussian or epanechnikov, not "
       "\"triangle\"\n"},
      {{"--neighbourhood", ""},
       "Maptrain: --neighbourhood needs gaussian, bubble, cutgaussian or epanechnikov, not "
       "\"\"\n"},
      {{"--wrap-dimensions", "x"},
       "Maptrain: --wrap-dimensions needs grid dimensions from 0 to 20 separated by commas, "
       "such as 0,1, not \"x\"\n"},
      {{"--wrap-dimensions", "0,"},
       "Maptrain: --wrap-dimensions needs grid dimensions from 0 to 20 separated by commas, "
       "such as 0,1, not \"0,\"\n"},
      {{"--wrap-dimensions", "21"},
       "Maptrain: --wrap-dimensions needs grid dimensions from 0 to 20 separated by commas, "
       "such as 0,1, not \"21\"\n"},
      {{"--wrap-dimensions", "-1"},
       "Maptrain: --wrap-dimensions needs grid dimensions from 0 to 20 separated by commas, "
       "such as 0,1, not \"-1\"\n"},
      {{"--wrap", "--wrap-dimensions", "1"},
       "Maptrain: --wrap and --wrap-dimensions: give one of them\n"},
      {{"--wrap=1"}, "Maptrain: option --wrap takes no value\n" + std::string(kUsage)},
      {{"--topology", "hexagonal", "--grid", "4x4x2"},
       "Maptrain: grid 4x4x2: a hexagonal grid has 2 dimensions, not 3\n"},
      {{"--topology", "hexagonal", "--grid", "7"},
       "Maptrain: grid 7: a hexagonal grid has 2 dimensions, not 1\n"},
      {{"--topology", "hexagonal", "--wrap", "--grid", "5x4"},
       "Maptrain: grid 5x4: a hexagonal grid wrapped across its rows needs an even number of "
       "rows, not 5\n"},
      {{"--topology", "hexagonal", "--wrap-dimensions", "0", "--grid", "3x6"},
       "Maptrain: grid 3x6: a hexagonal grid wrapped across its rows needs an even number of "
       "rows, not 3\n"},
      {{"--wrap-dimensions", "0,2", "--grid", "4x4"},
       "Maptrain: grid 4x4: wrap given for 3 dimensions, the grid has 2\n"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(missing);
    args.push_back(out);
    const auto result = RunTool("Maptrain", args);
    // The first option names the failing case in the test output.
    EXPECT_EQ(result.status, 1) << c.options[0];
    EXPECT_EQ(result.err, c.err) << c.options[0];
    EXPECT_EQ(result.out, "");
    // No refusal may leave a map file behind.
    EXPECT_FALSE(FileExists(out));
  }
  // A wrapped hexagonal default grid with an odd number of rows is refused
  // once the grid is known: 60 items give 7x6.
  const std::string items = dir.Write("items.dat", Items(60));
  const auto result = RunTool("Maptrain", {"--topology", "hexagonal", "--wrap", items, out});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Maptrain: grid 7x6: a hexagonal grid wrapped across its rows needs an even number "
            "of rows, not 7\n");
  EXPECT_FALSE(FileExists(out));
}

// Ownership of the loaded network passes to the returned pointer. A file holding another kind of
// network gives a null pointer.
std::unique_ptr<TKohonenNetwork> LoadMap(const std::string& path) {
  char scratch[kScratchSize];
  return std::unique_ptr<TKohonenNetwork>(
      dynamic_cast<TKohonenNetwork*>(LoadNetwork(scratch, path.c_str(), nullptr)));
}

// Every shape and kernel trains, writes its topology into the file, and
// writes the same bytes on 1 and 3 threads, held in memory or read again
// from the file on every pass.
TEST(MaptrainTopologyTest, EveryCombinationIsReproducible) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", Items(400));
  struct TShape {
    std::vector<std::string> options;
    // This is the text expected inside the Attributes statement; it is empty for the default
    // shape, which writes no topology there.
    std::string items;  // in the codebook's attributes statement
    TMapTopology topology;
  };
  // A default TMapTopology is the flat rectangular grid. Each variant changes only the fields set
  // below.
  TMapTopology hex;
  hex.shape = TGridShape::kHexagonal;
  TMapTopology torus;
  torus.wrapped = {true, true};
  TMapTopology hex_torus = hex;
  hex_torus.wrapped = {true, true};
  TMapTopology hex_cylinder = hex;
  // Only dimension 1 wraps, matching --wrap-dimensions 1 and the lone Wrapped=1 attribute.
  hex_cylinder.wrapped = {false, true};
  const TShape shapes[] = {
      {{}, "", TMapTopology()},
      {{"--topology", "hexagonal"}, " Topology=Hexagonal", hex},
      {{"--wrap"}, " Topology=Rectangular Wrapped=0 Wrapped=1", torus},
      {{"--topology", "hexagonal", "--wrap"}, " Topology=Hexagonal Wrapped=0 Wrapped=1",
       hex_torus},
      {{"--topology", "hexagonal", "--wrap-dimensions", "1"}, " Topology=Hexagonal Wrapped=1",
       hex_cylinder},
  };
  // Five shapes times four kernels give 20 combinations, each trained three times.
  const std::vector<std::string> kernels = {"gaussian", "bubble", "cutgaussian", "epanechnikov"};
  std::vector<std::string> files;
  for (const TShape& shape : shapes) {
    for (const std::string& kernel : kernels) {
      std::string first;
      // Run 0 is the reference on 1 thread, run 1 uses 3 threads, and run 2 uses 1 thread with
      // --memory 0, so the items are read from the file again on every pass.
      for (int run = 0; run < 3; ++run) {
        std::vector<std::string> args = shape.options;
        for (const char* option : {"--grid", "6x5", "--epochs", "4", "--radius", "3:0.5"}) {
          args.push_back(option);
        }
        args.insert(args.end(), {"--neighbourhood", kernel, "--threads", run == 1 ? "3" : "1"});
        if (run == 2) args.insert(args.end(), {"--memory", "0"});
        // Every run writes to the same path, so each run replaces the previous file before it is
        // read.
        const std::string out = dir.File("map.net");
        args.push_back(items);
        args.push_back(out);
        const auto result = RunTool("Maptrain", args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(std::regex_match(result.err, kSummary)) << result.err;
        const std::string text = ReadFile(out);
        // Only the first run checks the attributes and the loaded topology and records its file;
        // later runs need only match it byte for byte.
        if (run == 0) {
          first = text;
          EXPECT_NE(text.find("[Attributes UnPrunable UnFreezable" + shape.items + " ]"),
                    std::string::npos)
              << shape.items;
          // Loading the file back proves the topology is parsed from the file, not just printed
          // into it.
          EXPECT_TRUE(LoadMap(out)->Topology() == shape.topology) << shape.items;
          files.push_back(text);
        } else {
          EXPECT_EQ(text, first) << shape.items << " " << kernel << " run " << run;
        }
      }
    }
  }
  // Naming the default gives the default, and every combination a map of
  // its own.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // All 190 pairs of the 20 recorded files must differ, so no shape or kernel is silently
    // ignored.
    for (std::size_t j = i + 1; j < files.size(); ++j) EXPECT_NE(files[i], files[j]) << i << j;
  }
  // Naming rectangular and gaussian must reproduce files[0], the run with no shape option and the
  // first kernel, which shows these are the defaults.
  const std::string named = dir.File("named.net");
  const auto result =
      RunTool("Maptrain", {"--topology", "rectangular", "--neighbourhood", "gaussian", "--grid",
                           "6x5", "--epochs", "4", "--radius", "3:0.5", items, named});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(named), files[0]);
}

// Mapcells, Mapcoords and Maptag find winners, which do not depend on the
// shape of the grid: a hexagonal torus gives the same outputs as the same
// codebook on a flat rectangular grid.
TEST(MaptrainTopologyTest, ToolsReadingMapsGiveTheSameResultsForEveryTopology) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", Items(300));
  const std::string shaped = dir.File("shaped.net");
  // The first side, 6, counts the rows, so this wrapped hexagonal grid passes the even-rows rule.
  auto result = RunTool("Maptrain", {"--topology", "hexagonal", "--wrap", "--grid", "6x4",
                                     "--epochs", "3", items, shaped});
  ASSERT_EQ(result.status, 0) << result.err;
  // The same codebook, flat rectangular.
  auto net = LoadMap(shaped);
  // A default topology here would make the reset below a no-op and the comparison empty.
  ASSERT_FALSE(net->Topology().IsFlatRectangular());
  // Only the topology changes; the weights trained on the hexagonal torus stay as they are.
  net->SetTopology(TMapTopology());
  const std::string flat = dir.File("flat.net");
  char scratch[kScratchSize];
  SaveNetwork(scratch, flat.c_str(), net.get(), nullptr);
  // The two files differ only in topology, so equal tool outputs show the tools ignore it.
  ASSERT_NE(ReadFile(flat), ReadFile(shaped));

  std::vector<std::string> outputs[2];
  int k = 0;
  // Index 0 holds the shaped map's outputs and index 1 the flat map's.
  for (const std::string& weights : {shaped, flat}) {
    const std::string map = dir.File("map" + std::to_string(k) + ".dat");
    const std::string coordinates = dir.File("coordinates" + std::to_string(k) + ".dat");
    const std::string labelled = dir.File("labelled" + std::to_string(k) + ".dat");
    result = RunTool("Mapcells", {weights, items, map});
    ASSERT_EQ(result.status, 0) << result.err;
    result = RunTool("Mapcoords", {weights, items, coordinates});
    ASSERT_EQ(result.status, 0) << result.err;
    // Maptag combines Mapcells' cell labels with Mapcoords' per-item cells, so it depends on both
    // earlier outputs.
    result = RunTool("Maptag", {weights, map, coordinates, labelled});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    outputs[k] = {ReadFile(map), ReadFile(coordinates), ReadFile(labelled)};
    ++k;
  }
  // All three files, cells, coordinates and labelled items, must match exactly.
  EXPECT_EQ(outputs[0], outputs[1]);
  // At least one item must carry a cluster label, so equality cannot come from two empty outputs.
  EXPECT_NE(outputs[0][2].find("k3"), std::string::npos);
}

}  // namespace
