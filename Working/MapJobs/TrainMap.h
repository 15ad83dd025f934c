// Training a map from a DataSet file into a network file: the job behind
// Maptrain.
#ifndef MAPTAG_WORKING_MAPJOBS_TRAINMAP_H_
#define MAPTAG_WORKING_MAPJOBS_TRAINMAP_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "Working/MapJobs/JobStatus.h"
#include "Working/NeuralNets/KohonenTraining.h"

class TRankGroup;

enum class TMapInit { kLinear, kRandom };

struct TTrainMapSettings {
  std::vector<int> grid;  // sides; empty for the default grid of the items
  int epochs = 10;
  bool radius_given = false;  // otherwise half the largest side down to 1
  double radius_start = 0;
  double radius_end = 1;
  TMapInit init = TMapInit::kLinear;
  std::uint64_t seed = 1;
  int threads = 1;
  // The grid's shape; wrap_all wraps every dimension of the grid trained
  // (also of the default grid). Flat rectangular unless set.
  TMapTopology topology;
  bool wrap_all = false;
  TNeighbourhood neighbourhood = TNeighbourhood::kGaussian;
  // Items are held in memory when they take at most this many bytes as
  // doubles, and read again from the file every pass otherwise. A data file
  // that cannot be read twice (anything but a regular file: a FIFO, a pipe,
  // /dev/stdin on one) is held in memory whatever this says.
  long long memory_bytes = 1024LL * 1024 * 1024;
  // When not empty: the state after every epoch is saved to checkpoint
  // (TrainCheckpoint.h), and the training goes on from the state saved in
  // resume instead of starting.
  std::string checkpoint;
  std::string resume;
};

// What a run did.
struct TTrainMapResult {
  std::vector<int> grid;
  long long items = 0;
  bool in_memory = false;
  TMapQuality quality;
  // The offset of the first byte outside printable ASCII in a label list of
  // the data file (DataSetRowReader::SplitLabelOffset), or -1.
  std::int64_t split_label_at = -1;
  std::string split_label_file;  // the data file that offset is in
};

// Reads the items' inputs from data_file (labels and outputs are skipped),
// initialises and trains a map, measures it and writes it to weight_file
// with SaveNetwork (which replaces the file whole or leaves it as it was).
// On success *result says what the run did. progress, when not null,
// receives one line per epoch, each starting with a carriage return so
// that it overwrites the one before (for a terminal), and a line end after
// the last.
//
// Work that needs more memory than settings.memory_bytes (or 64 MB when
// that is less) is refused before it starts (kTooLarge):
//   "finding the principal directions of N inputs needs about X MB, more
//    than --memory allows (M MB)"
//   "a AxB grid over N inputs needs about X MB, more than --memory allows
//    (M MB)"
//
// A topology that does not fit the grid is refused (before anything is
// read when the grid is given):
//   "grid AxB: problem"   (TopologyProblem; kMismatch)
//
// A data file that cannot be read or holds no usable items is refused:
//   "F: reason"              (not opened: the system's reason; kCannotRead)
//   "F: line L: message"     (malformed text or header, FileMessages.h;
//                             kMalformed)
//   "F: more input columns declared than the file holds"      (kMalformed)
//   "data file F has no input columns"                         (kMismatch)
//   "data file F holds no items"                               (kBadData)
//   "data file F: item N holds a value that is not finite or beyond B"
//                                                              (kBadData)
//   "data file F changed while it was being read" (a pass read another
//                                         file, or the file with another
//                                         size or modification time, than
//                                         the first pass; kCannotRead)
//   "data file F cannot be read twice and its N items of M inputs do not
//    fit in memory"                                            (kTooLarge)
// and "F: reason" when the output F cannot be written (kCannotWrite).
// Nothing is written before the training has ended.
TJobStatus TrainMapFile(const std::string& data_file, const std::string& weight_file,
                        const TTrainMapSettings& settings, std::ostream* progress,
                        TTrainMapResult* result);

// The same for the rows of several data files taken as one file of their
// rows in order: the map written is the same bytes as for one file holding
// those rows. Every file must declare the columns of the first (refused
// otherwise, naming the file); a file may hold no rows. The failures name
// the file they concern ("holds no items": "data files A, B and C hold no
// items" for several).
//
// With a group of ranks (TrainRanks.h), every rank of the group makes the
// same call: each reads only its share of the items (RankShare), the first
// rank finds the start from all the items in order (the other ranks send
// it theirs when every rank holds its share in memory; otherwise it reads
// the items after its own share once), every epoch sums the ranks' winner
// sums, and the first rank writes the map: the same bytes as one process,
// for every number of ranks. A failure on any rank is returned by the
// lowest rank that failed; the others throw TOtherRankFailed.
// result.items counts all the items; the split label is that of this
// rank's share.
TJobStatus TrainMapFile(const std::vector<std::string>& data_files, const std::string& weight_file,
                        const TTrainMapSettings& settings, std::ostream* progress,
                        TTrainMapResult* result, TRankGroup* group = nullptr);

// The summary line of a run (without line end):
//   "quantization error Q, topographic error T"
// the two numbers with six significant digits (shortest general form).
std::string QualitySummary(const TMapQuality& quality);

#endif  // MAPTAG_WORKING_MAPJOBS_TRAINMAP_H_
