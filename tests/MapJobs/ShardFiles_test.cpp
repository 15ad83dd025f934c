/*
 * Checks how a TSplitPlan splits a row count into shard sizes and how shard files are named. A
 * plan gives either a number of parts, where leftover rows go one each to the first shards (7 rows
 * in 3 parts: 2 each with 1 left over, so 3, 2, 2), or a number of rows per shard, where the last
 * shard holds what remains.
 */
#include "Working/MapJobs/ShardFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ShardFiles, ShardSizes) {
  struct Case {
    TSplitPlan plan;
    int rows;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {{1, 0}, 0, {0}},
      {{1, 0}, 5, {5}},
      {{3, 0}, 7, {3, 2, 2}},
      {{3, 0}, 9, {3, 3, 3}},
      {{4, 0}, 2, {1, 1, 0, 0}},  // fewer rows than parts: empty shards last
      {{2, 0}, 0, {0, 0}},
      {{0, 3}, 7, {3, 3, 1}},
      {{0, 3}, 6, {3, 3}},
      {{0, 1}, 3, {1, 1, 1}},
      {{0, 10}, 3, {3}},
      {{0, 10}, 0, {0}},          // a file without rows still gives one shard
      {{0, 2147483647}, 2147483647, {2147483647}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plan.parts) + " parts, " + std::to_string(c.plan.rows_per_shard) +
                 " rows per shard, " + std::to_string(c.rows) + " rows");
    EXPECT_EQ(ShardSizes(c.plan, c.rows), c.sizes);
  }
}

TEST(ShardFiles, ShardName) {
  EXPECT_EQ(ShardName("out/s", 0), "out/s-00000.dat");
  EXPECT_EQ(ShardName("s", 42), "s-00042.dat");
  // The index is padded to five digits, so kMaxShards - 1 is still five digits wide.
  EXPECT_EQ(ShardName("", kMaxShards - 1), "-99999.dat");
}

}  // namespace
