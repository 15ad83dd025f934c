// Mapjoin: joins DataSet files with the same columns into one, their rows
// in order.
//
//   Mapjoin Shard... DataFile
#include <string>
#include <vector>

#include "Working/FileHandler/ParseTools.h"
#include "Working/MapJobs/ShardFiles.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

// Two positional arguments, with a final flag that Mapcells also sets for its variable argument
// list. Here that allows several shards before DataFile.
const TToolSpec kSpec{
    "Mapjoin",
    "Usage: Mapjoin Shard... DataFile",
    "Writes DataFile, one DataSet file with the rows of the shards in the order\n"
    "given. Every shard must have the columns of the first; a shard that differs\n"
    "is refused, naming it, and nothing is written. A refusal is one line on\n"
    "standard error with status 1.\n",
    2,
    {},
    true};

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  int status = 0;
  if (!line.Parse(kSpec, argc, argv, &status)) return status;
  // Every argument but the last is a shard, in the order given, and the last is the output. This
  // relies on Parse having enforced the spec's two arguments, so end() - 1 is never before
  // begin().
  const std::vector<std::string> shards(line.Arguments().begin(), line.Arguments().end() - 1);
  const std::string& data_file = line.Arguments().back();
  return RunReportingOneLine(kSpec.name, [&] {
    // The scratch buffer lives on this lambda's stack only for the duration of the join job.
    char scratch[kScratchSize];
    return ReportShardJob(kSpec.name, JoinDataSetFiles(scratch, shards, data_file.c_str()));
  });
}
