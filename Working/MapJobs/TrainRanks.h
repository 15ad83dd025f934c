// Training one map in several processes (ranks), each holding a share of
// the items: what the training job needs of the group, with no message
// passing library behind it here (the MPI program supplies one).
//
// The ranks agree after every step that can fail: when one or more failed,
// the lowest of them reports its failure and the others stop quietly, so
// that every rank ends and the group prints one message.
#ifndef MAPTAG_WORKING_MAPJOBS_TRAINRANKS_H_
#define MAPTAG_WORKING_MAPJOBS_TRAINRANKS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Working/MapJobs/TrainItems.h"
#include "Working/NeuralNets/KohonenTraining.h"

class TRankGroup {
 public:
  virtual ~TRankGroup() = default;
  virtual int Rank() const = 0;
  virtual int Ranks() const = 0;
  // Replaces values[i] by its sum, or its least value, over all ranks, on
  // every rank.
  virtual void SumAll(std::int64_t* values, std::size_t count) = 0;
  virtual void MinAll(std::int64_t* values, std::size_t count) = 0;
  // Rank 0's values to every rank.
  virtual void Broadcast(double* values, std::size_t count) = 0;
  // From this rank to rank `to`, which receives the same count with
  // Receive(this rank, ...); messages between two ranks arrive in order.
  virtual void Send(int to, const double* values, std::size_t count) = 0;
  virtual void Receive(int from, double* values, std::size_t count) = 0;
};

// Thrown on the ranks that did not fail when another one did: they end
// with status 1 and say nothing.
class TOtherRankFailed : public std::runtime_error {
 public:
  TOtherRankFailed() : std::runtime_error("another rank failed") {}
};

// Runs step on this rank and agrees on the outcome: returns when no rank
// failed; rethrows this rank's failure when it is the lowest that failed;
// throws TOtherRankFailed otherwise. Only TTrainMapError and TOtherRankFailed
// count as failures here; a step that fails otherwise is not caught.
void RunTogether(TRankGroup& group, const std::function<void()>& step);

// The share of rank among ranks of total items: its first item and count,
// items in order, the first total % ranks ranks one item more.
void RankShare(long long total, int rank, int ranks, long long* first, long long* count);

// Rank 0's codebook to every rank (a network of the same grid and inputs).
void BroadcastCodebook(TRankGroup& group, TKohonenNetwork& net);

// Runs step on this rank, which adds this rank's items to sums, and replaces
// every rank's sums by the sums over all ranks; a failure is agreed on as
// RunTogether agrees. sums must be new, or summed over the ranks by the
// last call: then, unless step had to widen the window of an exact sum on
// some rank, one reduction carries the outcome, the counts and the digits
// (sums of more than 128K digit words in a reduction of their own, in
// place). The message's storage is kept per thread from call to call.
void SumTogether(TRankGroup& group, const std::function<void()>& step, TWinnerSums& sums);
void SumTogether(TRankGroup& group, const std::function<void()>& step, TMapQualitySums& sums);

// All the items in order on rank 0, when every rank holds its share in
// memory: rank 0's own share, then each other rank's share, which that
// rank sends block by block as this asks for it (ServeItems runs there
// meanwhile). Rank 0 so reads no other rank's part of the files. Every
// other rank must be in ServeItems from the construction to the
// destruction, which ends it (also when rank 0's pass ends early, by an
// exception).
class TItemsFromRanks : public TTrainingItems {
 public:
  TItemsFromRanks(TRankGroup& group, TTrainingItems& own, long long total)
      : group_(group), own_(own), total_(total) {}
  ~TItemsFromRanks() override;
  int NumInputs() const override { return own_.NumInputs(); }
  long long NumItems() const override { return total_; }
  void Rewind() override;
  const double* Next(int* count) override;

 private:
  TRankGroup& group_;
  TTrainingItems& own_;
  long long total_;
  int from_ = 0;       // the rank whose items come next (0: own)
  bool fresh_ = true;  // from_'s items from their first
  std::vector<double> block_;
};

// On a rank other than 0, while rank 0 reads through TItemsFromRanks:
// sends items' blocks as it asks, until it is done.
void ServeItems(TRankGroup& group, TTrainingItems& items);

// Each rank's share of the items of one data file, cut by bytes
// (TItemsFromFiles::ReadBytePart) so that no rank reads the rows before its
// own: every rank reads its part, and when every cut is proved and the
// parts hold the file's rows, file is set to this rank's part (SelectAt)
// and the part's items are returned; otherwise null on every rank, and the
// caller reads its share the usual way (which reports what is wrong). Every
// rank of the group makes the call; it throws nothing.
std::unique_ptr<TItemsLoaded> LoadPartByBytes(TRankGroup& group, TItemsFromFiles& file);

// For measuring only: when the environment variable MAPTAG_PHASE_TIMES is
// set, writes "phase RANK WHAT WALL CPU" to standard error (seconds of the
// monotonic clock and of this process's CPU); otherwise does nothing.
void MarkPhase(int rank, const char* what);

#endif  // MAPTAG_WORKING_MAPJOBS_TRAINRANKS_H_
