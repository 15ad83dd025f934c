// The lanes of the winner kernels (internal to the library, not
// installed): the vector types, each lane's best cell and the steps that
// sum distances block by block, shared by the searches of the codebook
// in blocks and in rows (WinnerKernels.cpp) and by the pruned search
// (WinnerPruned.cpp). Each file compiles them into its own variants for
// several instruction sets, so they have internal linkage there.
#ifndef MAPTAG_WORKING_NEURALNETS_WINNERLANES_H_
#define MAPTAG_WORKING_NEURALNETS_WINNERLANES_H_

#include <cstddef>
#include <cstring>

#include "Working/NeuralNets/WinnerKernels.h"

// How the kernels stay bit-identical to the plain loop while running many
// cells at once. Each vector lane is one cell: lane l of a step sums
// (x[j] - w)² for its own cell, component by component from 0.0, with the
// same IEEE subtraction, product and sum as the plain loop (the build
// forbids fused multiply-adds), so every cell's distance is the plain
// loop's to the bit. Each lane then keeps its own best cell with the plain
// loop's strict comparison, visiting its cells in ascending order; the
// lanes are merged at the end by distance, equal distances going to the
// lower cell. That is the plain loop's result: the lowest cell among those
// at the smallest distance below 1e30. The NaN weights of the cells that
// pad the last block never win; with no components at all their distance
// is 0, so the merge also skips cells past the map.
//
// Speed comes from independent sums: a step runs K items against B blocks,
// K * B * (8 / L) vector sums at once, enough to hide the latency of the
// additions. Items are searched in groups that walk the codebook block by
// block, so each block is loaded from memory once per group and serves
// every item of it from the cache.
namespace {

template <int L>
struct Lanes {
  typedef double Values __attribute__((vector_size(L * sizeof(double))));
  typedef long long Cells __attribute__((vector_size(L * sizeof(long long))));
};

// The best cell of each lane for one item.
template <int L>
struct LaneBest {
  static constexpr int kParts = kWinnerBlock / L;
  typename Lanes<L>::Values distance[kParts];
  typename Lanes<L>::Cells cell[kParts];
};

template <int L>
[[gnu::always_inline]] inline void Reset(LaneBest<L>& best) {
  for (int p = 0; p < LaneBest<L>::kParts; ++p) {
    best.distance[p] = typename Lanes<L>::Values{} + 1e30;
    best.cell[p] = typename Lanes<L>::Cells{} - 1;
  }
}

// The sums of one block (kParts vectors, cells first_cell onwards) against
// the item's lane bests.
template <int L>
[[gnu::always_inline]] inline void Update(LaneBest<L>& best, const typename Lanes<L>::Values* sum,
                                          long long first_cell) {
  using Cells = typename Lanes<L>::Cells;
  Cells lane{};
  for (int l = 0; l < L; ++l) lane[l] = l;
#pragma GCC unroll 8
  for (int p = 0; p < LaneBest<L>::kParts; ++p) {
    const Cells nearer = sum[p] < best.distance[p];
    best.distance[p] = nearer ? sum[p] : best.distance[p];
    best.cell[p] = nearer ? lane + (first_cell + p * L) : best.cell[p];
  }
}

// The best cell of each lane for one item when cells come in any order,
// cell numbers held as doubles (exact below 2^53). A lane keeps the first
// of equal distances it sees, which is the plain loop's choice only when
// the lower cell came first; so every equal distance is counted in ties,
// and an item with any is searched again in cell order.
template <int L>
struct LaneBestAny {
  static constexpr int kParts = kWinnerBlock / L;
  typename Lanes<L>::Values distance[kParts];
  typename Lanes<L>::Values cell[kParts];
  typename Lanes<L>::Values ties[kParts];
};

template <int L>
[[gnu::always_inline]] inline void Reset(LaneBestAny<L>& best) {
  for (int p = 0; p < LaneBestAny<L>::kParts; ++p) {
    best.distance[p] = typename Lanes<L>::Values{} + 1e30;
    best.cell[p] = typename Lanes<L>::Values{} - 1.0;
    best.ties[p] = typename Lanes<L>::Values{};
  }
}

// (Each selection straight from one comparison: combined comparisons
// would turn AVX-512 masks into vectors, done lane by lane there.)
template <int L>
[[gnu::always_inline]] inline void UpdateAnyOrder(LaneBestAny<L>& best,
                                                  const typename Lanes<L>::Values* sum,
                                                  const double* ids) {
  using Values = typename Lanes<L>::Values;
  using Cells = typename Lanes<L>::Cells;
#pragma GCC unroll 8
  for (int p = 0; p < LaneBestAny<L>::kParts; ++p) {
    Values cells;
    std::memcpy(&cells, ids + p * L, sizeof cells);
    const Cells equal = sum[p] == best.distance[p];
    best.ties[p] = equal ? best.ties[p] + 1.0 : best.ties[p];
    const Cells nearer = sum[p] < best.distance[p];
    best.distance[p] = nearer ? sum[p] : best.distance[p];
    best.cell[p] = nearer ? cells : best.cell[p];
  }
}

template <int L>
[[gnu::always_inline]] inline bool Tied(const LaneBestAny<L>& best) {
  typename Lanes<L>::Values t = best.ties[0];
  for (int p = 1; p < LaneBestAny<L>::kParts; ++p) t += best.ties[p];
  double total = 0.0;
  for (int l = 0; l < L; ++l) total += t[l];
  return total != 0.0;
}

template <int L>
[[gnu::always_inline]] inline TWinnerBest Merge(const LaneBestAny<L>& lanes, int m) {
  TWinnerBest best;
  for (int p = 0; p < LaneBestAny<L>::kParts; ++p) {
    for (int l = 0; l < L; ++l) {
      const double cell = lanes.cell[p][l];
      const double distance = lanes.distance[p][l];
      if (!(cell >= 0.0 && cell < m)) continue;
      if (distance < best.distance || (distance == best.distance && cell < best.cell)) {
        best.distance = distance;
        best.cell = static_cast<int>(cell);
      }
    }
  }
  return best;
}

template <int L>
[[gnu::always_inline]] inline TWinnerBest Merge(const LaneBest<L>& lanes, int m) {
  TWinnerBest best;
  for (int p = 0; p < LaneBest<L>::kParts; ++p) {
    for (int l = 0; l < L; ++l) {
      const long long cell = lanes.cell[p][l];
      const double distance = lanes.distance[p][l];
      if (cell < 0 || cell >= m) continue;
      if (distance < best.distance || (distance == best.distance && cell < best.cell)) {
        best.distance = distance;
        best.cell = static_cast<int>(cell);
      }
    }
  }
  return best;
}

// K items against the B consecutive blocks from block on (cells from
// first_cell on).
template <int L, int K, int B>
[[gnu::always_inline]] inline void Step(const double* const* items, const double* block, int n,
                                        int first_cell, LaneBest<L>* best) {
  using Values = typename Lanes<L>::Values;
  constexpr int kParts = LaneBest<L>::kParts;
  const std::size_t block_size = static_cast<std::size_t>(n) * kWinnerBlock;
  Values sum[K][B][kParts];
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) {
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) sum[k][b][p] = Values{};
    }
  }
  for (int j = 0; j < n; ++j) {
    Values w[B][kParts];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) {
        std::memcpy(&w[b][p], block + b * block_size + static_cast<std::size_t>(j) * kWinnerBlock + p * L,
                    sizeof(Values));
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      const double x = items[k][j];
#pragma GCC unroll 8
      for (int b = 0; b < B; ++b) {
#pragma GCC unroll 8
        for (int p = 0; p < kParts; ++p) {
          const Values d = x - w[b][p];
          sum[k][b][p] += d * d;
        }
      }
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) {
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) Update<L>(best[k], sum[k][b], first_cell + b * kWinnerBlock);
  }
}

}  // namespace

// The variants of the pruned search (WinnerPruned.cpp), for the kernel
// table: generic vector code for the build's baseline instruction set and
// the same code compiled for wider registers.
void SearchPrunedPlain(const double* const* items, int count, const int* guesses, int m, int n,
                       const TWinnerBounds& bounds, double* scratch, int* which,
                       TWinnerBest* best, TWinnerWork* work);
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SearchPrunedAvx2(const double* const* items, int count, const int* guesses,
                                                      int m, int n, const TWinnerBounds& bounds,
                                                      double* scratch, int* which,
                                                      TWinnerBest* best, TWinnerWork* work);
__attribute__((target("avx512f"))) void SearchPrunedAvx512(const double* const* items, int count, const int* guesses,
                                                           int m, int n,
                                                           const TWinnerBounds& bounds,
                                                           double* scratch, int* which,
                                                           TWinnerBest* best, TWinnerWork* work);
#endif

#endif  // MAPTAG_WORKING_NEURALNETS_WINNERLANES_H_
