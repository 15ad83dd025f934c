// Maptrain-mpi: Maptrain over MPI. Every rank reads its own share of the
// items, the ranks add up their per-cell sums every epoch, and rank 0
// writes the map: the same bytes as Maptrain on the same data, for every
// number of ranks and threads.
//
//   mpirun -np N Maptrain-mpi [Maptrain's options] DataFile... WeightFile
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "Working/FileHandler/FileMessages.h"
#include "Working/MapJobs/ToolOptions.h"
#include "Working/MapJobs/TrainMap.h"
#include "Working/MapJobs/TrainOptions.h"
#include "Working/MapJobs/TrainRanks.h"
#include "apps/source/Kohonen/TrainMpi/MpiRanks.h"

namespace {

const TToolSpec kSpec = TrainToolSpec(
    "Maptrain-mpi", "Usage: mpirun -np N Maptrain-mpi [options] DataFile... WeightFile");

// Swallows what is written to it: the ranks but the first stay silent
// about the command line, which every rank reads alike.
class TNullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Maptrain's warning of a label split by bytes outside printable ASCII,
// once, for the first such label of all the items: the lowest rank whose
// share holds one tells rank 0 where, which says it.
void WarnOfSplitLabel(TMpiRanks& ranks, const std::vector<std::string>& files,
                      const TTrainMapResult& result) {
  std::int64_t lowest = result.split_label_at >= 0 ? ranks.Rank() : INT64_MAX;
  ranks.MinAll(&lowest, 1);
  if (lowest == INT64_MAX) return;
  // [offset, file index], from that rank alone.
  std::int64_t where[2] = {0, 0};
  if (lowest == ranks.Rank()) {
    where[0] = result.split_label_at;
    where[1] = std::find(files.begin(), files.end(), result.split_label_file) - files.begin();
  }
  ranks.SumAll(where, 2);
  if (ranks.Rank() == 0 && where[1] < static_cast<std::int64_t>(files.size())) {
    std::cerr << kSpec.name << ": " << SplitLabelWarning(files[where[1]], where[0]) << std::endl;
  }
}

int Run(int argc, char** argv, TMpiRanks& ranks) {
  TNullBuffer null;
  std::streambuf* const out = std::cout.rdbuf();
  std::streambuf* const err = std::cerr.rdbuf();
  if (ranks.Rank() != 0) {
    std::cout.rdbuf(&null);
    std::cerr.rdbuf(&null);
  }
  struct TRestore {
    std::streambuf* out;
    std::streambuf* err;
    ~TRestore() {
      std::cout.rdbuf(out);
      std::cerr.rdbuf(err);
    }
  } restore{out, err};

  TTrainCommand command;
  int status = 0;
  if (!ReadTrainCommand(kSpec, argc, argv, &command, &status)) return status;
  const bool quiet = command.quiet;
  // From here on each rank speaks for itself: the one that reports a
  // failure is the lowest that failed.
  std::cerr.rdbuf(err);
  return RunReportingOneLine(kSpec.name, [&] {
    try {
      std::ostream* progress =
          !quiet && ranks.Rank() == 0 && isatty(STDERR_FILENO) ? &std::cerr : nullptr;
      TTrainMapResult result;
      const TJobStatus status =
          TrainMapFile(command.data_files, command.weight_file, command.settings, progress,
                       &result, &ranks);
      if (!status.ok()) return ReportFailure(kSpec.name, status);
      if (!quiet) WarnOfSplitLabel(ranks, command.data_files, result);
      if (!quiet && ranks.Rank() == 0) {
        std::cerr << kSpec.name << ": " << QualitySummary(result.quality) << std::endl;
      }
      return 0;
    } catch (const TOtherRankFailed&) {
      return 1;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  MarkPhase(-1, "main");
  MPI_Init(&argc, &argv);
  int status;
  {
    TMpiRanks ranks;
    MarkPhase(ranks.Rank(), "init");
    status = Run(argc, argv, ranks);
    MarkPhase(ranks.Rank(), "finalize");
  }
  MPI_Finalize();
  MarkPhase(-1, "end");
  return status;
}
