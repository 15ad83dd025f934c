// End-to-end tests: the built Maptrain binary on real files.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/NetworkWriter.h"
#include "Working/MapJobs/TrainMap.h"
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

// A DataSet file of one table; rows as written.
std::string DataSet(int rows, int inputs, const std::string& outputs, const std::string& data) {
  return "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " + std::to_string(inputs) +
         "] [ExpectedOutputs = " + outputs + "]\n[Data]\n" + data + "\n[~Data]\n[~DataSet]\n";
}

// Items of two inputs in three well separated clusters, labelled with
// their cluster: c0 near (0, 0), c1 near (10, 0), c2 near (0, 10).
std::string ClusterFile(int per_cluster) {
  const double centres[3][2] = {{0, 0}, {10, 0}, {0, 10}};
  TSeededDraws draws(11);
  std::string rows;
  for (int i = 0; i < 3 * per_cluster; ++i) {
    const int c = i % 3;
    for (int j = 0; j < 2; ++j) {
      rows += std::to_string(centres[c][j] + double(draws.Below(2001)) / 1000.0 - 1.0) + " ";
    }
    rows += "[c" + std::to_string(c) + " ]\n";
  }
  return DataSet(3 * per_cluster, 2, "Labels", rows);
}

TEST(MaptrainTest, HelpAndVersion) {
  const auto help = RunTool("Maptrain", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Maptrain: quantization error Q, topographic error T"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
  const auto version = RunTool("Maptrain", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Maptrain ", 0), 0u);
}

// Each option's value is refused past either end of its range, in one
// line, and accepted at the ends: then the run goes on to find that the data
// file holds no items. (--radius at its ends trains in TrainsByHand.)
TEST(MaptrainTest, OptionValuesAtAndPastTheEndsOfTheirRanges) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", DataSet(0, 2, "0", ""));
  const std::string out = dir.File("out.net");
  const std::string accepted = "Maptrain: data file " + items + " holds no items\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--grid", "1"}, accepted},
      {{"--grid", "1048576"}, accepted},
      {{"--grid", "1024x1024"}, accepted},
      {{"--grid", "1x1024x1x1024"},
       "Maptrain: --grid 1x1024x1x1024 has a side of 1 before the last, which Maptag cannot "
       "read: use --grid 1024x1024\n"},
      {{"--grid", "1048577"},
       "Maptrain: --grid needs sides of at least 1 joined by x, such as 40x40, with at most "
       "1048576 cells, not \"1048577\"\n"},
      {{"--epochs", "1"}, accepted},
      {{"--epochs", "1000000"}, accepted},
      {{"--epochs", "1000001"},
       "Maptrain: --epochs needs a whole number from 1 to 1000000, not \"1000001\"\n"},
      {{"--radius", "1e9:0"}, accepted},
      {{"--radius", "1.000001e9"},
       "Maptrain: --radius needs START or START:END, numbers from 0 to 1e9, not "
       "\"1.000001e9\"\n"},
      {{"--radius", "0:-1e-300"},
       "Maptrain: --radius needs START or START:END, numbers from 0 to 1e9, not "
       "\"0:-1e-300\"\n"},
      {{"--seed", "0"}, accepted},
      {{"--seed", "9223372036854775807"}, accepted},
      {{"--seed", "9223372036854775808"},
       "Maptrain: --seed needs a whole number from 0 to 9223372036854775807, not "
       "\"9223372036854775808\"\n"},
      {{"--threads", "1"}, accepted},
      {{"--threads", "1024"}, accepted},
      {{"--threads", "1025"},
       "Maptrain: --threads needs a whole number from 1 to 1024, not \"1025\"\n"},
      {{"--memory", "0"}, accepted},
      {{"--memory", "1073741824"}, accepted},
      {{"--memory", "1073741825"},
       "Maptrain: --memory needs a whole number of megabytes from 0 to 1073741824, not "
       "\"1073741825\"\n"},
      {{"--grid", "0x3"},
       "Maptrain: --grid needs sides of at least 1 joined by x, such as 40x40, with at most "
       "1048576 cells, not \"0x3\"\n"},
      {{"--grid", "40x"},
       "Maptrain: --grid needs sides of at least 1 joined by x, such as 40x40, with at most "
       "1048576 cells, not \"40x\"\n"},
      {{"--grid=4X4"},
       "Maptrain: --grid needs sides of at least 1 joined by x, such as 40x40, with at most "
       "1048576 cells, not \"4X4\"\n"},
      {{"--grid", "2048x1024"},
       "Maptrain: --grid needs sides of at least 1 joined by x, such as 40x40, with at most "
       "1048576 cells, not \"2048x1024\"\n"},
      {{"--epochs", "0"}, "Maptrain: --epochs needs a whole number from 1 to 1000000, not \"0\"\n"},
      {{"--epochs", "2.5"},
       "Maptrain: --epochs needs a whole number from 1 to 1000000, not \"2.5\"\n"},
      {{"--radius", "-1"},
       "Maptrain: --radius needs START or START:END, numbers from 0 to 1e9, not \"-1\"\n"},
      {{"--radius", "3:"},
       "Maptrain: --radius needs START or START:END, numbers from 0 to 1e9, not \"3:\"\n"},
      {{"--radius", "nan"},
       "Maptrain: --radius needs START or START:END, numbers from 0 to 1e9, not \"nan\"\n"},
      {{"--init", "Linear"}, "Maptrain: --init needs linear or random, not \"Linear\"\n"},
      {{"--seed", "-1"},
       "Maptrain: --seed needs a whole number from 0 to 9223372036854775807, not \"-1\"\n"},
      {{"--threads", "0"}, "Maptrain: --threads needs a whole number from 1 to 1024, not \"0\"\n"},
      {{"--memory", "lots"},
       "Maptrain: --memory needs a whole number of megabytes from 0 to 1073741824, not "
       "\"lots\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(items);
    args.push_back(out);
    const auto run = RunTool("Maptrain", args);
    EXPECT_EQ(run.status, 1) << c.options[0];
    EXPECT_EQ(run.err, c.err) << c.options.back();
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(FileExists(out));
  }
  // Wrong calls that the shared option helper catches.
  const auto unknown = RunTool("Maptrain", {"--speed", "9", items, out});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, std::string("Maptrain: unknown option --speed\n") + kUsage);
  const auto missing = RunTool("Maptrain", {items});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, kUsage);
  EXPECT_FALSE(FileExists(out));
}

