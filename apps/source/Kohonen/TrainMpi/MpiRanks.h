// The ranks of an MPI program as the training job's group (TrainRanks.h):
// the MPI side of Maptrain-mpi, which the library does not link.
#ifndef MAPTAG_APPS_SOURCE_KOHONEN_TRAINMPI_MPIRANKS_H_
#define MAPTAG_APPS_SOURCE_KOHONEN_TRAINMPI_MPIRANKS_H_

#include <mpi.h>

#include <algorithm>
#include <cstdint>

#include "Working/MapJobs/TrainRanks.h"

// The ranks of MPI_COMM_WORLD. Counts beyond what one MPI call takes go in
// pieces.
class TMpiRanks : public TRankGroup {
 public:
  TMpiRanks() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks_);
  }
  int Rank() const override { return rank_; }
  int Ranks() const override { return ranks_; }
  void SumAll(std::int64_t* values, std::size_t count) override { Reduce(values, count, MPI_SUM); }
  void MinAll(std::int64_t* values, std::size_t count) override { Reduce(values, count, MPI_MIN); }
  void Broadcast(double* values, std::size_t count) override {
    for (std::size_t at = 0; at < count; at += kPiece) {
      MPI_Bcast(values + at, static_cast<int>(std::min(kPiece, count - at)), MPI_DOUBLE, 0,
                MPI_COMM_WORLD);
    }
  }

 private:
  static constexpr std::size_t kPiece = 1 << 28;
  void Reduce(std::int64_t* values, std::size_t count, MPI_Op op) {
    for (std::size_t at = 0; at < count; at += kPiece) {
      MPI_Allreduce(MPI_IN_PLACE, values + at, static_cast<int>(std::min(kPiece, count - at)),
                    MPI_INT64_T, op, MPI_COMM_WORLD);
    }
  }
  int rank_ = 0;
  int ranks_ = 1;
};

#endif  // MAPTAG_APPS_SOURCE_KOHONEN_TRAINMPI_MPIRANKS_H_
