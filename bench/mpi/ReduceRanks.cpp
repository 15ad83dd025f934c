// The per-epoch reduction of Maptrain-mpi on its own: the winner sums of a
// map (cells x inputs exact sums, the counts, the distance) summed over
// all ranks, as every epoch sums them, timed over repetitions.
//
//   mpirun -np 2 build-bench/bench/ReduceRanks [cells inputs repetitions]
//
// Prints, on rank 0, the words each rank sends, and the mean and least
// time of one reduction in milliseconds.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Working/MapJobs/TrainRanks.h"
#include "Working/NeuralNets/KohonenTraining.h"
#include "apps/source/Kohonen/TrainMpi/MpiRanks.h"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  {
    const int cells = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int inputs = argc > 2 ? std::atoi(argv[2]) : 64;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 20;
    TMpiRanks ranks;
    TWinnerSums sums(cells, inputs);
    // Every cell reached by an item of values like those of the training
    // benchmark (decimals up to about 10), so that the window is the one
    // such data needs.
    TSeededDraws draws(static_cast<std::uint64_t>(ranks.Rank()) + 1);
    std::vector<double> row(inputs);
    // Added as an epoch adds them, the windows then agreed (as after the
    // first epoch).
    SumTogether(ranks, [&] {
      for (int c = 0; c < cells; ++c) {
        for (double& v : row) v = static_cast<double>(draws.Below(1000000000)) * 1e-8;
        sums.sums.AddRow(static_cast<std::size_t>(c) * inputs, row.data(), inputs);
        ++sums.counts[c];
        sums.distance.Add(0, row[0]);
        ++sums.items;
      }
    }, sums);
    double total = 0;
    double least = 1e300;
    for (int r = 0; r < repetitions; ++r) {
      TWinnerSums copy = sums;
      MPI_Barrier(MPI_COMM_WORLD);
      const double start = MPI_Wtime();
      SumTogether(ranks, [] {}, copy);
      const double took = MPI_Wtime() - start;
      total += took;
      least = std::min(least, took);
    }
    if (ranks.Rank() == 0) {
      std::printf("%d ranks, %d cells x %d inputs: %zu words of %d digits per rank; reduction "
                  "%.2f ms mean, %.2f ms least over %d\n",
                  ranks.Ranks(), cells, inputs, sums.sums.Words().size() + cells + 1,
                  sums.sums.Digits(), 1e3 * total / repetitions, 1e3 * least, repetitions);
    }
  }
  MPI_Finalize();
  return 0;
}
