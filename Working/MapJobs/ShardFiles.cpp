/*
 * Splits one data set file into numbered shard files and joins shards back into one, copying rows
 * one at a time through RowCopy from a DataSetRowReader to a DataSetRowWriter, each with its own
 * scratch area. Both jobs read headers first and refuse bad shapes, too many shards or rows, and
 * outputs that name an input before any file is written; splitting a regular file also reads every
 * row once beforehand. Results go into a TShardReport with the status, the shards made and the
 * first split label seen, and ReportShardJob turns that into a message and an exit code.
 */
#include "Working/MapJobs/ShardFiles.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <vector>

#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ToolOptions.h"
#include "Working/MapJobs/WinnerPipeline.h"

namespace {

// Messages.
constexpr char kIsAnInput[] = ": is one of the inputs";
constexpr char kNoTable[] = ": declares no columns, so its rows hold nothing to split";
constexpr char kTooManyShards[] = ": would make more than 100000 shards";
constexpr char kTooManyRows[] = ": the shards hold more than 2147483647 rows together";
constexpr char kColumnsDiffer[] = ": its columns differ from those of ";
constexpr char kChanged[] = ": changed while it was read";

// One row of a file of the given shape, carried from a reader to a writer.
class RowCopy {
 public:
  // Buffers are sized once from the header's column counts and reused for every row; a negative
  // count gives an empty buffer.
  explicit RowCopy(const DataSetShape& shape)
      : inputs_(Size(shape.inputs)),
        expected_(Size(shape.expected)),
        generated_(Size(shape.generated)),
        errors_(Size(shape.error)),
        labels1_(shape.labels1),
        labels2_(shape.labels2) {}

  // Label lists are cleared before each row and passed only when the shape has that label column,
  // otherwise nullptr; the writer takes its arguments in a different order from the reader.
  void Copy(DataSetRowReader& reader, DataSetRowWriter& writer) {
    list1_.Clear();
    list2_.Clear();
    reader.ReadRow(inputs_.data(), expected_.data(), generated_.data(), errors_.data(),
                   labels1_ ? &list1_ : nullptr, labels2_ ? &list2_ : nullptr);
    writer.WriteRow(inputs_.data(), expected_.data(), labels1_ ? &list1_ : nullptr,
                    generated_.data(), errors_.data(), labels2_ ? &list2_ : nullptr);
  }

 private:
  static std::size_t Size(int columns) { return static_cast<std::size_t>(columns > 0 ? columns : 0); }

  std::vector<double> inputs_, expected_, generated_, errors_;
  bool labels1_, labels2_;
  TLabelList list1_, list2_;
};

// A failing stat counts as not regular, and only a regular file is read twice by SplitDataSetFile.
bool IsRegularFile(const DataSetRowReader& reader) {
  struct stat status;
  return reader.FileStatus(&status) && S_ISREG(status.st_mode);
}

void NoteSplitLabel(const DataSetRowReader& reader, const std::string& file,
                    TShardReport* report) {
  // Keeps only the first split label found across all files: once split_label_at is set, later
  // offsets are ignored, and a negative offset from the reader means it saw none.
  if (report->split_label_at >= 0 || reader.SplitLabelOffset() < 0) return;
  report->split_label_at = reader.SplitLabelOffset();
  report->split_label_file = file;
}

// Opens file; false with report->status set when it cannot be opened or
// has a malformed header.
bool OpenInput(DataSetRowReader& reader, const std::string& file, TShardReport* report) {
  const int code = reader.Open(file.c_str());
  if (code == SUCCESS) return true;
  report->status = TJobStatus::FromOpen(reader, file, code);
  return false;
}

// Opens file again for its second reading; false with report->status set
// unless it still declares the shape and rows of the first.
bool Reopen(DataSetRowReader& reader, const std::string& file, const DataSetShape& shape,
            int rows, TShardReport* report) {
  if (!OpenInput(reader, file, report)) return false;
  // Rows are compared as well as columns, since shard sizes and the output header were fixed from
  // the first reading.
  if (SameColumns(reader.Shape(), shape) && reader.Shape().rows == rows) return true;
  report->status = TJobStatus(TJobCode::kCannotRead, file, file + kChanged);
  return false;
}

// Writes count rows of reader to name; false with report->status set when
// the file cannot be written.
bool WriteShard(char* scratch, DataSetRowReader& reader, RowCopy& row, DataSetShape shape,
                int count, const std::string& name, TShardReport* report) {
  DataSetRowWriter writer(scratch);
  // shape is a copy, so setting its rows to this shard's count leaves the caller's header
  // untouched.
  shape.rows = count;
  if (writer.Open(name.c_str(), shape) != SUCCESS) {
    report->status = TJobStatus::CannotWrite(name, writer.SystemError());
    return false;
  }
  // Rows are taken from wherever the reader stands, so shards must be written in order, each
  // continuing after the last row of the one before.
  for (int i = 0; i < count; ++i) row.Copy(reader, writer);
  if (writer.Commit() != SUCCESS) {
    report->status = TJobStatus::CannotWrite(name, writer.SystemError());
    return false;
  }
  return true;
}

}  // namespace