TEST(MaptrainTest, BadDataFilesAreRefusedAndLeaveTheOutputAlone) {
  TempDir dir;
  const std::string out = dir.Write("out.net", "an earlier file\n");
  struct Case {
    std::string name;
    std::string content;  // empty: the file does not exist
    std::string err;      // after "Maptrain: ", with F for the file's path
  };
  const std::vector<Case> cases = {
      {"missing.dat", "", "F: No such file or directory"},
      {"header.dat", "[DataSet] [Rows = x]", "F: line 1: integer-expected"},
      {"not-dataset.dat", "\n[NeuralNetwork]", "F: line 2: [DATASET] expected"},
      {"no-row-count.dat", "[DataSet] [Inputs = 2] [Data] 1 2 [~Data] [~DataSet]",
       "F: line 1: DataSet header without Rows"},
      {"bad-header.dat", "[DataSet] [Rows = 1]\n[Error = 1] [Inputs = 1]\n[Data] 1 2 [~Data]",
       "F: line 2: malformed DataSet header: an attribute unknown, out of order or not closed"},
      {"no-inputs.dat", DataSet(2, 0, "Labels", "[a] [b]"), "data file F has no input columns"},
      {"no-rows.dat", DataSet(0, 2, "0", ""), "data file F holds no items"},
      {"short.dat", DataSet(3, 2, "0", "1 2\n3 4"), "F: line 5: Token (number) expected"},
      {"infinite.dat", DataSet(3, 2, "0", "1 2\n3 inf\n5 6"),
       "data file F: item 2 holds a value that is not finite or beyond 8.83883e+12"},
      {"huge.dat", DataSet(3, 2, "0", "1 2\n3 4\n5 -1e300"),
       "data file F: item 3 holds a value that is not finite or beyond 8.83883e+12"},
      {"wide.dat", DataSet(1, 1000000, "0", "1"),
       "F: more input columns declared than the file holds"},
  };
  for (const Case& c : cases) {
    const std::string path = c.content.empty() ? dir.File(c.name) : dir.Write(c.name, c.content);
    std::string err = "Maptrain: " + c.err + "\n";
    err.replace(err.find(" F"), 2, " " + path);
    // Held in memory, and streamed with the statistics or the random start
    // as the first pass.
    const std::vector<std::vector<std::string>> ways = {
        {"--memory", "1024"}, {"--memory", "0"}, {"--memory", "0", "--init", "random", "--grid", "2x2"}};
    for (std::vector<std::string> args : ways) {
      args.push_back(path);
      args.push_back(out);
      const auto run = RunTool("Maptrain", args);
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_EQ(run.err, err) << args.size();
      EXPECT_EQ(ReadFile(out), "an earlier file\n") << c.name;
    }
  }
}

