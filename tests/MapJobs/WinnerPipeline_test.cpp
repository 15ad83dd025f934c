/*
 * Tests RunWinnerPipeline on a five-cell, one-input map for several thread counts. Batches reach
 * in_order once each, in file order, with the right winners and labels. The call returns -1 when
 * every item finds a winner; otherwise it returns the row of the first item without one, and only
 * the whole batches before that row are handed on. A malformed row anywhere is thrown as
 * FileTools::Error, even when an earlier item lacked a winner, and an exception from a step comes
 * back out of the call.
 */
#include "Working/MapJobs/WinnerPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerSearch.h"
#include "support/TestSupport.h"

namespace {

// A one-input map of five cells whose codebook vectors are 0 .. 4: the item
// r % 5 falls on cell r % 5.
class WinnerPipelineTest : public ::testing::Test {
 protected:
  WinnerPipelineTest() : net_(1, 1, kSizes) {
    // Cell i's single weight is set to i, so an item of value v in 0..4 lies nearest to cell v.
    for (int i = 0; i < 5; ++i) *net_.priv_conns_index[2][1]->GetWeightPtr(0, i) = i;
  }

  // Row r holds r % 5 with the label n<r>, unless r equals bad_row; the default of -1 matches no
  // row. Every call writes to the same items.dat, replacing the file the last call wrote.
  std::string ItemsFile(int rows, const std::string& bad_row_text = "", int bad_row = -1) {
    std::string text = "[DataSet] [Rows = " + std::to_string(rows) +
                       "] [Inputs = 1] [ExpectedOutputs = Labels] [Data]\n";
    for (int r = 0; r < rows; ++r) {
      text += r == bad_row ? bad_row_text : std::to_string(r % 5) + " [n" + std::to_string(r) + "]";
      text += "\n";
    }
    return dir_.Write("items.dat", text + "[~Data] [~DataSet]\n");
  }

  static constexpr int kSizes[1] = {5};
  TKohonenNetwork net_;
  testsupport::TempDir dir_;
  char scratch_[kScratchSize];
};

TEST_F(WinnerPipelineTest, HandsEveryBatchOnceInFileOrder) {
  // Three full batches plus 17 rows, so the last batch is a short one.
  const int rows = 3 * kBatchItems + 17;
  const std::string items = ItemsFile(rows);
  const TWinnerSearch search(net_);
  for (int threads : {1, 2, 3, 7}) {
    SCOPED_TRACE(threads);
    DataSetRowReader reader(scratch_);
    ASSERT_EQ(reader.Open(items.c_str()), SUCCESS);
    std::atomic<int> searched{0};
    long long next_row = 0;
    int wrong = 0;
    TBatchSteps steps;
    steps.read_labels = true;
    steps.after_search = [&](TItemBatch& batch) { searched += batch.count; };
    // A batch must start at the row where the previous batch ended, and each label must read as
    // n<row>=1.
    steps.in_order = [&](TItemBatch& batch) {
      EXPECT_EQ(batch.first_row, next_row);
      for (int k = 0; k < batch.count; ++k) {
        const long long row = batch.first_row + k;
        if (batch.winners[k] != row % 5) ++wrong;
        if (testsupport::Show(&batch.labels[k]) != "n" + std::to_string(row) + "=1") ++wrong;
      }
      next_row += batch.count;
    };
    // -1 means every item found a winner.
    EXPECT_EQ(RunWinnerPipeline(reader, search, threads, steps), -1);
    EXPECT_EQ(next_row, rows);
    EXPECT_EQ(searched.load(), rows);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(WinnerPipelineTest, StopsHandingAtTheFirstItemWithoutAWinner) {
  const int rows = 4 * kBatchItems;
  const TWinnerSearch search(net_);
  // Inside the second batch, at its first row, at the last of the first.
  for (int failure : {kBatchItems + 5, kBatchItems, kBatchItems - 1}) {
    // A nan value has no nearest cell. With failure = kBatchItems + 5, only the first batch is
    // handed (kBatchItems items); with failure = kBatchItems - 1, nothing is handed.
    const std::string items = ItemsFile(rows, "nan [x]", failure);
    for (int threads : {1, 2, 7}) {
      SCOPED_TRACE(std::to_string(failure) + ", threads " + std::to_string(threads));
      DataSetRowReader reader(scratch_);
      ASSERT_EQ(reader.Open(items.c_str()), SUCCESS);
      long long handed = 0;
      TBatchSteps steps;
      steps.in_order = [&](TItemBatch& batch) { handed += batch.count; };
      EXPECT_EQ(RunWinnerPipeline(reader, search, threads, steps), failure);
      // Only the whole batches before the failing item.
      EXPECT_EQ(handed, failure / kBatchItems * kBatchItems);
    }
  }
}

TEST_F(WinnerPipelineTest, ASyntaxErrorWinsOverEverythingElse) {
  const int rows = 4 * kBatchItems;
  // An item without a winner early, a malformed row in the last batch.
  std::string text = "[DataSet] [Rows = " + std::to_string(rows) +
                     "] [Inputs = 1] [ExpectedOutputs = 0] [Data]\nnan\n";
  // Row 0 has no winner and row rows - 2 is not a number, yet the malformed row must win. If any
  // batch were handed, in_order would throw a runtime_error instead of the expected
  // FileTools::Error.
  for (int r = 1; r < rows; ++r) text += r == rows - 2 ? "?\n" : "1\n";
  const std::string items = dir_.Write("bad.dat", text + "[~Data] [~DataSet]\n");
  const TWinnerSearch search(net_);
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    DataSetRowReader reader(scratch_);
    ASSERT_EQ(reader.Open(items.c_str()), SUCCESS);
    TBatchSteps steps;
    steps.in_order = [](TItemBatch&) { throw std::runtime_error("must not be handed"); };
    try {
      RunWinnerPipeline(reader, search, threads, steps);
      ADD_FAILURE() << "no syntax error";
    } catch (const FileTools::Error& e) {
      EXPECT_EQ(e.message, "number-expected");
    }
  }
}

TEST_F(WinnerPipelineTest, AFailingStepIsRethrown) {
  const std::string items = ItemsFile(3 * kBatchItems);
  const TWinnerSearch search(net_);
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    DataSetRowReader reader(scratch_);
    ASSERT_EQ(reader.Open(items.c_str()), SUCCESS);
    TBatchSteps steps;
    // This throws while the second batch is handled. Thread counts 1, 2 and 7 are each checked for
    // the exception to come back out of RunWinnerPipeline.
    steps.after_search = [](TItemBatch& batch) {
      if (batch.first_row == kBatchItems) throw std::runtime_error("step failed");
    };
    EXPECT_THROW(RunWinnerPipeline(reader, search, threads, steps), std::runtime_error);
  }
}

}  // namespace
