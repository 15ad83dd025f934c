// The training job over a group of ranks, the ranks being threads of this
// process (the MPI program's ranks are processes; the job cannot tell):
// the map equals the one-process map for every number of ranks, and a
// failure on one rank ends them all, reported by the lowest that failed.
#include "Working/MapJobs/TrainRanks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/TrainFailure.h"
#include "Working/MapJobs/TrainItems.h"
#include "Working/MapJobs/TrainMap.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// What the threads share: one slot per rank for the collective calls, and
// a queue of messages for each pair of ranks.
struct TThreadGroup {
  explicit TThreadGroup(int ranks)
      : ranks(ranks),
        barrier(ranks),
        slots(ranks),
        mail(static_cast<std::size_t>(ranks) * ranks) {}
  int ranks;
  std::barrier<> barrier;
  std::vector<std::vector<double>> slots;
  std::mutex mail_lock;
  std::condition_variable mail_came;
  std::vector<std::deque<std::vector<double>>> mail;  // [from * ranks + to]
};

class TThreadRank : public TRankGroup {
 public:
  TThreadRank(TThreadGroup& group, int rank) : group_(group), rank_(rank) {}
  int calls = 0;  // collective calls made
  int Rank() const override { return rank_; }
  int Ranks() const override { return group_.ranks; }
  void SumAll(std::int64_t* values, std::size_t count) override {
    ++calls;
    Combine(values, count, [](std::int64_t a, std::int64_t b) { return a + b; });
  }
  void MinAll(std::int64_t* values, std::size_t count) override {
    ++calls;
    Combine(values, count, [](std::int64_t a, std::int64_t b) { return std::min(a, b); });
  }
  void Broadcast(double* values, std::size_t count) override {
    ++calls;
    if (rank_ == 0) group_.slots[0].assign(values, values + count);
    group_.barrier.arrive_and_wait();
    if (rank_ != 0) std::copy(group_.slots[0].begin(), group_.slots[0].end(), values);
    group_.barrier.arrive_and_wait();
  }
  void Send(int to, const double* values, std::size_t count) override {
    std::lock_guard<std::mutex> lock(group_.mail_lock);
    group_.mail[static_cast<std::size_t>(rank_) * group_.ranks + to].emplace_back(values,
                                                                                 values + count);
    group_.mail_came.notify_all();
  }
  void Receive(int from, double* values, std::size_t count) override {
    std::unique_lock<std::mutex> lock(group_.mail_lock);
    auto& queue = group_.mail[static_cast<std::size_t>(from) * group_.ranks + rank_];
    group_.mail_came.wait(lock, [&] { return !queue.empty(); });
    ASSERT_EQ(queue.front().size(), count);
    std::copy(queue.front().begin(), queue.front().end(), values);
    queue.pop_front();
  }

 private:
  template <class Op>
  void Combine(std::int64_t* values, std::size_t count, Op op) {
    // Each rank's values, as the bits of doubles, in its slot.
    std::vector<double>& mine = group_.slots[rank_];
    mine.resize(count);
    std::memcpy(mine.data(), values, count * sizeof(std::int64_t));
    group_.barrier.arrive_and_wait();
    for (int r = 0; r < group_.ranks; ++r) {
      if (r == rank_) continue;
      for (std::size_t i = 0; i < count; ++i) {
        std::int64_t other;
        std::memcpy(&other, &group_.slots[r][i], sizeof other);
        values[i] = op(values[i], other);
      }
    }
    group_.barrier.arrive_and_wait();
  }
  TThreadGroup& group_;
  int rank_;
};

struct TRankOutcome {
  std::string failure;  // the message of a failed status
  bool stopped = false;  // TOtherRankFailed
  TMapQuality quality;
};

