#include "Working/DataImport/BlockPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Block {
  int number = -1;
  long long sum = 0;
};

// Blocks worked on for uneven times come back in the order they were
// filled, each worked on once, on any number of threads.
TEST(BlockPipelineTest, HandsBackEveryBlockInOrder) {
  for (const int threads : {1, 2, 3, 7, 64}) {
    std::vector<int> done;
    std::atomic<int> worked{0};
    {
      BlockPipeline<Block> blocks(
          threads,
          [&](Block& block) {
            if (block.number % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            block.sum = 0;
            for (int i = 0; i <= block.number; ++i) block.sum += i;
            ++worked;
          },
          [&](Block& block) {
            EXPECT_EQ(block.sum, static_cast<long long>(block.number) * (block.number + 1) / 2);
            done.push_back(block.number);
          });
      for (int n = 0; n < 200; ++n) {
        Block& block = blocks.Fill();
        block.number = n;
        blocks.Push();
      }
      blocks.Drain();
    }
    ASSERT_EQ(done.size(), 200u) << threads;
    for (int n = 0; n < 200; ++n) ASSERT_EQ(done[n], n) << threads;
    EXPECT_EQ(worked.load(), 200) << threads;
  }
}

// A failure thrown by done() leaves Fill or Drain; the blocks after it are
// never handed back, and the workers stop with the pipeline.
TEST(BlockPipelineTest, AFailureInDoneStopsTheHandingBack) {
  for (const int threads : {1, 2, 7}) {
    std::vector<int> done;
    try {
      BlockPipeline<Block> blocks(
          threads, [](Block&) {},
          [&](Block& block) {
            if (block.number == 30) throw std::runtime_error("block 30");
            done.push_back(block.number);
          });
      for (int n = 0; n < 100; ++n) {
        Block& block = blocks.Fill();
        block.number = n;
        blocks.Push();
      }
      blocks.Drain();
      ADD_FAILURE() << "no failure on " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "block 30");
    }
    ASSERT_EQ(done.size(), 30u) << threads;
    for (int n = 0; n < 30; ++n) EXPECT_EQ(done[n], n);
  }
}

}  // namespace