// Every field but rows is compared, so files differing only in length match.
bool SameColumns(const DataSetShape& a, const DataSetShape& b) {
  return a.inputs == b.inputs && a.expected == b.expected && a.generated == b.generated &&
         a.error == b.error && a.labels1 == b.labels1 && a.labels2 == b.labels2 &&
         a.first == b.first && a.second == b.second;
}

// A column given as labels is named "Labels" instead of by its count.
static std::string Count(int columns, bool labels) { return labels ? "Labels" : std::to_string(columns); }

// The columns as the header names them: "Inputs 2, ExpectedOutputs Labels,
// GeneratedOutputs 0, Error 0".
std::string DescribeColumns(const DataSetShape& shape) {
  return "Inputs " + std::to_string(shape.inputs) + ", ExpectedOutputs " +
         Count(shape.expected, shape.labels1) + ", GeneratedOutputs " +
         Count(shape.generated, shape.labels2) + ", Error " + std::to_string(shape.error);
}

std::string ShardName(const std::string& prefix, int index) {
  char digits[16];
  // The index is padded to five digits: prefix "part" and index 7 give "part-00007.dat".
  std::snprintf(digits, sizeof digits, "-%05d.dat", index);
  return prefix + digits;
}

std::vector<int> ShardSizes(const TSplitPlan& plan, int rows) {
  std::vector<int> sizes;
  // parts spreads rows as evenly as it can, the first rows % parts shards one row larger: 10 rows
  // in 3 parts give 4, 3, 3; 2 rows in 3 parts give 1, 1, 0.
  if (plan.parts > 0) {
    for (int i = 0; i < plan.parts; ++i) {
      sizes.push_back(rows / plan.parts + (i < rows % plan.parts ? 1 : 0));
    }
    return sizes;
  }
  // Otherwise fixed-size shards with a shorter last one: 10 rows at 4 give 4, 4, 2. rows_per_shard
  // must be positive here, or the loop never ends for a non-empty file.
  for (int left = rows; left > 0; left -= plan.rows_per_shard) {
    sizes.push_back(left < plan.rows_per_shard ? left : plan.rows_per_shard);
  }
  // A file without rows still yields one empty shard.
  if (sizes.empty()) sizes.push_back(0);
  return sizes;
}

TShardReport SplitDataSetFile(char* scratch, const char* input_file, const std::string& prefix,
                              const TSplitPlan& plan) {
  TShardReport report;
  DataSetRowReader reader(scratch);
  if (!OpenInput(reader, input_file, &report)) return report;
  const DataSetShape shape = reader.Shape();
  // A header with neither first nor second set is refused before any output.
  if (!shape.first && !shape.second) {
    report.status = TJobStatus(TJobCode::kMismatch, input_file, input_file + std::string(kNoTable));
    return report;
  }
  // The shard count is known from the header before any row is read.
  const long long shards =
      plan.parts > 0 ? plan.parts
                     : (static_cast<long long>(shape.rows) + plan.rows_per_shard - 1) /
                           plan.rows_per_shard;
  // Computed in long long so rows + rows_per_shard - 1 cannot overflow int: 10 rows at 4 per shard
  // give (10 + 3) / 4 = 3. The limit is checked before ShardSizes builds a vector of that length.
  if (shards > kMaxShards) {
    report.status =
        TJobStatus(TJobCode::kTooLarge, input_file, input_file + std::string(kTooManyShards));
    return report;
  }
  const std::vector<int> sizes = ShardSizes(plan, shape.rows);
  // Every shard name is checked against the input before the first shard is written.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = ShardName(prefix, static_cast<int>(i));
    if (OutputIsAnInput(name.c_str(), {input_file})) {
      report.status = TJobStatus(TJobCode::kCannotWrite, name, name + kIsAnInput);
      return report;
    }
  }
  if (IsRegularFile(reader)) {
    // The whole file is checked first, so that a syntax error writes no
    // shard at all; then it is read again from the start.
    SkipAllRows(reader);
    // Reopen also refuses a file whose header changed between the two readings.
    if (!Reopen(reader, input_file, shape, shape.rows, &report)) return report;
  }
  // The writer gets a scratch area of its own: it works between the
  // reader's calls.
  std::vector<char> writer_scratch(kScratchSize);
  // One RowCopy serves every shard, since all shards share the input's columns.
  RowCopy row(shape);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (!WriteShard(writer_scratch.data(), reader, row, shape, sizes[i], ShardName(prefix, static_cast<int>(i)),
                    &report)) {
      // Shards already written stay on disk and report.shards counts them; the split label is
      // still recorded so it is reported along with the error.
      NoteSplitLabel(reader, input_file, &report);
      return report;
    }
    ++report.shards;
  }
  reader.Finish();
  NoteSplitLabel(reader, input_file, &report);
  return report;
}