std::vector<TRankOutcome> TrainOnRanks(int ranks, const std::vector<std::string>& files,
                                       const std::string& out, const TTrainMapSettings& settings) {
  TThreadGroup group(ranks);
  std::vector<TRankOutcome> outcomes(ranks);
  std::vector<std::thread> threads;
  for (int r = 0; r < ranks; ++r) {
    threads.emplace_back([&, r] {
      TThreadRank rank(group, r);
      try {
        TTrainMapResult result;
        const TJobStatus status = TrainMapFile(files, out, settings, nullptr, &result, &rank);
        outcomes[r].quality = result.quality;
        outcomes[r].failure = status.message();
      } catch (const TOtherRankFailed&) {
        outcomes[r].stopped = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return outcomes;
}

std::string Shard(const std::vector<std::string>& rows) {
  std::string text = "[DataSet] [Rows = " + std::to_string(rows.size()) +
                     "] [Inputs = 2] [ExpectedOutputs = 0]\n[Data]\n";
  for (const std::string& row : rows) text += row + "\n";
  return text + "[~Data]\n[~DataSet]\n";
}

TEST(TrainRanksTest, EveryNumberOfRanksTrainsTheOneProcessMap) {
  TempDir dir;
  std::vector<std::string> rows;
  TSeededDraws draws(3);
  for (int i = 0; i < 90; ++i) {
    rows.push_back(std::to_string(double(draws.Below(100000)) / 7000.0 + (i % 3) * 5) + " " +
                   std::to_string(double(draws.Below(100000)) / 9000.0));
  }
  const std::vector<std::string> files = {
      dir.Write("a.dat", Shard({rows.begin(), rows.begin() + 40})), dir.Write("b.dat", Shard({})),
      dir.Write("c.dat", Shard({rows.begin() + 40, rows.begin() + 41})),
      dir.Write("d.dat", Shard({rows.begin() + 41, rows.end()}))};
  for (TMapInit init : {TMapInit::kLinear, TMapInit::kRandom}) {
    for (long long memory : {1024LL << 20, 0LL}) {
      TTrainMapSettings settings;
      settings.grid = {4, 3};
      settings.epochs = 3;
      settings.init = init;
      settings.memory_bytes = memory;
      settings.threads = 2;
      TTrainMapResult one;
      ASSERT_TRUE(TrainMapFile(files, dir.File("one.net"), settings, nullptr, &one).ok());
      for (int ranks : {1, 2, 3, 7}) {
        const std::vector<TRankOutcome> outcomes =
            TrainOnRanks(ranks, files, dir.File("ranks.net"), settings);
        for (const TRankOutcome& outcome : outcomes) {
          EXPECT_EQ(outcome.failure, "");
          EXPECT_FALSE(outcome.stopped);
          EXPECT_EQ(outcome.quality.quantization_error, one.quality.quantization_error);
          EXPECT_EQ(outcome.quality.topographic_error, one.quality.topographic_error);
        }
        EXPECT_TRUE(ReadFile(dir.File("ranks.net")) == ReadFile(dir.File("one.net")))
            << ranks << " ranks, memory " << memory;
      }
    }
  }
}

// The start of a map over ranks that all hold their shares in memory comes
// from items the other ranks send to the first: wide items (the principal
// directions then take several passes over them), shares that go in
// several pieces, and an empty shard between two others.
TEST(TrainRanksTest, TheStartFromItemsSentByTheOtherRanksIsTheOneProcessStart) {
  TempDir dir;
  constexpr int kInputs = 80;
  TSeededDraws draws(11);
  const auto shard = [&](int rows) {
    std::string text = "[DataSet] [Rows = " + std::to_string(rows) + "] [Inputs = " +
                       std::to_string(kInputs) + "] [ExpectedOutputs = 0]\n[Data]\n";
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < kInputs; ++j) {
        const double value = double(draws.Below(100000)) / (1000.0 + 37 * j) + (i % 4) * (j % 3);
        text += std::to_string(value) + (j + 1 < kInputs ? " " : "\n");
      }
    }
    return text + "[~Data]\n[~DataSet]\n";
  };
  const std::vector<std::string> files = {dir.Write("a.dat", shard(700)),
                                          dir.Write("b.dat", shard(0)),
                                          dir.Write("c.dat", shard(500))};
  for (TMapInit init : {TMapInit::kLinear, TMapInit::kRandom}) {
    TTrainMapSettings settings;
    settings.grid = {3, 3};
    settings.epochs = 2;
    settings.init = init;
    TTrainMapResult one;
    ASSERT_TRUE(TrainMapFile(files, dir.File("one.net"), settings, nullptr, &one).ok());
    for (int ranks : {2, 3, 5}) {
      const std::vector<TRankOutcome> outcomes =
          TrainOnRanks(ranks, files, dir.File("ranks.net"), settings);
      for (const TRankOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.failure, "");
        EXPECT_FALSE(outcome.stopped);
      }
      EXPECT_TRUE(ReadFile(dir.File("ranks.net")) == ReadFile(dir.File("one.net")))
          << ranks << " ranks, init " << static_cast<int>(init);
    }
  }
}

TEST(TrainRanksTest, TheLowestRankThatFailedReportsAndTheOthersStop) {
  TempDir dir;
  const std::string good = dir.Write("good.dat", Shard({"1 2", "3 4", "5 6", "7 8"}));
  // A value too large in the second row of the last shard: held in memory,
  // only the last rank reads it.
  const std::string bad = dir.Write("bad.dat", Shard({"1 2", "3 1e300"}));
  const std::string out = dir.Write("out.net", "an earlier file\n");
  TTrainMapSettings settings;
  settings.grid = {2, 2};
  settings.init = TMapInit::kRandom;
  const std::vector<TRankOutcome> outcomes = TrainOnRanks(3, {good, bad}, out, settings);
  EXPECT_EQ(outcomes[2].failure, "data file " + bad +
                                     ": item 2 holds a value that is not finite or beyond "
                                     "8.83883e+12");
  for (int r : {0, 1}) {
    EXPECT_EQ(outcomes[r].failure, "");
    EXPECT_TRUE(outcomes[r].stopped);
  }
  EXPECT_EQ(ReadFile(out), "an earlier file\n");
}

// One data file whose rows are "x y", two inputs: uneven lengths, written
// as the layout function puts them (line ends, comments and all).
std::string OneFile(int rows, const std::function<std::string(int, const std::string&)>& layout) {
  std::string text = "[DataSet] [Rows = " + std::to_string(rows) +
                     "] [Inputs = 2] [ExpectedOutputs = 0]\n[Data]\n";
  for (int i = 0; i < rows; ++i) {
    const std::string row = std::to_string(i) + (i % 4 == 0 ? ".000125" : "") + " " +
                            std::to_string(i % 7 * 3) + (i % 5 == 0 ? ".5e-1" : "");
    text += layout(i, row);
  }
  return text + "[~Data]\n[~DataSet]\n";
}

// Every rank's part of file by bytes (LoadPartByBytes), all of them
// together, or none when the parts were refused (a refusal must be the
// same on every rank).
std::optional<std::vector<double>> PartsByBytes(const std::string& file, int ranks) {
  TThreadGroup group(ranks);
  std::vector<std::optional<std::vector<double>>> parts(ranks);
  std::vector<std::thread> threads;
  for (int r = 0; r < ranks; ++r) {
    threads.emplace_back([&, r] {
      TThreadRank rank(group, r);
      char scratch[kScratchSize];
      TItemsFromFiles items({file}, scratch);
      items.Open();
      std::unique_ptr<TItemsLoaded> loaded = LoadPartByBytes(rank, items);
      if (!loaded) return;
      parts[r].emplace();
      TTrainingItems& part = loaded->Items();
      part.Rewind();
      int got = 0;
      while (const double* block = part.Next(&got)) parts[r]->insert(parts[r]->end(), block, block + 2 * got);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> all;
  for (int r = 0; r < ranks; ++r) {
    EXPECT_EQ(parts[r].has_value(), parts[0].has_value()) << "rank " << r;
    if (!parts[r]) return std::nullopt;
    all.insert(all.end(), parts[r]->begin(), parts[r]->end());
  }
  return all;
}

TEST(TrainRanksTest, OneFileIsCutByBytesWhereTheCutsFallBetweenRows) {
  TempDir dir;
  const auto one_per_line = [](int, const std::string& row) { return row + "\n"; };
  // Rows of uneven length, several to a line and split over lines.
  const auto uneven = [](int i, const std::string& row) {
    if (i % 3 == 0) return row + " ";
    if (i % 3 == 1) return row.substr(0, row.find(' ')) + "\n\n" + row.substr(row.find(' ')) + "\n";
    return row + ",\n";
  };
  // A comment that runs over most of the file, across every cut, with
  // numbers, nested comments and line ends inside.
  const auto long_comment = [](int i, const std::string& row) {
    if (i != 2) return row + "\n";
    std::string text = row + " /* 1 2\n3 4 /* 5\n6 */ 7\n";
    for (int k = 0; k < 200; ++k) text += "8 9 / 10 * 1\n1 1\n";
    return text + "*/\n";
  };
  // Comments between rows, here and there, that hold line ends.
  const auto short_comments = [](int i, const std::string& row) {
    return i % 6 == 5 ? "/* a\n/* 3 */ 4\n */" + row + "\n" : row + " /* " + row + " */\n";
  };
  // A comment of a few lines across the middle of the file.
  const auto middle_comment = [](int i, const std::string& row) {
    std::string comment = "/* 1\n2 /* 3 */\n4\n";
    for (int k = 0; k < 5; ++k) comment += "5 6 7 8 9\n";
    return i == 30 ? comment + "*/ " + row + "\n" : row + "\n";
  };
  struct Case {
    const char* name;
    std::function<std::string(int, const std::string&)> layout;
    bool any;  // whichever numbers of ranks
    std::vector<int> proved;  // otherwise the numbers of ranks (2 to 5) cut by bytes
  };
  // The long comment holds every cut: nothing can be proved; the middle
  // one holds the middle cut of 2 and 4 ranks.
  const Case cases[] = {{"one row a line", one_per_line, false, {2, 3, 4, 5}},
                        {"uneven rows", uneven, true, {}},
                        {"a long comment", long_comment, false, {}},
                        {"a comment across the middle", middle_comment, false, {3, 5}},
                        {"short comments", short_comments, true, {}}};
  for (const Case& c : cases) {
    const std::string file = dir.Write("one.dat", OneFile(60, c.layout));
    const auto whole = PartsByBytes(file, 1);
    ASSERT_TRUE(whole.has_value()) << c.name;
    ASSERT_EQ(whole->size(), 120u) << c.name;
    std::vector<int> proved;
    for (int ranks = 2; ranks <= 5; ++ranks) {
      const auto parts = PartsByBytes(file, ranks);
      if (parts) {
        proved.push_back(ranks);
        EXPECT_EQ(*parts, *whole) << c.name << ", " << ranks << " ranks";
      }
    }
    if (!c.any) {
      EXPECT_EQ(proved, c.proved) << c.name;
    }
  }
  // The map is the one-process map whichever way the parts were read (the
  // start from the first rank's part and the rest of the file).
  for (const Case& c : cases) {
    const std::string file = dir.Write("train.dat", OneFile(60, c.layout));
    for (TMapInit init : {TMapInit::kLinear, TMapInit::kRandom}) {
      TTrainMapSettings settings;
      settings.grid = {3, 2};
      settings.epochs = 2;
      settings.init = init;
      TTrainMapResult one;
      ASSERT_TRUE(TrainMapFile({file}, dir.File("one.net"), settings, nullptr, &one).ok());
      for (int ranks = 1; ranks <= 5; ++ranks) {
        for (const TRankOutcome& outcome :
             TrainOnRanks(ranks, {file}, dir.File("ranks.net"), settings)) {
          EXPECT_EQ(outcome.failure, "");
        }
        EXPECT_TRUE(ReadFile(dir.File("ranks.net")) == ReadFile(dir.File("one.net")))
            << c.name << ", " << ranks << " ranks";
      }
    }
  }
}

TEST(TrainRanksTest, AFaultInOneFileCutByBytesIsReportedAsByOneProcess) {
  TempDir dir;
  // A word where a number belongs late in the file, a row short at the
  // end, rows beyond the header's count: each reported as Maptrain reports
  // it, by the lowest rank that reads it the usual way.
  const std::string word = dir.Write("word.dat", OneFile(40, [](int i, const std::string& row) {
    return i == 33 ? std::string("1 x\n") : row + "\n";
  }));
  std::string short_text = OneFile(40, [](int, const std::string& row) { return row + "\n"; });
  short_text.replace(short_text.find("[Rows = 40]"), 11, "[Rows = 41]");
  const std::string short_rows = dir.Write("short.dat", short_text);
  std::string long_text = short_text;
  long_text.replace(long_text.find("[Rows = 41]"), 11, "[Rows = 39]");
  const std::string long_rows = dir.Write("long.dat", long_text);
  TTrainMapSettings settings;
  settings.grid = {2, 2};
  for (const std::string& file : {word, short_rows, long_rows}) {
    TTrainMapResult one;
    const TJobStatus expected = TrainMapFile({file}, dir.File("one.net"), settings, nullptr, &one);
    ASSERT_FALSE(expected.ok()) << file;
    for (int ranks = 2; ranks <= 5; ++ranks) {
      const std::vector<TRankOutcome> outcomes =
          TrainOnRanks(ranks, {file}, dir.File("ranks.net"), settings);
      int reported = 0;
      for (const TRankOutcome& outcome : outcomes) {
        if (outcome.stopped) continue;
        ++reported;
        EXPECT_EQ(outcome.failure, expected.message()) << file << ", " << ranks << " ranks";
      }
      EXPECT_EQ(reported, 1) << file << ", " << ranks << " ranks";
    }
  }
}

// What SumTogether gave one rank, call after call.
struct TSumsSeen {
  std::vector<double> cell0;
  std::vector<double> cell1;
  std::vector<long long> items;
  std::vector<int> calls;  // collective calls each took
};

TEST(TrainRanksTest, SumTogetherAddsExactlyInOneReductionWhileNoWindowWidens) {
  constexpr int kRanks = 3;
  TThreadGroup group(kRanks);
  std::vector<TSumsSeen> seen(kRanks);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRanks; ++r) {
    threads.emplace_back([&, r] {
      TThreadRank rank(group, r);
      TWinnerSums sums(2, 1);
      // Call k adds these: cell 0 gets 1 from every rank; from the second
      // call on, rank 2 adds 2^-200 to cell 1 and, in the third, 2^-300,
      // which only its window holds until the ranks agree again; rank 0
      // adds 2^-199 to cell 1 in the third.
      for (int call = 0; call < 5; ++call) {
        sums.Clear();
        const int before = rank.calls;
        SumTogether(rank, [&] {
          const double one = 1.0;
          sums.sums.Add(0, one);
          ++sums.counts[0];
          ++sums.items;
          if (r == 2 && call >= 1) sums.sums.Add(1, std::ldexp(1.0, -200));
          if (r == 2 && call == 2) sums.sums.Add(1, std::ldexp(1.0, -240));
          if (r == 0 && call == 2) sums.sums.Add(1, std::ldexp(1.0, -199));
        }, sums);
        seen[r].calls.push_back(rank.calls - before);
        seen[r].cell0.push_back(sums.sums.Rounded(0));
        seen[r].cell1.push_back(sums.sums.Rounded(1));
        seen[r].items.push_back(sums.items);
        EXPECT_EQ(sums.counts[0], kRanks);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int r = 0; r < kRanks; ++r) {
    EXPECT_EQ(seen[r].cell0, std::vector<double>(5, 3.0));
    EXPECT_EQ(seen[r].items, std::vector<long long>(5, kRanks));
    const double third = std::ldexp(3.0, -200) + std::ldexp(1.0, -240);  // exact in a double
    EXPECT_EQ(seen[r].cell1, (std::vector<double>{0, std::ldexp(1.0, -200), third,
                                                  std::ldexp(1.0, -200), std::ldexp(1.0, -200)}));
    // New windows and widened ones take the outcome, the windows and the
    // digits; agreed ones one reduction.
    EXPECT_EQ(seen[r].calls, (std::vector<int>{3, 3, 3, 1, 1})) << "rank " << r;
  }
}

TEST(TrainRanksTest, SumTogetherAgreesOnAFailure) {
  constexpr int kRanks = 3;
  TThreadGroup group(kRanks);
  std::vector<std::string> outcome(kRanks);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRanks; ++r) {
    threads.emplace_back([&, r] {
      TThreadRank rank(group, r);
      TMapQualitySums sums;
      try {
        SumTogether(rank, [&] {
          // Rank 2 widens its window, ranks 1 and 2 fail.
          sums.distance.Add(0, r == 2 ? 1e-100 : 1.0);
          if (r >= 1) {
            throw TTrainMapError(TJobCode::kBadData, "f", "rank " + std::to_string(r));
          }
        }, sums);
        outcome[r] = "done";
      } catch (const TTrainMapError& e) {
        outcome[r] = e.what();
      } catch (const TOtherRankFailed&) {
        outcome[r] = "stopped";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(outcome, (std::vector<std::string>{"stopped", "rank 1", "stopped"}));
}

}  // namespace
