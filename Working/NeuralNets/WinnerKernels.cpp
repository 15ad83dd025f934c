#include "Working/NeuralNets/WinnerKernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "Working/Exceptions/FatalAssert.h"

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

constexpr char kSourceFile[] = "Working/NeuralNets/WinnerKernels.cpp";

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

// Groups of up to kGroup items, in whole steps of K, walk the blocks
// together; the items left over go one at a time, B blocks per step.
template <int L, int K, int B>
[[gnu::always_inline]] inline void SearchBlocks(const double* const* items, int count,
                                                const double* blocks, int m, int n,
                                                TWinnerBest* out) {
  constexpr int kGroup = 4 * K;
  const int num_blocks = (m + kWinnerBlock - 1) / kWinnerBlock;
  const std::size_t block_size = static_cast<std::size_t>(n) * kWinnerBlock;
  int first = 0;
  while (count - first >= K) {
    const int group = std::min(kGroup, (count - first) / K * K);
    LaneBest<L> best[kGroup];
    for (int g = 0; g < group; ++g) Reset(best[g]);
    for (int b = 0; b < num_blocks; ++b) {
      for (int s = 0; s < group; s += K) {
        Step<L, K, 1>(items + first + s, blocks + b * block_size, n, b * kWinnerBlock, best + s);
      }
    }
    for (int g = 0; g < group; ++g) out[first + g] = Merge(best[g], m);
    first += group;
  }
  for (; first < count; ++first) {
    LaneBest<L> best;
    Reset(best);
    int b = 0;
    for (; b + B <= num_blocks; b += B) {
      Step<L, 1, B>(items + first, blocks + b * block_size, n, b * kWinnerBlock, &best);
    }
    for (; b < num_blocks; ++b) {
      Step<L, 1, 1>(items + first, blocks + b * block_size, n, b * kWinnerBlock, &best);
    }
    out[first] = Merge(best, m);
  }
}

// The shuffles of one stage of an L x L transpose: the pairs of vectors S
// apart exchange their blocks of S elements. (GCC and Clang name the
// two-vector shuffle differently.)
template <int L, int S, class Positions = std::make_index_sequence<L>>
struct TransposeShuffles;
template <int L, int S, std::size_t... I>
struct TransposeShuffles<L, S, std::index_sequence<I...>> {
  using Values = typename Lanes<L>::Values;
  // a and b become the low and the high blocks of the pair.
  [[gnu::always_inline]] static inline void Exchange(Values& a, Values& b) {
#if defined(__clang__)
    const Values low =
        __builtin_shufflevector(a, b, static_cast<int>((I & S) != 0 ? I - S + L : I)...);
    b = __builtin_shufflevector(a, b, static_cast<int>((I & S) != 0 ? I + L : I + S)...);
#else
    constexpr typename Lanes<L>::Cells kLow = {
        static_cast<long long>((I & S) != 0 ? I - S + L : I)...};
    constexpr typename Lanes<L>::Cells kHigh = {
        static_cast<long long>((I & S) != 0 ? I + L : I + S)...};
    const Values low = __builtin_shuffle(a, b, kLow);
    b = __builtin_shuffle(a, b, kHigh);
#endif
    a = low;
  }
};

// r[c] holds L consecutive components of row c; afterwards r[q] holds
// component q of the L rows.
template <int L, int S = 1>
[[gnu::always_inline]] inline void Transpose(typename Lanes<L>::Values* r) {
  if constexpr (S < L) {
#pragma GCC unroll 8
    for (int i = 0; i < L; ++i) {
      if ((i & S) != 0) continue;
      TransposeShuffles<L, S>::Exchange(r[i], r[i + S]);
    }
    Transpose<L, S * 2>(r);
  }
}

// Row-major cells, B blocks' worth of rows per step. The rows are read L
// components at a time and turned in registers so that each lane again
// holds one cell; the components past the last whole group of L are
// gathered lane by lane, and the rows past the last whole step go through
// the plain loop.
template <int L, int B>
[[gnu::always_inline]] inline TWinnerBest SearchRows(const double* input, const double* rows,
                                                     std::size_t stride, int m, int n) {
  using Values = typename Lanes<L>::Values;
  constexpr int kParts = LaneBest<L>::kParts;
  constexpr int kTile = B * kWinnerBlock;
  LaneBest<L> lanes;
  Reset(lanes);
  int first = 0;
  for (; first + kTile <= m; first += kTile) {
    const double* row[kTile];
    for (int c = 0; c < kTile; ++c) row[c] = rows + static_cast<std::size_t>(first + c) * stride;
    Values sum[B][kParts];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) sum[b][p] = Values{};
    }
    int j = 0;
    for (; j + L <= n; j += L) {
#pragma GCC unroll 8
      for (int b = 0; b < B; ++b) {
#pragma GCC unroll 8
        for (int p = 0; p < kParts; ++p) {
          Values w[L];
#pragma GCC unroll 8
          for (int c = 0; c < L; ++c) std::memcpy(&w[c], row[b * kWinnerBlock + p * L + c] + j, sizeof(Values));
          Transpose<L>(w);
#pragma GCC unroll 8
          for (int q = 0; q < L; ++q) {
            const Values d = input[j + q] - w[q];
            sum[b][p] += d * d;
          }
        }
      }
    }
    for (; j < n; ++j) {
      const double x = input[j];
#pragma GCC unroll 8
      for (int b = 0; b < B; ++b) {
#pragma GCC unroll 8
        for (int p = 0; p < kParts; ++p) {
          Values w;
#pragma GCC unroll 8
          for (int l = 0; l < L; ++l) w[l] = row[b * kWinnerBlock + p * L + l][j];
          const Values d = x - w;
          sum[b][p] += d * d;
        }
      }
    }
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) Update<L>(lanes, sum[b], first + b * kWinnerBlock);
  }
  TWinnerBest best = Merge(lanes, m);
  for (; first < m; ++first) {
    const double* row = rows + static_cast<std::size_t>(first) * stride;
    double distance = 0.0;
    for (int j = 0; j < n; ++j) {
      const double d = input[j] - row[j];
      distance += d * d;
    }
    best.Consider(first, distance);
  }
  return best;
}