TEST(MaptrainTest, UnwritableOutputIsReported) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(5));
  const std::string out = dir.File("no-such-folder/out.net");
  const auto run = RunTool("Maptrain", {"--grid", "2x2", items, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Maptrain: " + out + ": No such file or directory\n");
  EXPECT_EQ(run.out, "");
}

TEST(MaptrainTest, RefusesToWriteOverItsDataFile) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(5));
  const std::string before = ReadFile(items);
  for (const std::string& out : {items, dir.path() + "/./items.dat"}) {
    const auto run = RunTool("Maptrain", {"--grid", "2x2", items, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Maptrain: " + out + ": is one of the inputs\n");
    EXPECT_EQ(ReadFile(items), before);
  }
}

TEST(MaptrainTest, TrainsByHand) {
  // One input, items 0, 1, 10, 12 on a map of 2 cells. The linear start puts the
  // cells one standard deviation either side of the mean 5.75, so 0 and 1
  // fall on cell 0 and 10 and 12 on cell 1. Radii from the ends of their
  // range.
  TempDir dir;
  const std::string items = dir.Write("items.dat", DataSet(4, 1, "0", "0\n1\n10\n12"));
  const std::string means = "                 0.5                   11  /* 0 */\n";
  // Distances 0.25, 0.25, 1, 1; cells 0 and 1 are grid neighbours.
  const std::string means_quality = "quantization error 0.625, topographic error 0";
  const struct {
    std::vector<std::string> options;
    std::string weights;  // the row of the weight matrix
    std::string quality;
  } cases[] = {
      // A radius near 0 moves the cells to the means of their items.
      {{"--epochs", "1", "--radius", "0.001"}, means, means_quality},
      // So does a radius of 0, which it keeps to the end (a start below 1
      // is also the end).
      {{"--epochs", "2", "--radius", "0"}, means, means_quality},
      // And a radius whose square is below the smallest double.
      {{"--epochs", "1", "--radius", "1e-200"}, means, means_quality},
      // From 3 to 0: every item stays on its cell after the first epoch,
      // and the last takes the means.
      {{"--epochs", "2", "--radius", "3:0"}, means, means_quality},
      // A radius of 1e9 weighs every item alike: both cells move to the
      // mean of all four, and every item falls on cell 0, the lower.
      {{"--epochs", "1", "--radius", "1e9"},
       "                5.75                 5.75  /* 0 */\n",
       "quantization error 28.1875, topographic error 0"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.File("out.net");
    std::vector<std::string> args = {"--grid", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {items, out});
    const auto run = RunTool("Maptrain", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Maptrain: " + c.quality + "\n") << c.options[3];
    EXPECT_EQ(run.out, "");
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("[Dimensions = 1]\n[Dimension=0 Size=2 ]\n[~Dimensions]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Matrix Weights ]\n"
                        "/* To->            0                    1  From */\n" +
                        c.weights + "[~Matrix]"),
              std::string::npos)
        << c.options[3] << "\n" << text;
  }
}

// What a run without an option does is what the option's documented
// default does, and a value next to the default does something else.
TEST(MaptrainTest, DefaultsAreTheDocumentedValues) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(40));
  const struct {
    const char* what;
    std::vector<std::string> given, same, other;
  } cases[] = {
      {"start radius half the largest side, also an odd one", {}, {"--radius", "2.5:1"},
       {"--radius", "2:1"}},
      {"end radius 1", {"--radius", "3"}, {"--radius", "3:1"}, {"--radius", "3:0.5"}},
      {"end radius the start below 1", {"--radius", "0.5"}, {"--radius", "0.5:0.5"},
       {"--radius", "0.5:1"}},
      {"10 epochs", {}, {"--epochs", "10"}, {"--epochs", "2"}},
      // One epoch: maps from different starts can meet after many.
      {"linear start", {"--epochs", "1"}, {"--epochs", "1", "--init", "linear"},
       {"--epochs", "1", "--init", "random"}},
      {"seed 1", {"--epochs", "1", "--init", "random"},
       {"--epochs", "1", "--init", "random", "--seed", "1"},
       {"--epochs", "1", "--init", "random", "--seed", "2"}},
  };
  // The longest side second, so that it is not the first that counts.
  auto train = [&](const std::vector<std::string>& options, std::string* err) {
    std::vector<std::string> args = {"--grid", "3x5"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {items, dir.File("map.net")});
    const auto run = RunTool("Maptrain", args);
    EXPECT_EQ(run.status, 0) << run.err;
    *err = run.err;
    return ReadFile(dir.File("map.net"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string given_err, same_err, other_err;
    const std::string given = train(c.given, &given_err);
    EXPECT_TRUE(given == train(c.same, &same_err)) << "another map than the explicit default";
    EXPECT_EQ(given_err, same_err);
    EXPECT_TRUE(std::regex_match(given_err, kSummary)) << given_err;
    EXPECT_TRUE(given != train(c.other, &other_err)) << "the same map as another value";
  }
}

TEST(MaptrainTest, SameFileForEveryThreadCountAndMemoryBudget) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(400));
  std::string reference;
  std::string reference_err;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--threads", "1"},
                                             {"--threads", "2"},
                                             {"--threads", "5", "--memory", "0"},
                                             {"--threads", "1", "--memory", "0"}}) {
    const std::string out = dir.File("map.net");
    std::vector<std::string> args = {"--grid", "6x5", "--epochs", "4", "--init", "random",
                                     "--seed", "9"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(items);
    args.push_back(out);
    const auto run = RunTool("Maptrain", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.err, kSummary)) << run.err;
    if (reference.empty()) {
      reference = ReadFile(out);
      reference_err = run.err;
    } else {
      EXPECT_EQ(ReadFile(out), reference) << options[1];
      EXPECT_EQ(run.err, reference_err);
    }
  }
  // The seed matters; --quiet silences the summary.
  const auto other = RunTool("Maptrain", {"--grid", "6x5", "--epochs", "4", "--init", "random",
                                          "--seed", "10", "--quiet", items, dir.File("o.net")});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.err, "");
  EXPECT_NE(ReadFile(dir.File("o.net")), reference);
}

