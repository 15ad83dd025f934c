// End-to-end tests: Maptrain on several data files, taken as one file of
// their rows in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Working/NeuralNets/KohonenTraining.h"
#include "support/TestSupport.h"

namespace {

using testsupport::LabelledDataSet;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteShards;

// Rows of three inputs in four clusters, with labels; decimal values whose
// sums round differently in different orders.
std::vector<std::string> Rows(int count) {
  // The seed is the same on every call, so Rows(n) yields the same rows each time it is called
  // with the same count.
  TSeededDraws draws(5);
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) {
    std::string row;
    for (int j = 0; j < 3; ++j) {
      // Column j starts at 7.3 when j equals i % 4 and at 0.1 otherwise, and a draw adds from 0 to
      // 100000/37000, about 2.7; for i = 5 only column 1 is raised, and for i % 4 == 3 no column
      // is.
      const double v = (i % 4 == j ? 7.3 : 0.1) + double(draws.Below(100001)) / 37000.0;
      row += std::to_string(v) + " ";
    }
    // Four labels, c0 to c3, follow the cluster index.
    rows.push_back(row + "[c" + std::to_string(i % 4) + " ]\n");
  }
  return rows;
}

TEST(MaptrainShardsTest, SeveralFilesTrainAsTheirConcatenation) {
  TempDir dir;
  const std::vector<std::string> rows = Rows(301);
  // The reference file holds all 301 rows as one shard.
  const std::vector<std::string> whole = WriteShards(dir, "whole", rows, {301});
  // Each set lists row counts per shard, each summing to 301, including empty shards and one-row
  // shards at the start, middle and end.
  const std::vector<std::vector<int>> sets = {
      {150, 151}, {0, 1, 100, 0, 200, 0}, {1, 299, 1}, {300, 1}};
  // Each option mix must give the same map from shards as from the whole file; the randomly
  // initialised ways also change the grid.
  const std::vector<std::vector<std::string>> ways = {
      {"--threads", "1"},
      {"--threads", "2", "--memory", "0"},
      {"--threads", "3", "--init", "random", "--grid", "4x3"},
      {"--threads", "1", "--init", "random", "--grid", "4x3", "--memory", "0"}};
  for (const std::vector<std::string>& way : ways) {
    std::vector<std::string> args = way;
    args.insert(args.end(), {"--epochs", "3", whole[0], dir.File("whole.net")});
    // One reference run per way, against which every set of shards for that way is compared.
    const auto reference = RunTool("Maptrain", args);
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (std::size_t s = 0; s < sets.size(); ++s) {
      // Each set gets its own file prefix, so its shards never overwrite those of another set.
      const std::vector<std::string> shards =
          WriteShards(dir, "set" + std::to_string(s), rows, sets[s]);
      std::vector<std::string> shard_args = way;
      shard_args.insert(shard_args.end(), {"--epochs", "3"});
      shard_args.insert(shard_args.end(), shards.begin(), shards.end());
      shard_args.push_back(dir.File("shards.net"));
      const auto run = RunTool("Maptrain", shard_args);
      ASSERT_EQ(run.status, 0) << run.err;
      // What Maptrain writes to stderr must not depend on how the rows are split.
      EXPECT_EQ(run.err, reference.err) << s;
      // The maps are compared as whole files, byte for byte.
      EXPECT_TRUE(ReadFile(dir.File("shards.net")) == ReadFile(dir.File("whole.net")))
          << "set " << s << " " << way[1];
    }
  }
}

TEST(MaptrainShardsTest, ShardsThatCannotBeTakenTogetherAreRefused) {
  TempDir dir;
  const std::vector<std::string> rows = Rows(6);
  const std::string good = dir.Write("good.dat", LabelledDataSet(3, rows[0] + rows[1] + rows[2]));
  const std::string empty = dir.Write("empty.dat", LabelledDataSet(0, ""));
  // The last argument gives this file two inputs, against three in the good file.
  const std::string two_inputs = dir.Write("two.dat", LabelledDataSet(1, "1 2 [a ]\n", 2));
  const std::string no_labels =
      dir.Write("nolabels.dat",
                "[DataSet] [Rows = 1] [Inputs = 3] [ExpectedOutputs = 0]\n[Data]\n1 2 3\n"
                "[~Data]\n[~DataSet]\n");
  const std::string bad_row = dir.Write("bad.dat", LabelledDataSet(2, rows[3] + "1 2 x [a ]\n"));
  const std::string bad_end = dir.Write("badend.dat", "[DataSet] [Rows = 0] [Inputs = 3] "
                                                      "[ExpectedOutputs = Labels]\n[Data]\n");
  const std::string missing = dir.File("missing.dat");
  const std::string out = dir.Write("out.net", "an earlier file\n");
  struct Case {
    std::vector<std::string> files;
    std::string err;  // after "Maptrain: "
  };
  // Names of files that hold no items are joined with "and" for two, and with commas and then
  // "and" for three.
  const std::vector<Case> cases = {
      {{good, two_inputs},
       "data file " + two_inputs + ": its columns differ from those of " + good +
           " (Inputs 2, ExpectedOutputs Labels, GeneratedOutputs 0, Error 0 against Inputs 3, "
           "ExpectedOutputs Labels, GeneratedOutputs 0, Error 0)"},
      {{good, empty, no_labels},
       "data file " + no_labels + ": its columns differ from those of " + good +
           " (Inputs 3, ExpectedOutputs 0, GeneratedOutputs 0, Error 0 against Inputs 3, "
           "ExpectedOutputs Labels, GeneratedOutputs 0, Error 0)"},
      {{good, bad_row}, bad_row + ": line 4: number-expected"},
      {{good, missing}, missing + ": No such file or directory"},
      {{good, bad_end}, bad_end + ": line 2: Unexpected end of file"},
      {{empty, empty}, "data files " + empty + " and " + empty + " hold no items"},
      {{empty, empty, empty},
       "data files " + empty + ", " + empty + " and " + empty + " hold no items"},
  };
  for (const Case& c : cases) {
    // Both memory settings must refuse with the same message.
    for (const char* memory : {"1024", "0"}) {
      std::vector<std::string> args = {"--grid", "2x2", "--memory", memory};
      args.insert(args.end(), c.files.begin(), c.files.end());
      args.push_back(out);
      const auto run = RunTool("Maptrain", args);
      EXPECT_EQ(run.status, 1) << c.err;
      EXPECT_EQ(run.err, "Maptrain: " + c.err + "\n");
      // A refusal leaves the existing output file as it was.
      EXPECT_EQ(ReadFile(out), "an earlier file\n");
    }
  }
  // The output may be none of the data files.
  const auto run = RunTool("Maptrain", {"--grid", "2x2", good, empty, empty});
  // The last name is taken as the output, and since it is also an input the run is refused.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Maptrain: " + empty + ": is one of the inputs\n");
}

}  // namespace
