// The ranks of an MPI program as the training job's group (TrainRanks.h):
// the MPI side of Maptrain-mpi, which the library does not link.
#ifndef MAPTAG_APPS_SOURCE_KOHONEN_TRAINMPI_MPIRANKS_H_
#define MAPTAG_APPS_SOURCE_KOHONEN_TRAINMPI_MPIRANKS_H_

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "Working/MapJobs/TrainRanks.h"

// The ranks of MPI_COMM_WORLD. Counts beyond what one MPI call takes go in
// pieces.
//
// A rank that reaches a collective call before the others waits for them
// without holding its core: MPI's own wait polls at full speed, which on a
// machine with other work takes the core that work could have run on, and
// then the other work shares a core with the slowest rank. So every
// collective starts with a barrier that is waited for politely (polled
// briefly, then with short sleeps), and the call itself, made when all the
// ranks are there, hardly waits.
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
    AllArrived();
    for (std::size_t at = 0; at < count; at += kPiece) {
      MPI_Bcast(values + at, static_cast<int>(std::min(kPiece, count - at)), MPI_DOUBLE, 0,
                MPI_COMM_WORLD);
    }
  }
  // Point to point: the receiver waits politely for the message to come
  // (probing), then both copy at full speed.
  void Send(int to, const double* values, std::size_t count) override {
    for (std::size_t at = 0; at < count; at += kPiece) {
      MPI_Send(values + at, static_cast<int>(std::min(kPiece, count - at)), MPI_DOUBLE, to, kTag,
               MPI_COMM_WORLD);
    }
  }
  void Receive(int from, double* values, std::size_t count) override {
    for (std::size_t at = 0; at < count; at += kPiece) {
      WaitUntil([&] {
        int came = 0;
        MPI_Iprobe(from, kTag, MPI_COMM_WORLD, &came, MPI_STATUS_IGNORE);
        return came != 0;
      });
      MPI_Recv(values + at, static_cast<int>(std::min(kPiece, count - at)), MPI_DOUBLE, from, kTag,
               MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
  }

 private:
  static constexpr std::size_t kPiece = 1 << 28;
  static constexpr int kTag = 1;
  // Polled without a pause this long (the ranks of a quiet machine mostly
  // arrive within it), then with sleeps of kNap.
  static constexpr std::chrono::microseconds kEager{1000};
  static constexpr std::chrono::microseconds kNap{20};

  // Polls done (which drives MPI's progress) until it gives true.
  template <class Done>
  static void WaitUntil(Done done) {
    if (done()) return;
    const auto eager_until = std::chrono::steady_clock::now() + kEager;
    while (std::chrono::steady_clock::now() < eager_until) {
      if (done()) return;
    }
    while (!done()) std::this_thread::sleep_for(kNap);
  }
  void AllArrived() {
    if (ranks_ == 1) return;
    MPI_Request request;
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    WaitUntil([&] {
      int done = 0;
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
      return done != 0;
    });
  }
  void Reduce(std::int64_t* values, std::size_t count, MPI_Op op) {
    AllArrived();
    for (std::size_t at = 0; at < count; at += kPiece) {
      MPI_Allreduce(MPI_IN_PLACE, values + at, static_cast<int>(std::min(kPiece, count - at)),
                    MPI_INT64_T, op, MPI_COMM_WORLD);
    }
  }
  int rank_ = 0;
  int ranks_ = 1;
};

#endif  // MAPTAG_APPS_SOURCE_KOHONEN_TRAINMPI_MPIRANKS_H_