// The file is read in blocks of 2 MB of doubles, 262 items of 1000 inputs:
// 525 items make two whole blocks and one item more. Streamed or held in
// memory, the map is the one the library trains on the same items.
TEST(MaptrainTest, ReadsAFileOfSeveralBlocks) {
  const int rows = 525, inputs = 1000;
  std::vector<double> values;
  std::string text;
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < inputs; ++j) {
      const int v = (r % 2) * 5 + (r * 7 + j * 3) % 5;
      values.push_back(v);
      text += char('0' + v);
      text += j + 1 < inputs ? ' ' : '\n';
    }
  }
  TempDir dir;
  const std::string items = dir.Write("items.dat", DataSet(rows, inputs, "0", text));

  const int sizes[] = {2, 2};
  TKohonenNetwork net(inputs, 2, sizes);
  TItemsInMemory memory(values.data(), rows, inputs);
  InitializeRandom(net, memory, 3);
  TTrainingSchedule schedule;
  schedule.epochs = 2;
  TrainBatch(net, memory, schedule);
  const std::string summary = "Maptrain: " + QualitySummary(MeasureMap(net, memory, 1)) + "\n";
  char scratch[kScratchSize];
  SaveNetwork(scratch, dir.File("library.net").c_str(), &net, nullptr);
  const std::string expected = ReadFile(dir.File("library.net"));

  for (const char* megabytes : {"1024", "0"}) {
    const std::string out = dir.File("map.net");
    const auto run = RunTool("Maptrain", {"--grid", "2x2", "--init", "random", "--seed", "3",
                                          "--epochs", "2", "--radius", "1", "--memory",
                                          megabytes, items, out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, summary) << megabytes;
    EXPECT_TRUE(ReadFile(out) == expected) << "--memory " << megabytes;
  }
}

