// End-to-end tests of Maptrain-mpi: mpirun with 1, 2, 3 and 5 ranks (more
// than the machine's cores: --oversubscribe) against Maptrain on the
// concatenated items, byte for byte, and failures on one rank.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Working/NeuralNets/KohonenTraining.h"
#include "support/TestSupport.h"

namespace {

using testsupport::LabelledDataSet;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteShards;

#ifdef MAPTAG_MPIEXEC
// mpirun -q --oversubscribe -np ranks Maptrain-mpi args...
RunResult RunRanks(int ranks, const std::vector<std::string>& args) {
  // As root, Open MPI runs only when told that this is meant.
  setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  // Under the sanitizers: Open MPI's own allocations are never freed (its
  // plug-ins are unloaded by then, so they cannot be told apart by
  // library); the job's are checked for leaks by the TrainRanks test.
  const char* asan = std::getenv("ASAN_OPTIONS");
  static const std::string no_leaks = std::string(asan ? asan : "") + ":detect_leaks=0";
  setenv("ASAN_OPTIONS", no_leaks.c_str(), 1);
  testsupport::RunOptions options;
  options.tool = MAPTAG_MPIEXEC;
  std::vector<std::string> line = {"-q", "--oversubscribe", "-np", std::to_string(ranks),
                                   std::string(MAPTAG_TOOL_DIR) + "/Maptrain-mpi"};
  line.insert(line.end(), args.begin(), args.end());
  return testsupport::RunMaptag(line, options);
}
#endif

// Rows of three inputs in four clusters; decimals whose sums round
// differently in different orders.
std::vector<std::string> Rows(int count) {
  TSeededDraws draws(8);
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) {
    std::string row;
    for (int j = 0; j < 3; ++j) {
      const double v = (i % 4 == j ? 6.1 : -0.3) + double(draws.Below(100001)) / 29000.0;
      row += std::to_string(v) + " ";
    }
    rows.push_back(row + "[c" + std::to_string(i % 4) + " ]\n");
  }
  return rows;
}

TEST(MaptrainMpiTest, EveryRankCountWritesTheFileMaptrainWrites) {
#ifndef MAPTAG_MPIEXEC
  GTEST_SKIP() << "built without MPI";
#else
  TempDir dir;
  const std::vector<std::string> rows = Rows(400);
  const std::vector<std::string> whole = WriteShards(dir, "whole", rows, {400});
  // One file; uneven shards with an empty one and one of one row.
  const std::vector<std::vector<std::string> > sets = {
      whole, WriteShards(dir, "shard", rows, {0, 1, 250, 0, 148, 1})};
  const std::vector<std::vector<std::string> > ways = {
      {"--grid", "6x5", "--epochs", "3", "--threads", "1"},
      {"--grid", "5x4x3", "--epochs", "2", "--threads", "2", "--memory", "0", "--init", "random",
       "--radius", "2:0.5"},
      {"--epochs", "2", "--threads", "1"}};  // the default grid from the items
  for (const std::vector<std::string>& way : ways) {
    std::vector<std::string> args = way;
    args.insert(args.end(), {whole[0], dir.File("one.net")});
    const RunResult one = RunTool("Maptrain", args);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string summary = "Maptrain-mpi" + one.err.substr(one.err.find(':'));
    for (std::size_t s = 0; s < sets.size(); ++s) {
      for (int ranks : {1, 2, 3, 5}) {
        if (s == 0 && ranks == 3) continue;  // the time goes to the shards
        std::vector<std::string> mpi_args = way;
        mpi_args.insert(mpi_args.end(), sets[s].begin(), sets[s].end());
        mpi_args.push_back(dir.File("ranks.net"));
        const RunResult run = RunRanks(ranks, mpi_args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, summary) << ranks << " ranks";
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(ReadFile(dir.File("ranks.net")) == ReadFile(dir.File("one.net")))
            << way[1] << ", set " << s << ", " << ranks << " ranks";
      }
    }
  }
#endif
}

