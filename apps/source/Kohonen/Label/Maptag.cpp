// Maptag: labels data items by the cells of a self-organising map.
//
//   Maptag WeightFile MapFile CoordinateFile OutputFile
//
// Loads the network (only to check it reads; the labelling does not use it)
// and the map table, then labels every coordinate row with the labels of
// the map cell it addresses and writes it out, one row at a time (the job,
// TLabelItemsJob). This is the one place where failures are caught and
// turned into messages and an exit status.
#include <iostream>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/MapJobs/JobStatus.h"
#include "Working/MapJobs/LabelItems.h"
#include "Working/MapJobs/ToolOptions.h"

namespace {

constexpr char kUsage[] = "Usage: Maptag WeightFile MapFile CoordinateFile OutputFile";
constexpr char kSourceFile[] = "apps/source/Kohonen/Label/Maptag.cpp";

// Maptag's messages are fixed: written as the job gives them.
int Report(const TJobStatus& status) {
  if (status.ok()) return 0;
  std::cerr << status.message() << std::endl;
  return 1;
}

int Run(const TLabelItemsFiles& files) {
  TLabelItemsJob job(files);
  TJobStatus status = job.LoadNetwork();
  if (!status.ok()) return Report(status);
  FatalAssert(job.Network() != nullptr, "PtrKohCurrent != 0", kSourceFile, 21);
  status = job.LoadMap();
  if (!status.ok()) return Report(status);
  FatalAssert(job.Map() != nullptr, "PtrDatMap != 0", kSourceFile, 33);
  // The output appears only when complete, so a failure leaves no partial
  // output and an earlier file intact. A failed save is a failed run.
  return Report(job.Label());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << kUsage << std::endl;
    return 1;
  }
  const TLabelItemsFiles files{argv[1], argv[2], argv[3], argv[4]};
  return RunReportingFailures("Maptag", [&files] { return Run(files); });
}