TShardReport JoinDataSetFiles(char* scratch, const std::vector<std::string>& shard_files,
                              const char* output_file) {
  TShardReport report;
  // The output may not be any of the shards, checked before any file is opened.
  for (const std::string& shard : shard_files) {
    if (OutputIsAnInput(output_file, {shard.c_str()})) {
      report.status =
          TJobStatus(TJobCode::kCannotWrite, output_file, output_file + std::string(kIsAnInput));
      return report;
    }
  }
  // The headers first: the output's header needs the total row count, and
  // a shard that does not fit is refused before anything is written.
  DataSetRowReader reader(scratch);
  // shape is taken from the first shard; rows is summed in long long so the total can be checked
  // against INT_MAX; shard_rows keeps each shard's count for the second reading.
  DataSetShape shape;
  long long rows = 0;
  std::vector<int> shard_rows;
  for (std::size_t i = 0; i < shard_files.size(); ++i) {
    const std::string& shard = shard_files[i];
    if (!OpenInput(reader, shard, &report)) return report;
    if (i == 0) {
      shape = reader.Shape();
      if (!shape.first && !shape.second) {
        report.status = TJobStatus(TJobCode::kMismatch, shard, shard + kNoTable);
        return report;
      }
    } else if (!SameColumns(reader.Shape(), shape)) {
      // The message names both files and both column lists, so the difference can be seen.
      report.status = TJobStatus(TJobCode::kMismatch, shard,
                                 shard + kColumnsDiffer + shard_files[0] + " (" +
                                     DescribeColumns(reader.Shape()) + " against " +
                                     DescribeColumns(shape) + ")");
      return report;
    }
    shard_rows.push_back(reader.Shape().rows);
    rows += reader.Shape().rows;
  }
  if (rows > INT_MAX) {
    report.status =
        TJobStatus(TJobCode::kTooLarge, output_file, output_file + std::string(kTooManyRows));
    return report;
  }
  // Nothing is opened for writing until every header has passed.
  std::vector<char> writer_scratch(kScratchSize);
  DataSetRowWriter writer(writer_scratch.data());
  shape.rows = static_cast<int>(rows);
  if (writer.Open(output_file, shape) != SUCCESS) {
    report.status = TJobStatus::CannotWrite(output_file, writer.SystemError());
    return report;
  }
  RowCopy row(shape);
  for (std::size_t k = 0; k < shard_files.size(); ++k) {
    const std::string& shard = shard_files[k];
    // Each shard is opened again and must still declare the columns and row count it had in the
    // first pass.
    if (!Reopen(reader, shard, shape, shard_rows[k], &report)) return report;
    for (int i = 0; i < reader.Shape().rows; ++i) row.Copy(reader, writer);
    reader.Finish();
    NoteSplitLabel(reader, shard, &report);
  }
  if (writer.Commit() != SUCCESS) {
    report.status = TJobStatus::CannotWrite(output_file, writer.SystemError());
    return report;
  }
  // shards is set only after Commit succeeds.
  report.shards = static_cast<int>(shard_files.size());
  return report;
}

int ReportShardJob(const std::string& tool, const TShardReport& report) {
  // The split label warning goes to standard error even when the job failed, before the failure is
  // reported.
  if (report.split_label_at >= 0) {
    std::cerr << tool << ": " << SplitLabelWarning(report.split_label_file, report.split_label_at)
              << std::endl;
  }
  // 0 on success; otherwise whatever ReportFailure returns.
  return report.status.ok() ? 0 : ReportFailure(tool, report.status);
}
