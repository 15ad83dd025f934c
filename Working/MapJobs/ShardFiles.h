// Cutting a DataSet file into shards and joining shards back: the jobs
// behind Mapsplit and Mapjoin.
//
// A shard is a complete DataSet file with the columns of the file it was cut
// from and a run of its rows; the shards of a file, in order, hold its rows
// in order. Rows are copied as the row reader reads them and the row writer
// writes them, so a file written by the tools splits and joins back into
// the same bytes (numbers the tools did not write come out as every DataSet
// writer writes them, to 15 significant digits).
//
// Both jobs stream: memory holds one row and the writer's buffer, never
// the file. Every output goes through the safe file replacement; a job that
// fails leaves every earlier file at the output names intact, with one
// exception: when a shard cannot be written (a full disk), the shards
// before it are already in place.
#ifndef MAPTAG_WORKING_MAPJOBS_SHARDFILES_H_
#define MAPTAG_WORKING_MAPJOBS_SHARDFILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Working/MapJobs/JobStatus.h"

struct DataSetShape;

// The most shards a split makes: the numbers in their names have 5 digits.
inline constexpr int kMaxShards = 100000;

// "Prefix-00000.dat" for index 0.
std::string ShardName(const std::string& prefix, int index);

// How a file is cut: into parts shards of nearly equal size (the first
// rows % parts shards hold one row more; with fewer rows than parts the
// last shards are empty), or into shards of rows_per_shard rows (the last
// one shorter; a file without rows gives one empty shard). Exactly one of
// parts and rows_per_shard is positive.
struct TSplitPlan {
  int parts = 0;
  int rows_per_shard = 0;
};

// The number of rows of each shard of a file of rows rows (at least one
// shard).
std::vector<int> ShardSizes(const TSplitPlan& plan, int rows);

struct TShardReport {
  // Success, or the failure, its message "FILE: what is wrong" (the tool
  // puts its name in front).
  TJobStatus status;
  int shards = 0;  // shards written
  // The offset of the first byte outside printable ASCII in a label list
  // of the input (DataSetRowReader::SplitLabelOffset) and the file it is
  // in, or -1.
  std::int64_t split_label_at = -1;
  std::string split_label_file;
};

// Writes the shards of input_file as ShardName(prefix, 0), ... Refused
// before anything is written: an input that cannot be opened or has a
// malformed header or no table, more than kMaxShards shards, a shard name
// that names the input. A regular input file is read twice, first whole to
// check it, so that a syntax error anywhere writes no shard; other inputs
// (a pipe) are read once, shard after shard. Syntax errors throw
// FileTools::Error (naming the file and the offset).
TShardReport SplitDataSetFile(char* scratch, const char* input_file, const std::string& prefix,
                              const TSplitPlan& plan);

// Writes output_file with the rows of the shards in order. Every shard
// must have the columns of the first (the same header but for Rows);
// a shard that differs is refused, naming it, before anything is written.
// Syntax errors throw FileTools::Error; the output then stays as it was.
TShardReport JoinDataSetFiles(char* scratch, const std::vector<std::string>& shard_files,
                              const char* output_file);

// Whether two DataSet files declare the same columns (the same header but
// for Rows).
bool SameColumns(const DataSetShape& a, const DataSetShape& b);
// The columns as the header names them: "Inputs 2, ExpectedOutputs Labels,
// GeneratedOutputs 0, Error 0".
std::string DescribeColumns(const DataSetShape& shape);

// What Mapsplit and Mapjoin print for a report: the warning of a split
// label (SplitLabelWarning) and the failure, each as one line "Tool: ..."
// on standard error. Returns the exit status: 0 after success, 1 otherwise.
int ReportShardJob(const std::string& tool, const TShardReport& report);

#endif  // MAPTAG_WORKING_MAPJOBS_SHARDFILES_H_