// The variants. Plain is generic vector code for the build's baseline
// instruction set (SSE2 on x86-64); the others are the same code compiled
// for wider registers.
void SearchBlocksPlain(const double* const* items, int count, const double* blocks, int m, int n,
                       TWinnerBest* best) {
  SearchBlocks<2, 2, 2>(items, count, blocks, m, n, best);
}
TWinnerBest SearchRowsPlain(const double* input, const double* rows, std::size_t stride, int m, int n) {
  return SearchRows<2, 1>(input, rows, stride, m, n);
}

#if defined(__x86_64__) || defined(__i386__)
#define MAPTAG_WINNER_X86 1

__attribute__((target("avx2"))) void SearchBlocksAvx2(const double* const* items, int count,
                                                      const double* blocks, int m, int n,
                                                      TWinnerBest* best) {
  SearchBlocks<4, 4, 4>(items, count, blocks, m, n, best);
}
__attribute__((target("avx2"))) TWinnerBest SearchRowsAvx2(const double* input, const double* rows,
                                                           std::size_t stride, int m, int n) {
  return SearchRows<4, 2>(input, rows, stride, m, n);
}

__attribute__((target("avx512f"))) void SearchBlocksAvx512(const double* const* items, int count,
                                                           const double* blocks, int m, int n,
                                                           TWinnerBest* best) {
  SearchBlocks<8, 8, 8>(items, count, blocks, m, n, best);
}
__attribute__((target("avx512f"))) TWinnerBest SearchRowsAvx512(const double* input,
                                                                const double* rows,
                                                                std::size_t stride, int m, int n) {
  return SearchRows<8, 2>(input, rows, stride, m, n);
}
#endif

// Narrowest first.
constexpr TWinnerKernel kKernels[] = {
    {TWinnerVariant::kPlain, "plain", SearchBlocksPlain, SearchRowsPlain},
#ifdef MAPTAG_WINNER_X86
    {TWinnerVariant::kAvx2, "avx2", SearchBlocksAvx2, SearchRowsAvx2},
    {TWinnerVariant::kAvx512, "avx512", SearchBlocksAvx512, SearchRowsAvx512},
#endif
};

const TWinnerKernel* KernelOf(TWinnerVariant variant) {
  for (const TWinnerKernel& kernel : kKernels) {
    if (kernel.variant == variant) return &kernel;
  }
  return nullptr;
}

bool ProcessorRuns(TWinnerVariant variant) {
#ifdef MAPTAG_WINNER_X86
  __builtin_cpu_init();
  switch (variant) {
    case TWinnerVariant::kPlain:
      return true;
    case TWinnerVariant::kAvx2:
      return __builtin_cpu_supports("avx2");
    case TWinnerVariant::kAvx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return variant == TWinnerVariant::kPlain;
#endif
}

const TWinnerKernel& Widest() {
  static const TWinnerKernel* const widest = [] {
    const TWinnerKernel* chosen = &kKernels[0];
    for (const TWinnerKernel& kernel : kKernels) {
      if (ProcessorRuns(kernel.variant)) chosen = &kernel;
    }
    return chosen;
  }();
  return *widest;
}

std::atomic<const TWinnerKernel*> held{nullptr};

}  // namespace

bool WinnerVariantSupported(TWinnerVariant variant) {
  return KernelOf(variant) != nullptr && ProcessorRuns(variant);
}

const TWinnerKernel& ActiveWinnerKernel() {
  const TWinnerKernel* kernel = held.load(std::memory_order_acquire);
  return kernel != nullptr ? *kernel : Widest();
}

TWinnerVariantForTesting::TWinnerVariantForTesting(TWinnerVariant variant) {
  FatalAssert(WinnerVariantSupported(variant), "WinnerVariantSupported(variant)", kSourceFile,
              __LINE__);
  previous_ = held.exchange(KernelOf(variant), std::memory_order_acq_rel);
}

TWinnerVariantForTesting::~TWinnerVariantForTesting() {
  held.store(previous_, std::memory_order_release);
}
