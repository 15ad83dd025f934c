#include "Working/NeuralNets/WinnerKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/WinnerLanes.h"

// The searches of the whole codebook, in blocks and in rows (the lanes and
// why they give the plain loop's result: WinnerLanes.h), the kernel table
// and the choice of a kernel. The pruned search: WinnerPruned.cpp.
namespace {

constexpr char kSourceFile[] = "Working/NeuralNets/WinnerKernels.cpp";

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
    {TWinnerVariant::kPlain, "plain", SearchBlocksPlain, SearchRowsPlain, SearchPrunedPlain},
#ifdef MAPTAG_WINNER_X86
    {TWinnerVariant::kAvx2, "avx2", SearchBlocksAvx2, SearchRowsAvx2, SearchPrunedAvx2},
    {TWinnerVariant::kAvx512, "avx512", SearchBlocksAvx512, SearchRowsAvx512, SearchPrunedAvx512},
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
              889);
  previous_ = held.exchange(KernelOf(variant), std::memory_order_acq_rel);
}

TWinnerVariantForTesting::~TWinnerVariantForTesting() {
  held.store(previous_, std::memory_order_release);
}