TEST(MaptrainTest, ThreeDimensionalGrid) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(50));
  const std::string out = dir.File("cube.net");
  const auto run = RunTool("Maptrain", {"--grid", "3x2x4", "--epochs", "3", items, out});
  ASSERT_EQ(run.status, 0) << run.err;
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded(LoadNetwork(scratch, out.c_str(), nullptr));
  auto* net = dynamic_cast<TKohonenNetwork*>(loaded.get());
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(net->numDims, 3);
  EXPECT_EQ(std::vector<int>(net->dimensions.get(), net->dimensions.get() + 3),
            (std::vector<int>{3, 2, 4}));
  EXPECT_EQ(net->layers[2]->numNeurons, 24);
  EXPECT_EQ(net->layers[1]->numNeurons, 2);
}

TEST(MaptrainTest, DefaultGridComesFromTheItems) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(300));  // 900 items: ~150 cells
  const std::string out = dir.File("map.net");
  const auto run = RunTool("Maptrain", {"--epochs", "1", "--quiet", items, out});
  ASSERT_EQ(run.status, 0) << run.err;
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded(LoadNetwork(scratch, out.c_str(), nullptr));
  auto* net = dynamic_cast<TKohonenNetwork*>(loaded.get());
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(net->numDims, 2);
  const int cells = net->dimensions[0] * net->dimensions[1];
  EXPECT_GE(net->dimensions[0], net->dimensions[1]);
  EXPECT_NEAR(cells, 150, 15);
}

// Trains a map on labelled clusters, then takes the items through the whole
// pipeline: Mapcells labels the map's cells, Mapcoords finds each item's
// cell, Maptag labels the items. Every item must come out with its own
// cluster's label and no other.
TEST(MaptrainTest, ItemsEndUpLabelledWithTheirCluster) {
  TempDir dir;
  const std::string items_file = dir.Write("items.dat", ClusterFile(60));
  const std::string net_file = dir.File("map.net");
  const auto train = RunTool("Maptrain", {"--grid", "5x5", items_file, net_file});
  ASSERT_EQ(train.status, 0) << train.err;

  const std::string map_file = dir.File("cells.dat");
  const std::string coordinate_file = dir.File("coords.dat");
  const auto cells = RunTool("Mapcells", {net_file, items_file, map_file});
  ASSERT_EQ(cells.status, 0) << cells.err;
  const auto coords = RunTool("Mapcoords", {net_file, items_file, coordinate_file});
  ASSERT_EQ(coords.status, 0) << coords.err;

  char scratch[kScratchSize];
  Data* raw = nullptr;
  const std::string labelled_file = dir.File("labelled.dat");
  const auto label = RunTool("Maptag", {net_file, map_file, coordinate_file, labelled_file});
  ASSERT_EQ(label.status, 0) << label.err;
  ASSERT_EQ(LoadData(scratch, labelled_file.c_str(), &raw), SUCCESS);
  std::unique_ptr<Data> labelled(raw);
  ASSERT_EQ(labelled->GetNumRows(), 180);
  for (int row = 0; row < 180; ++row) {
    const TLabelList* labels = labelled->GetLabels(row);
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->count, 1) << "row " << row << ": " << testsupport::Show(labels);
    EXPECT_EQ(std::string(labels->labels[0].name), "c" + std::to_string(row % 3)) << row;
  }
}

}  // namespace