// A failure on any rank ends every rank with the one message Maptrain
// gives, status 1, and the earlier output intact.
TEST(MaptrainMpiTest, AFailureOnOneRankEndsThemAllWithOneMessage) {
#ifndef MAPTAG_MPIEXEC
  GTEST_SKIP() << "built without MPI";
#else
  TempDir dir;
  const std::vector<std::string> rows = Rows(30);
  const std::vector<std::string> good = WriteShards(dir, "good", rows, {10, 10, 10});
  std::string text;
  for (int r = 0; r < 7; ++r) text += rows[r];
  // Read by the last rank only: a row cut short in the last shard.
  const std::string bad = dir.Write("bad.dat", LabelledDataSet(8, text + "1.5 2\n"));
  const std::string missing = dir.File("missing.dat");
  const std::string out = dir.Write("out.net", "an earlier file\n");
  const std::vector<std::vector<std::string> > cases = {
      {good[0], good[1], bad},
      {good[0], missing, good[2]},
      {good[0], good[1], good[2], dir.File("no-such-folder/out.net")},
  };
  // Streamed, the first rank meets every fault first (it reads all the
  // items for the start); held in memory, each rank meets those of its
  // own share as it loads it.
  for (const std::vector<std::string>& files : cases) {
    for (const char* memory : {"0", "1024"}) {
      std::vector<std::string> args = {"--grid", "3x3", "--epochs", "2", "--memory", memory};
      args.insert(args.end(), files.begin(), files.end());
      if (files.size() == 3) args.push_back(out);
      const RunResult one = RunTool("Maptrain", args);
      ASSERT_EQ(one.status, 1);
      for (int ranks : {2, 3}) {
        const RunResult run = RunRanks(ranks, args);
        EXPECT_EQ(run.status, 1) << one.err;
        EXPECT_EQ(run.err, "Maptrain-mpi" + one.err.substr(one.err.find(':')));
        EXPECT_EQ(ReadFile(out), "an earlier file\n");
      }
    }
  }
  // Refused by every rank alike before anything is read: said once.
  std::vector<std::string> args = {"--grid", "3x3", "--topology", "hexagonal", "--wrap"};
  args.insert(args.end(), good.begin(), good.end());
  args.push_back(out);
  const RunResult one = RunTool("Maptrain", args);
  ASSERT_EQ(one.err, "Maptrain: grid 3x3: a hexagonal grid wrapped across its rows needs an even "
                     "number of rows, not 3\n");
  const RunResult run = RunRanks(3, args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Maptrain-mpi" + one.err.substr(one.err.find(':')));
  EXPECT_EQ(ReadFile(out), "an earlier file\n");
#endif
}

// Labels split by bytes outside printable ASCII: Maptrain's warning, once,
// for the first of them, whichever rank reads it.
TEST(MaptrainMpiTest, ASplitLabelIsWarnedOfOnceAsMaptrainWarns) {
#ifndef MAPTAG_MPIEXEC
  GTEST_SKIP() << "built without MPI";
#else
  TempDir dir;
  std::vector<std::string> rows = Rows(40);
  rows[29].replace(rows[29].find("[c"), 2, "[caf\xc3\xa9 c");
  rows[35].replace(rows[35].find("[c"), 2, "[\xe2\x82\xac c");
  const std::vector<std::vector<std::string> > sets = {
      WriteShards(dir, "whole", rows, {40}), WriteShards(dir, "shard", rows, {12, 0, 20, 8})};
  for (const std::vector<std::string>& files : sets) {
    std::vector<std::string> args = {"--grid", "3x3", "--epochs", "2"};
    args.insert(args.end(), files.begin(), files.end());
    args.push_back(dir.File("out.net"));
    const RunResult one = RunTool("Maptrain", args);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_NE(one.err.find("split this label"), std::string::npos) << one.err;
    std::string expected;  // Maptrain's lines, said by Maptrain-mpi
    for (std::size_t at = 0; at < one.err.size();) {
      const std::size_t end = one.err.find('\n', at) + 1;
      const std::string line = one.err.substr(at, end - at);
      expected += "Maptrain-mpi" + line.substr(line.find(':'));
      at = end;
    }
    for (int ranks : {1, 2, 3}) {
      const RunResult run = RunRanks(ranks, args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, expected) << ranks << " ranks, " << files.size() << " files";
    }
  }
#endif
}

// Maptrain killed while it trains, resumed by Maptrain and by Maptrain-mpi
// on 2 and 3 ranks: the map of the uninterrupted run. Maptrain-mpi saves
// the checkpoints Maptrain saves.
TEST(MaptrainMpiTest, KilledAndResumedInEitherProgram) {
#ifndef MAPTAG_MPIEXEC
  GTEST_SKIP() << "built without MPI";
#else
  TempDir dir;
  const std::vector<std::string> rows = Rows(3000);
  const std::vector<std::string> shards = WriteShards(dir, "shard", rows, {1000, 0, 1999, 1});
  std::vector<std::string> args = {"--grid", "12x10", "--epochs", "60", "--threads", "1"};
  args.insert(args.end(), shards.begin(), shards.end());
  std::vector<std::string> whole_args = args;
  whole_args.insert(whole_args.end(),
                    {"--checkpoint", dir.File("whole.state"), dir.File("whole.net")});
  ASSERT_EQ(RunTool("Maptrain", whole_args).status, 0);
  const RunResult ranks_run = RunRanks(
      3, {"--grid", "12x10", "--epochs", "60", "--threads", "1", "--checkpoint",
          dir.File("ranks.state"), shards[0], shards[1], shards[2], shards[3], dir.File("r.net")});
  ASSERT_EQ(ranks_run.status, 0) << ranks_run.err;
  EXPECT_TRUE(ReadFile(dir.File("ranks.state")) == ReadFile(dir.File("whole.state")));

  // Killed as soon as its first checkpoint is there (at whatever epoch
  // that is).
  const std::string state = dir.File("state");
  std::vector<std::string> killed_args = args;
  killed_args.insert(killed_args.end(), {"--checkpoint", state, dir.File("killed.net")});
  testsupport::RunOptions options;
  options.tool = "Maptrain";
  testsupport::MaptagProcess process(killed_args, options);
  while (!testsupport::FileExists(state) && process.Running()) usleep(2000);
  kill(process.pid(), SIGKILL);
  process.Finish();
  ASSERT_TRUE(testsupport::FileExists(state));
  const std::string saved = ReadFile(state);
  std::vector<std::string> resume_args = args;
  resume_args.insert(resume_args.end(),
                     {"--resume", dir.File("copy.state"), dir.File("resumed.net")});
  dir.Write("copy.state", saved);
  const RunResult plain = RunTool("Maptrain", resume_args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(ReadFile(dir.File("resumed.net")) == ReadFile(dir.File("whole.net")));
  for (int ranks : {2, 3}) {
    dir.Write("copy.state", saved);
    const RunResult run = RunRanks(ranks, resume_args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir.File("resumed.net")) == ReadFile(dir.File("whole.net"))) << ranks;
  }
#endif
}

}  // namespace
