// Mapsplit: cuts a DataSet file into shards, DataSet files that hold its
// rows in order.
//
//   Mapsplit --parts N | --rows R DataFile Prefix
#include <string>

#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ShardFiles.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

// Two positional arguments, DataFile and Prefix, plus the two value options, exactly one of which
// main accepts.
const TToolSpec kSpec{
    "Mapsplit",
    "Usage: Mapsplit --parts N | --rows R DataFile Prefix",
    "Cuts DataFile into shards Prefix-00000.dat, Prefix-00001.dat, ...: DataSet files\n"
    "with its columns that, in order, hold its rows in order. --parts N makes N shards\n"
    "of nearly equal size (the first ones one row longer; with fewer rows than N the\n"
    "last shards are empty); --rows R makes shards of R rows (the last one shorter).\n"
    "At most 100000 shards. A malformed DataFile writes no shard; a refusal is one\n"
    "line on standard error with status 1.\n",
    2,
    {{"parts", true}, {"rows", true}}};

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;
  const std::string* parts = line.Value("parts");
  const std::string* rows = line.Value("rows");
  // The comparison is true both when neither option is given and when both are. Either case is one
  // usage error.
  if ((parts == nullptr) == (rows == nullptr)) {
    return ReportUsageError(kSpec, "give either --parts or --rows");
  }
  // The two ReadCount calls share count and problem. --parts is bounded by 1 to kMaxShards and
  // --rows by 1 to 2147483647 (INT_MAX), so the int cast below cannot exceed an int.
  long long count = 0;
  std::string problem;
  if (!ReadCount(line, "parts", 1, kMaxShards, &count, &problem) ||
      !ReadCount(line, "rows", 1, 2147483647, &count, &problem)) {
    return ReportUsageError(kSpec, problem);
  }
  TSplitPlan plan;
  (parts != nullptr ? plan.parts : plan.rows_per_shard) = static_cast<int>(count);
  const std::string& data_file = line.Arguments()[0];
  const std::string& prefix = line.Arguments()[1];
  return RunReportingOneLine(kSpec.name, [&] {
    // The scratch buffer lives on this lambda's stack only while SplitDataSetFile runs.
    char scratch[kScratchSize];
    return ReportShardJob(kSpec.name, SplitDataSetFile(scratch, data_file.c_str(), prefix, plan));
  });
}
