// The training job on real files, where a whole-tool run cannot reach: a
// data file that changes between the passes that read it again, and the
// progress lines a terminal shows.
#include "Working/MapJobs/TrainMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "Working/MapJobs/JobStatus.h"
#include "Working/NeuralNets/KohonenTraining.h"
#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::TempDir;

// A stream buffer that runs an action when the first character reaches it.
// The job writes its first progress line after the first epoch, so the
// action falls between that epoch's pass over the items and the next one.
class TActionOnFirstWrite : public std::streambuf {
 public:
  explicit TActionOnFirstWrite(std::function<void()> action) : action_(std::move(action)) {}

 protected:
  int overflow(int c) override {
    Fire();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    Fire();
    return n;
  }

 private:
  void Fire() {
    if (!action_) return;
    const std::function<void()> action = std::move(action_);
    action_ = nullptr;
    action();
  }
  std::function<void()> action_;
};

std::string Items(int rows, int inputs, const std::string& data) {
  return "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " + std::to_string(inputs) +
         "] [ExpectedOutputs = 0]\n[Data]\n" + data + "[~Data]\n[~DataSet]\n";
}

const std::string kRows = "0 0\n1 3\n9 8\n7 7\n2 1\n";

TEST(TrainMapFile, ADataFileThatChangesBetweenPassesIsReported) {
  const struct {
    const char* what;
    std::string after;  // the file from the second epoch on; "" removes it
  } cases[] = {
      {"a value turned into a word", Items(5, 2, "0 0\n1 x\n9 8\n7 7\n2 1\n")},
      {"a row fewer", Items(5, 2, "0 0\n1 3\n9 8\n7 7\n")},
      {"a row more", Items(5, 2, kRows + "4 4\n")},
      {"another row count", Items(6, 2, kRows + "4 4\n")},
      {"another column count", Items(5, 1, "0\n1\n9\n7\n2\n")},
      {"the file removed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data = dir.Write("items.dat", Items(5, 2, kRows));
    const std::string map = dir.File("map.net");
    TActionOnFirstWrite change([&] {
      if (c.after.empty()) {
        std::remove(data.c_str());
      } else {
        dir.Write("items.dat", c.after);
      }
    });
    std::ostream progress(&change);
    TTrainMapSettings settings;
    settings.grid = {2, 2};
    settings.epochs = 3;
    settings.memory_bytes = 0;  // read again on every pass
    TTrainMapResult result;
    const TJobStatus status = TrainMapFile(data, map, settings, &progress, &result);
    EXPECT_EQ(status.code(), TJobCode::kCannotRead) << status.ToString();
    EXPECT_EQ(status.file(), data);
    EXPECT_EQ(status.message(), "data file " + data + " changed while it was being read");
    EXPECT_FALSE(FileExists(map));
  }
}

TEST(TrainMapFile, ItemsHeldInMemoryAreReadOnce) {
  // The same change as above, with the items held in memory: the run ends
  // as it would have without it.
  TempDir dir;
  const std::string data = dir.Write("items.dat", Items(5, 2, kRows));
  const std::string map = dir.File("map.net");
  TActionOnFirstWrite change([&] { dir.Write("items.dat", "not a data file any more"); });
  std::ostream progress(&change);
  TTrainMapSettings settings;
  settings.grid = {2, 2};
  settings.epochs = 3;
  TTrainMapResult result;
  const TJobStatus status = TrainMapFile(data, map, settings, &progress, &result);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_TRUE(result.in_memory);
  EXPECT_EQ(result.items, 5);
  EXPECT_TRUE(FileExists(map));
}

// What a terminal shows: one line per epoch, each overwriting the one
// before, the radius going from half the largest side (by default) to 1.
TEST(TrainMapFile, ProgressLinesOverwriteEachOther) {
  TempDir dir;
  const std::string data = dir.Write("items.dat", Items(5, 2, kRows));
  std::ostringstream progress;
  TTrainMapSettings settings;
  settings.grid = {3, 5};
  settings.epochs = 3;
  TTrainMapResult result;
  const TJobStatus status = TrainMapFile(data, dir.File("map.net"), settings, &progress, &result);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(result.grid, (std::vector<int>{3, 5}));
  const std::string number = "[0-9.e+-]+";
  std::string lines;
  for (const char* epoch_radius : {"1/3, radius 2.5", "2/3, radius 1.75", "3/3, radius 1"}) {
    lines += "\rMaptrain: 3x5 grid, epoch " + std::string(epoch_radius) + ", quantization error " +
             number + ", " + number + " s elapsed, " + number + " s left\x1b\\[K";
  }
  EXPECT_TRUE(std::regex_match(progress.str(), std::regex(lines + "\n"))) << progress.str();
}

// Every refusal comes back as a status that says what kind of fault it is,
// which file is at fault and, for malformed text, on which line; nothing is
// written.
TEST(TrainMapFile, RefusalsSayWhatWhichFileAndWhere) {
  TempDir dir;
  const std::string missing = dir.File("missing.dat");
  const std::string header = dir.Write("header.dat", "[DataSet] [Rows = 2]\n[Inputs = 2] [Bogus]\n");
  const std::string word = dir.Write("word.dat", Items(5, 2, "0 0\n1 3\n\n9 x\n7 7\n2 1\n"));
  const std::string empty = dir.Write("empty.dat", Items(0, 2, ""));
  const std::string huge = dir.Write("huge.dat", Items(2, 2, "0 0\n1e300 1\n"));
  const std::string good = dir.Write("good.dat", Items(5, 2, kRows));
  const struct {
    std::string data, map;
    std::vector<int> grid;
    TJobCode code;
    std::string file;
    long long line;
    std::string message;
  } cases[] = {
      {missing, dir.File("a.net"), {2, 2}, TJobCode::kCannotRead, missing, 0,
       missing + ": No such file or directory"},
      {header, dir.File("a.net"), {2, 2}, TJobCode::kMalformed, header, 2,
       header + ": line 2: [DATA] expected"},
      {word, dir.File("a.net"), {2, 2}, TJobCode::kMalformed, word, 6,
       word + ": line 6: number-expected"},
      {empty, dir.File("a.net"), {2, 2}, TJobCode::kBadData, empty, 0,
       "data file " + empty + " holds no items"},
      {huge, dir.File("a.net"), {2, 2}, TJobCode::kBadData, huge, 0,
       "data file " + huge + ": item 2 holds a value that is not finite or beyond "},
      {good, dir.File("a.net"), {4096, 4096}, TJobCode::kTooLarge, "", 0,
       "a 4096x4096 grid over 2 inputs needs about "},
      {good, dir.File("no/such/dir/a.net"), {2, 2}, TJobCode::kCannotWrite,
       dir.File("no/such/dir/a.net"), 0, dir.File("no/such/dir/a.net") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TTrainMapSettings settings;
    settings.grid = c.grid;
    settings.epochs = 1;
    settings.memory_bytes = 0;
    TTrainMapResult result;
    const TJobStatus status = TrainMapFile(c.data, c.map, settings, nullptr, &result);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.code(), c.code) << status.ToString();
    EXPECT_EQ(status.file(), c.file);
    EXPECT_EQ(status.line(), c.line);
    EXPECT_EQ(status.message().substr(0, c.message.size()), c.message);
    EXPECT_FALSE(FileExists(c.map));
  }
}

// A progress stream that stops the run (by throwing) as the line of the
// given epoch begins: after that epoch's checkpoint was saved, as a kill
// would.
struct TStopped {};
class TStopAtEpoch : public std::streambuf {
 public:
  explicit TStopAtEpoch(int epoch) : epoch_(epoch) {}

 protected:
  int overflow(int c) override {
    if (c == '\r' && ++lines_ == epoch_) throw TStopped();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(s[i]);
    return n;
  }

 private:
  int epoch_;
  int lines_ = 0;
};

std::string ManyRows(int count, int changed = -1) {
  std::string rows;
  TSeededDraws draws(21);
  for (int i = 0; i < count; ++i) {
    const double a = double(draws.Below(100000)) / 3000.0 + (i % 3) * 9;
    const double b = double(draws.Below(100000)) / 7000.0;
    rows += std::to_string(a) + " " + std::to_string(i == changed ? b + 1 : b) + "\n";
  }
  return Items(count, 2, rows);
}

TEST(TrainMapFile, AStoppedRunResumedWritesTheMapOfAWholeRun) {
  TempDir dir;
  const std::string data = dir.Write("items.dat", ManyRows(200));
  const std::string checkpoint = dir.File("state.txt");
  TTrainMapSettings settings;
  settings.grid = {4, 3};
  settings.epochs = 5;
  TTrainMapResult result;
  ASSERT_TRUE(TrainMapFile(data, dir.File("whole.net"), settings, nullptr, &result).ok());
  const std::string whole = testsupport::ReadFile(dir.File("whole.net"));
  for (int epoch : {1, 2, 4, 5}) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(epoch);
      std::remove(checkpoint.c_str());
      TStopAtEpoch stop(epoch);
      std::ostream progress(&stop);
      progress.exceptions(std::ios::badbit);
      TTrainMapSettings first = settings;
      first.checkpoint = checkpoint;
      EXPECT_THROW(TrainMapFile(data, dir.File("map.net"), first, &progress, &result), TStopped);
      EXPECT_FALSE(FileExists(dir.File("map.net")));
      // Resumed with other threads and memory, still saving checkpoints.
      TTrainMapSettings again = first;
      again.resume = checkpoint;
      again.threads = 3;
      if (streamed) again.memory_bytes = 0;
      EXPECT_TRUE(TrainMapFile(data, dir.File("map.net"), again, nullptr, &result).ok());
      EXPECT_TRUE(testsupport::ReadFile(dir.File("map.net")) == whole);
      std::remove(dir.File("map.net").c_str());
    }
  }
  // Resumes that are refused: other options, other data, no checkpoint.
  const std::string other_value = dir.Write("other.dat", ManyRows(200, 17));
  const std::string fewer = dir.Write("fewer.dat", ManyRows(199));
  const std::string garbage = dir.Write("garbage.txt", "Maptrain checkpoint 1\noptions x\n");
  const std::string options =
      checkpoint + ": was saved by a run with other options (grid 4x3 epochs 5 radius default "
                   "init linear)";
  struct Case {
    std::string data, state;
    int epochs;
    std::vector<int> grid;
    TMapInit init;
    std::string err;
  };
  const std::vector<Case> cases = {
      {data, checkpoint, 6, {4, 3}, TMapInit::kLinear, options},
      {data, checkpoint, 5, {3, 4}, TMapInit::kLinear, options},
      {data, checkpoint, 5, {4, 3}, TMapInit::kRandom, options},
      {other_value, checkpoint, 5, {4, 3}, TMapInit::kLinear,
       checkpoint + ": was saved by a run on other data"},
      {fewer, checkpoint, 5, {4, 3}, TMapInit::kLinear,
       checkpoint + ": was saved by a run on other data"},
      {data, garbage, 5, {4, 3}, TMapInit::kLinear, garbage + ": not a checkpoint of Maptrain"},
      {data, dir.File("none.txt"), 5, {4, 3}, TMapInit::kLinear,
       dir.File("none.txt") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    TTrainMapSettings again = settings;
    again.epochs = c.epochs;
    again.grid = c.grid;
    again.init = c.init;
    again.resume = c.state;
    const TJobStatus status = TrainMapFile(c.data, dir.File("map.net"), again, nullptr, &result);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), c.err);
    EXPECT_FALSE(FileExists(dir.File("map.net")));
  }
}

}  // namespace