// Maps trained before the neighbourhood sums learned to skip what adds
// nothing (and before the linear start stopped forming the covariance),
// written again when the per-cell sums became exact (which moved the last
// digit of a few values): the same files, byte for byte, on a line, a
// square and a cube, at radii whose Gaussian reaches a few cells or all of
// them.
TEST(MaptrainTest, SameFilesAsBeforeTheFasterSums) {
  const std::string items = testsupport::SourcePath("tests/fixtures/training/items.dat");
  struct TCase {
    std::string grid, radius, init;
  };
  const TCase cases[] = {
      {"40", "0.3", "random"},      {"40", "3", "random"},       {"7x6", "1", "random"},
      {"7x6", "default", "random"}, {"3x4x5", "0.5", "random"},  {"3x4x5", "2", "random"},
      {"7x6", "default", "linear"}, {"3x4x5", "1.5", "linear"},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    const std::string name = "map-" + c.grid + "-" + c.radius + "-" + c.init + ".net";
    std::vector<std::string> args = {"--quiet", "--epochs", "3", "--grid", c.grid,
                                     "--init", c.init,     "--seed",   "4"};
    if (c.radius != "default") {
      args.push_back("--radius");
      args.push_back(c.radius);
    }
    args.push_back(items);
    args.push_back(dir.File(name));
    const auto run = RunTool("Maptrain", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.File(name)),
              ReadFile(testsupport::SourcePath("tests/fixtures/training/" + name)))
        << name;
  }
}

// A radius so small that its square underflows trains the map as radius 0
// does (each cell the mean of its own items), instead of leaving it as it
// started.
TEST(MaptrainTest, RadiiTooSmallToSquareTrainLikeRadiusZero) {
  TempDir dir;
  const std::string items = dir.Write("items.dat", ClusterFile(100));
  std::string reference;
  std::string reference_err;
  for (const std::string radius : {"0", "1e-200", "1e-320", "4.9e-324"}) {
    const std::string out = dir.File("map.net");
    const auto run = RunTool("Maptrain", {"--grid", "5x4", "--epochs", "2", "--radius", radius,
                                          "--init", "random", items, out});
    ASSERT_EQ(run.status, 0) << run.err;
    if (reference.empty()) {
      reference = ReadFile(out);
      reference_err = run.err;
      continue;
    }
    EXPECT_EQ(ReadFile(out), reference) << radius;
    EXPECT_EQ(run.err, reference_err) << radius;
  }
}

// Work that does not fit in --memory (or in 64 MB, when --memory is less)
// is refused in one line before it starts; the earlier output stays.
TEST(MaptrainTest, WorkBeyondTheMemoryBudgetIsRefusedBeforeItStarts) {
  TempDir dir;
  const std::string out = dir.Write("out.net", "an earlier file\n");
  std::string row64;
  for (int j = 0; j < 64; ++j) row64 += std::to_string(j % 5) + " ";
  const std::string items64 = dir.Write("items64.dat", DataSet(2, 64, "0", row64 + "\n" + row64));
  const std::string items2 = dir.Write("items2.dat", DataSet(2, 2, "0", "1 2\n3 4"));
  std::string wide_row;
  for (int j = 0; j < 1100000; ++j) wide_row += j % 2 ? "1 " : "2 ";
  const std::string wide = dir.Write("wide.dat", DataSet(1, 1100000, "0", wide_row));
  struct TCase {
    std::vector<std::string> args;
    std::string err;  // after "Maptrain: "
  };
  const TCase cases[] = {
      {{"--grid", "1024x1024", "--threads", "2", items64},
       "a 1024x1024 grid over 64 inputs needs about 1649 MB, more than --memory allows (1024 MB)"},
      {{"--grid", "1024x1024", "--threads", "2", "--memory", "1600", items64},
       "a 1024x1024 grid over 64 inputs needs about 1649 MB, more than --memory allows (1600 MB)"},
      {{"--grid", "1048576", "--threads", "2", "--memory", "0", "--init", "random", items2},
       "a 1048576 grid over 2 inputs needs about 205 MB, more than --memory allows (64 MB)"},
      {{"--grid", "400000", "--threads", "2", "--memory", "0", items2},
       "a 400000 grid over 2 inputs needs about 79 MB, more than --memory allows (64 MB)"},
      {{"--memory", "0", wide},
       "finding the principal directions of 1100000 inputs needs about 84 MB, more than "
       "--memory allows (64 MB)"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(out);
    const auto run = RunTool("Maptrain", args);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, "Maptrain: " + c.err + "\n");
    EXPECT_EQ(ReadFile(out), "an earlier file\n") << c.err;
  }
  // Within the budget the same work goes ahead.
  const auto fits = RunTool("Maptrain", {"--grid", "400000", "--threads", "2", "--memory", "80",
                                         "--epochs", "1", "--quiet", items2, dir.File("big.net")});
  EXPECT_EQ(fits.status, 0) << fits.err;
}
