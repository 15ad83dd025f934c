// The pruned winner search: the variants of search_pruned in the kernel
// table (WinnerKernels.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "Working/NeuralNets/WinnerKernels.h"
#include "Working/NeuralNets/WinnerLanes.h"

namespace {

// The pruned search (see WinnerSearch.cpp for the features and their
// bound). It works on its own copy of the codebook, whose blocks group
// cells that lie close together (bounds.blocks, cell numbers in
// bounds.cells), and on items in groups of kWinnerBlock that start at the
// same block. Each item's features f and the block of its nearest centre
// (its start; the block of its guess, when the caller gave one) are
// computed first; the items are ordered by start, so that
// a group's items lie near each other and need mostly the same blocks.
// A group searches its starts exactly, which gives each item a best
// distance D. Then every other block in turn: the squared feature distance
// from each item to the block's centre is compared with the item's
// threshold widened by the block's radius (the ball around the centre that
// holds its cells' features); when no item of the group reaches the block,
// it is skipped, else its distances are computed exactly for the whole
// group, and the thresholds follow the falling D. (The first such test
// is made for groups of 8 blocks at once, with a ball around the group's
// centre that holds its blocks' balls, then for the blocks of the groups
// reached.) A skipped cell's summed
// distance is provably above the D of the moment for every item, so it can
// neither win nor tie; the cells computed are merged in (distance, cell)
// order, which is the plain loop's result.
//
// The thresholds: a cell whose exact distance delta satisfies
// delta * (1 - (n + 2) u) - n 2^-1075 > D has a summed distance above D
// (each of the n terms and n - 1 sums rounds by at most a factor 1 +- u,
// u = 2^-53, and a square that underflows loses at most 2^-1075). That
// holds once sqrt(delta) > sqrt(D'), D' = (D + 2^-1000) (1 + 2 (n + 2) u).
// The features give sqrt(delta) >= (|F(a) - F(b)| - E_a - E_b) / sigma,
// where |F(a) - F(b)| is the exact feature distance of the computed
// features and E_a, E_b their errors, and |F(a) - F(b)| >= |F(a) - c| - r
// for a block of centre c and radius r (rounded up when it was made). So
// the block is skipped for the item when the computed squared feature
// distance to its centre exceeds
//   (sigma sqrt(D') + E_a + E_max + r)^2 kSlack + 2^-1000.
// kSlack = 1 + 2^-40 covers the rounding of the computed squared feature
// distance (at most features + 2 roundings, a factor (1 + u)^(features + 2))
// and of computing the threshold itself (fewer than ten roundings): far
// fewer than the 2^13 roundings of factor 1 + u that it allows. A NaN
// anywhere compares false and keeps the block; an item whose features are
// not finite is searched whole.
// After this many groups, the search gives up on pruning when more than
// this share of the blocks had to be searched exactly.
constexpr int kProbeGroups = 16;
constexpr double kProbeShare = 0.35;
// The test of a block's cells one by one (cells_reached below) costs about
// what the exact distances of features / n of its items would; it pays
// when it spares at least that share of the exact work. (It does in
// training, where each item starts at its last winner with a tight
// threshold: about 0.7 of the runs of items are spared; for new items on a
// map of 16 inputs about 0.36, below the 7 / 16 it costs.) After this many
// tests in a call, the search stops testing cells when they spared less.
constexpr int kProbeCellTests = 64;
constexpr double kSlack = kWinnerBoundSlack;
constexpr double kTiny = kWinnerBoundTiny;

struct PrunedThreshold {
  double distance;  // in feature units, before a block's radius
  double cell;      // H
};

inline PrunedThreshold ThresholdFor(double best, int n, double sigma, double error) {
  const double d = best < 1e30 ? best : 1e30;  // also for NaN
  const double widened = (d + kTiny) * (1.0 + 2.0 * (n + 2) * 0x1p-53);
  const double distance = sigma * std::sqrt(widened) + error;
  return {distance, distance * distance * kSlack + kTiny};
}

// The smallest lane of v (a NaN lane may or may not be seen), by halving.
template <int L, int H = L / 2, class Positions = std::make_index_sequence<L>>
struct Halves;
template <int L, int H, std::size_t... I>
struct Halves<L, H, std::index_sequence<I...>> {
  using Values = typename Lanes<L>::Values;
  [[gnu::always_inline]] static inline void Upper(const Values& v, Values& upper) {
#if defined(__clang__)
    upper = __builtin_shufflevector(v, v, static_cast<int>((I + H) % L)...);
#else
    constexpr typename Lanes<L>::Cells kUpper = {static_cast<long long>((I + H) % L)...};
    upper = __builtin_shuffle(v, kUpper);
#endif
  }
};

template <int L, int H = L / 2>
[[gnu::always_inline]] inline double Smallest(const typename Lanes<L>::Values& v) {
  if constexpr (H == 0) {
    return v[0];
  } else {
    typename Lanes<L>::Values u;
    Halves<L, H>::Upper(v, u);
    const typename Lanes<L>::Values lower = u < v ? u : v;
    return Smallest<L, H / 2>(lower);
  }
}

template <int L>
[[gnu::always_inline]] inline double LaneMinimum(const LaneBestAny<L>& best) {
  typename Lanes<L>::Values d = best.distance[0];
  for (int p = 1; p < LaneBestAny<L>::kParts; ++p) d = best.distance[p] < d ? best.distance[p] : d;
  return Smallest<L>(d);
}

// K items against one block of the pruned layout, each distance summed in
// the order of the components; cells come in any order.
template <int L, int K>
[[gnu::always_inline]] inline void StepAnyOrder(const double* const* items, const double* block,
                                                int n, const double* ids, LaneBestAny<L>* best) {
  using Values = typename Lanes<L>::Values;
  constexpr int kParts = LaneBest<L>::kParts;
  Values sum[K][kParts];
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) {
#pragma GCC unroll 8
    for (int p = 0; p < kParts; ++p) sum[k][p] = Values{};
  }
  for (int j = 0; j < n; ++j) {
    Values w[kParts];
#pragma GCC unroll 8
    for (int p = 0; p < kParts; ++p) {
      std::memcpy(&w[p], block + static_cast<std::size_t>(j) * kWinnerBlock + p * L, sizeof(Values));
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      const double x = items[k][j];
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) {
        const Values d = x - w[p];
        sum[k][p] += d * d;
      }
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) UpdateAnyOrder<L>(best[k], sum[k], ids);
}

// The kWinnerBlock items of a group against block b, K at a time: the
// runs of K items of which one at least is in mask (bit i: item i).
template <int L, int K>
[[gnu::always_inline]] inline void GroupBlock(const double* const* group, const TWinnerBounds& bounds,
                                              int n, int b, unsigned mask, LaneBestAny<L>* best) {
  const double* block = bounds.blocks + static_cast<std::size_t>(b) * n * kWinnerBlock;
  const double* ids = bounds.cells + static_cast<std::size_t>(b) * kWinnerBlock;
  constexpr unsigned kRun = (1u << K) - 1;
#pragma GCC unroll 8
  for (int k = 0; k < kWinnerBlock; k += K) {
    if (((mask >> k) & kRun) != 0) StepAnyOrder<L, K>(group + k, block, n, ids, best + k);
  }
}

// The items a variant's exact step takes at once (GroupBlock's K): a run
// of them is computed when one of them needs it.
template <int L>
inline constexpr int kExactRun = L == 8 ? 4 : L;

// GroupBlock out of line for each variant: inlined into the large pruned
// search, its sums did not stay in registers.
[[gnu::noinline]] void GroupBlockPlain(const double* const* group, const TWinnerBounds& bounds, int n,
                                       int b, unsigned mask, LaneBestAny<2>* best) {
  GroupBlock<2, kExactRun<2>>(group, bounds, n, b, mask, best);
}
#if defined(__x86_64__) || defined(__i386__)
[[gnu::noinline]] __attribute__((target("avx2"))) void GroupBlockAvx2(
    const double* const* group, const TWinnerBounds& bounds, int n, int b, unsigned mask,
    LaneBestAny<4>* best) {
  GroupBlock<4, kExactRun<4>>(group, bounds, n, b, mask, best);
}
[[gnu::noinline]] __attribute__((target("avx512f"))) void GroupBlockAvx512(
    const double* const* group, const TWinnerBounds& bounds, int n, int b, unsigned mask,
    LaneBestAny<8>* best) {
  GroupBlock<8, kExactRun<8>>(group, bounds, n, b, mask, best);
}
#endif

template <int L>
[[gnu::always_inline]] inline void ExactGroup(const double* const* group, const TWinnerBounds& bounds,
                                              int n, int b, unsigned mask, LaneBestAny<L>* best) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (L == 8) {
    GroupBlockAvx512(group, bounds, n, b, mask, best);
  } else if constexpr (L == 4) {
    GroupBlockAvx2(group, bounds, n, b, mask, best);
  } else {
    GroupBlockPlain(group, bounds, n, b, mask, best);
  }
#else
  GroupBlockPlain(group, bounds, n, b, mask, best);
#endif
}

template <int L, int K>
[[gnu::always_inline]] inline void SearchPruned(const double* const* items, int count, const int* guesses, int m, int n,
                                                const TWinnerBounds& bounds, double* scratch,
                                                int* which, TWinnerBest* out, TWinnerWork* work) {
  using Values = typename Lanes<L>::Values;
  constexpr int kParts = LaneBest<L>::kParts;
  constexpr int kGroup = kWinnerBlock;
  const int num_blocks = (m + kWinnerBlock - 1) / kWinnerBlock;
  const int padded_blocks = WinnerPadded(num_blocks);
  const int padded_inputs = WinnerPadded(n);
  const int num_groups = (num_blocks + kWinnerBlock - 1) / kWinnerBlock;
  const int padded_groups = WinnerPadded(num_groups);
  const int features = bounds.features;
  const int k = features - 1;
  // scratch: the features of every item, its error, the centre distances.
  double* feature = scratch;
  double* errors = feature + static_cast<std::size_t>(count) * features;
  double* g = errors + count;
  int* start = which;
  int* order = which + count;
  int* list = order + count + num_blocks + 1;  // after the counters of the sort
  alignas(64) double a[kWinnerBoundInputs];
  alignas(64) double y[kWinnerBoundInputs];
  int whole = 0;  // items searched whole come first in order
  for (int item = 0; item < count; ++item) {
    const double* x = items[item];
    double* f = feature + static_cast<std::size_t>(item) * features;
    // (Sums in any order: the error bounds hold for every order, so they
    // are split for shorter chains of additions.)
    // (Four sums, input j into sum j % 4, named so that they stay in
    // registers.)
    double length0 = 0.0, length1 = 0.0, length2 = 0.0, length3 = 0.0;
    for (int j = 0; j < n; ++j) a[j] = x[j] - bounds.mean[j];
    for (int j = 0; j < n; j += 4) {
      length0 += a[j] * a[j];
      if (j + 1 < n) length1 += a[j + 1] * a[j + 1];
      if (j + 2 < n) length2 += a[j + 2] * a[j + 2];
      if (j + 3 < n) length3 += a[j + 3] * a[j + 3];
    }
    const double length = (length0 + length1) + (length2 + length3);
    // y = R a, the rotation stored column by column.
    for (int t = 0; t < padded_inputs; t += L) {
      Values sum0{}, sum1{}, sum2{}, sum3{};
      const double* column = bounds.rotation + t;
      auto add = [&](Values& sum, int j) {
        Values r;
        std::memcpy(&r, column + static_cast<std::size_t>(j) * padded_inputs, sizeof(Values));
        sum += r * a[j];
      };
      int j = 0;
      for (; j + 4 <= n; j += 4) {
        add(sum0, j);
        add(sum1, j + 1);
        add(sum2, j + 2);
        add(sum3, j + 3);
      }
      if (j < n) add(sum0, j);
      if (j + 1 < n) add(sum1, j + 1);
      if (j + 2 < n) add(sum2, j + 2);
      const Values total = (sum0 + sum1) + (sum2 + sum3);
      std::memcpy(y + t, &total, sizeof(Values));
    }
    double residual = 0.0;
    for (int t = 0; t < k; ++t) f[t] = y[t];
    for (int t = k; t < n; ++t) residual += y[t] * y[t];
    f[k] = std::sqrt(residual);
    errors[item] = bounds.error_factor * std::sqrt(length) * kSlack + kTiny + bounds.cell_error;
    if (!(length < 1e300) || !(residual < 1e300) || !(errors[item] < 1e300)) {
      start[item] = -1;
      ++whole;
      continue;
    }
    // The start: the block of the item's guess, if it has one; else the
    // nearest block centre within the group of 8 blocks of the nearest
    // group centre.
    if (guesses != nullptr && guesses[item] >= 0 && guesses[item] < m) {
      start[item] = bounds.cell_blocks[guesses[item]];
      continue;
    }
    Values nearest = Values{} + std::numeric_limits<double>::infinity();
    for (int c = 0; c < padded_groups; c += L) {
      Values sum{};
      for (int t = 0; t < features; ++t) {
        Values centre;
        std::memcpy(&centre, bounds.group_centres + static_cast<std::size_t>(t) * padded_groups + c, sizeof(Values));
        const Values d = f[t] - centre;
        sum += d * d;
      }
      std::memcpy(g + c, &sum, sizeof(Values));
      nearest = sum < nearest ? sum : nearest;
    }
    const double smallest = Smallest<L>(nearest);
    int group = 0;
    while (group + 1 < num_groups && !(g[group] <= smallest)) ++group;
    int s = group * kWinnerBlock;
    double best_centre = std::numeric_limits<double>::infinity();
    for (int p = 0; p < kParts; ++p) {
      Values sum{};
      for (int t = 0; t < features; ++t) {
        Values centre;
        std::memcpy(&centre, bounds.centres + static_cast<std::size_t>(t) * padded_blocks + group * kWinnerBlock + p * L,
                    sizeof(Values));
        const Values d = f[t] - centre;
        sum += d * d;
      }
      for (int l = 0; l < L; ++l) {
        const int b = group * kWinnerBlock + p * L + l;
        if (b < num_blocks && sum[l] < best_centre) {
          best_centre = sum[l];
          s = b;
        }
      }
    }
    start[item] = s;
  }
  // Items by start (stably, so the order depends on the items alone); the
  // items searched whole (start -1) first.
  {
    int* counts = order + count;  // num_blocks + 1 counters
    for (int b = 0; b <= num_blocks; ++b) counts[b] = 0;
    for (int item = 0; item < count; ++item) ++counts[start[item] + 1];
    int at = 0;
    for (int b = 0; b <= num_blocks; ++b) {
      const int here = counts[b];
      counts[b] = at;
      at += here;
    }
    for (int item = 0; item < count; ++item) order[counts[start[item] + 1]++] = item;
  }
  work->items += count;

  // Items whose features are not finite: the whole search.
  auto search_whole = [&](int item) {
    LaneBest<L> lanes;
    Reset(lanes);
    const std::size_t block_size = static_cast<std::size_t>(n) * kWinnerBlock;
    for (int b = 0; b < num_blocks; ++b) {
      Step<L, 1, 1>(items + item, bounds.whole + b * block_size, n, b * kWinnerBlock, &lanes);
    }
    out[item] = Merge(lanes, m);
    work->exact_blocks += num_blocks;
  };
  for (int c = 0; c < whole; ++c) search_whole(order[c]);

  long long group_blocks = 0;  // exact blocks of the groups so far
  // The cell tests so far, the runs of items of the exact step they
  // spared, and whether they are still made (see kProbeCellTests).
  constexpr int kRun = kExactRun<L>;
  constexpr int kRunsPerBlock = kWinnerBlock / kRun;
  long long cell_tests = 0;
  long long runs_spared = 0;
  bool test_cells = true;
  for (int first = whole; first < count; first += kGroup) {
    // Pruning that does not pay shows in the first groups: the rest is
    // left to the whole search (marked for the caller).
    const int groups_done = (first - whole) / kGroup;
    if (groups_done == kProbeGroups &&
        group_blocks > kProbeShare * static_cast<double>(groups_done) * num_blocks) {
      for (int c = first; c < count; ++c) out[order[c]] = TWinnerBest{1e30, kWinnerLeft};
      return;
    }
    const int members = std::min(kGroup, count - first);
    const double* group[kGroup];
    int seen[kGroup];
    int starts = 0;
    alignas(64) double lane_features[kWinnerMaxFeatures][kGroup];
    alignas(64) double lane_error[kGroup];
    for (int i = 0; i < kGroup; ++i) {
      // A short group repeats its last item; only members are kept.
      const int item = order[first + std::min(i, members - 1)];
      group[i] = items[item];
      for (int t = 0; t < features; ++t) lane_features[t][i] = feature[static_cast<std::size_t>(item) * features + t];
      lane_error[i] = errors[item];
      bool known = false;
      for (int u = 0; u < starts; ++u) known |= seen[u] == start[item];
      if (!known) seen[starts++] = start[item];
    }
    Values f[kWinnerMaxFeatures][kParts];
    Values error[kParts];
    for (int t = 0; t < features; ++t) std::memcpy(f[t], lane_features[t], sizeof f[t]);
    std::memcpy(error, lane_error, sizeof error);
    LaneBestAny<L> best[kGroup];
    for (int i = 0; i < kGroup; ++i) Reset(best[i]);
    for (int u = 0; u < starts; ++u) ExactGroup<L>(group, bounds, n, seen[u], 0xFFu, best);
    long long exact = starts;
    // Each item's reach in feature units, before a block's radius.
    Values reach[kParts];
    // The same reach as one number per item, and each item's limit on the
    // squared feature distance to a cell (in lanes of items as well).
    alignas(64) double item_reach[kGroup];
    alignas(64) double cell_limit[kGroup];
    Values limit_lanes[kParts];
    auto thresholds = [&] {
      alignas(64) double lane_reach[kGroup];
      for (int i = 0; i < kGroup; ++i) {
        lane_reach[i] = ThresholdFor(LaneMinimum(best[i]), n, bounds.norm_bound, 0.0).distance;
        const double distance = lane_reach[i] + lane_error[i];
        item_reach[i] = distance;
        cell_limit[i] = distance * distance * kSlack + kTiny;
      }
      std::memcpy(reach, lane_reach, sizeof reach);
      std::memcpy(limit_lanes, cell_limit, sizeof limit_lanes);
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) reach[p] += error[p];
    };
    thresholds();
    // The smallest margin of any item of the group to block b's ball: the
    // block is reached when it is not positive (a NaN counts as reached).
    auto margin_to = [&](int b) {
      const double radius = bounds.radii[b];
      Values margin[kParts];
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) {
        Values sum{};
        for (int t = 0; t < features; ++t) {
          const Values d = f[t][p] - bounds.centres[static_cast<std::size_t>(t) * padded_blocks + b];
          sum += d * d;
        }
        const Values limit = reach[p] + radius;
        margin[p] = sum - (limit * limit * kSlack + kTiny);
        margin[p] = margin[p] > 0.0 ? margin[p] : Values{} - 1.0;
      }
#pragma GCC unroll 8
      for (int p = 1; p < kParts; ++p) margin[0] = margin[p] < margin[0] ? margin[p] : margin[0];
      return Smallest<L>(margin[0]);
    };
    // Whether some item's features come within its threshold of some cell
    // of block b (bit i: item i). The items run in the lanes, the cells one
    // after the other: each sum is the same as taken item by item, and no
    // lane needs a reduction. A NaN sum counts as reached.
    auto cells_reached = [&](int b) {
      using Cells = typename Lanes<L>::Cells;
      const double* cells = bounds.cell_features + static_cast<std::size_t>(b) * features * kWinnerBlock;
      Cells far[kParts];
#pragma GCC unroll 8
      for (int p = 0; p < kParts; ++p) far[p] = Cells{} - 1;
      for (int l = 0; l < kWinnerBlock; ++l) {
        Values sum[kParts];
#pragma GCC unroll 8
        for (int p = 0; p < kParts; ++p) sum[p] = Values{};
        for (int t = 0; t < features; ++t) {
          const double w = cells[t * kWinnerBlock + l];
#pragma GCC unroll 8
          for (int p = 0; p < kParts; ++p) {
            const Values d = f[t][p] - w;
            sum[p] += d * d;
          }
        }
#pragma GCC unroll 8
        for (int p = 0; p < kParts; ++p) far[p] &= sum[p] - limit_lanes[p] > 0.0;
      }
      unsigned mask = 0;
      for (int p = 0; p < kParts; ++p) {
        for (int l = 0; l < L; ++l) mask |= static_cast<unsigned>(far[p][l] == 0) << (p * L + l);
      }
      return mask;
    };
    // Every block against the first thresholds, without branches; then the
    // blocks reached, each tested again as the thresholds fall.
    // The first test runs L groups of blocks, then L blocks of a group
    // reached, in the lanes, item after item: each sum and comparison is
    // margin_to's for one item, with a group's centre and radius, whose
    // ball holds the balls of its blocks, or a block's.
    int reached = 0;
    using Cells = typename Lanes<L>::Cells;
    auto far_from = [&](const double* centres, std::size_t stride, std::size_t at, const double* radii,
                        Cells& far) {
      Values radius;
      std::memcpy(&radius, radii + at, sizeof radius);
      far = Cells{} - 1;
#pragma GCC unroll 8
      for (int i = 0; i < kGroup; ++i) {
        Values sum{};
        for (int t = 0; t < features; ++t) {
          Values centre;
          std::memcpy(&centre, centres + static_cast<std::size_t>(t) * stride + at, sizeof centre);
          const Values d = lane_features[t][i] - centre;
          sum += d * d;
        }
        const Values limit = item_reach[i] + radius;
        far &= sum - (limit * limit * kSlack + kTiny) > 0.0;
      }
    };
    for (int s0 = 0; s0 < num_groups; s0 += L) {
      Cells far_groups;
      far_from(bounds.group_centres, padded_groups, s0, bounds.group_radii, far_groups);
      for (int l = 0; l < L && s0 + l < num_groups; ++l) {
        if (far_groups[l] != 0) continue;
        const int end = std::min(num_blocks, (s0 + l + 1) * kWinnerBlock);
        for (int b0 = (s0 + l) * kWinnerBlock; b0 < end; b0 += L) {
          Cells far;
          far_from(bounds.centres, padded_blocks, b0, bounds.radii, far);
          for (int e = 0; e < L && b0 + e < end; ++e) {
            list[reached] = b0 + e;
            reached += far[e] == 0;
          }
        }
      }
    }
    for (int c = 0; c < reached; ++c) {
      const int b = list[c];
      bool started = false;
      for (int u = 0; u < starts; ++u) started |= seen[u] == b;
      if (started || (exact > starts && margin_to(b) > 0.0)) continue;
      unsigned mask = (1u << kGroup) - 1;
      if (test_cells) {
        mask = cells_reached(b);
        for (int r = 0; r < kWinnerBlock; r += kRun) {
          runs_spared += ((mask >> r) & ((1u << kRun) - 1)) == 0;
        }
        if (++cell_tests == kProbeCellTests &&
            runs_spared * n < static_cast<long long>(features) * kRunsPerBlock * cell_tests) {
          test_cells = false;
        }
      }
      if (mask == 0) continue;
      ExactGroup<L>(group, bounds, n, b, mask, best);
      ++exact;
      if (exact % 4 == 0) thresholds();
    }
    for (int i = 0; i < members; ++i) {
      if (Tied(best[i])) {
        search_whole(order[first + i]);
      } else {
        out[order[first + i]] = Merge(best[i], m);
      }
    }
    work->exact_blocks += exact * members;
    work->feature_blocks += static_cast<long long>(num_blocks) * members;
    group_blocks += exact;
  }
}

}  // namespace

void SearchPrunedPlain(const double* const* items, int count, const int* guesses, int m, int n,
                       const TWinnerBounds& bounds, double* scratch, int* which,
                       TWinnerBest* best, TWinnerWork* work) {
  SearchPruned<2, 2>(items, count, guesses, m, n, bounds, scratch, which, best, work);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SearchPrunedAvx2(const double* const* items, int count, const int* guesses, int m, int n,
                                                      const TWinnerBounds& bounds, double* scratch,
                                                      int* which, TWinnerBest* best,
                                                      TWinnerWork* work) {
  SearchPruned<4, 4>(items, count, guesses, m, n, bounds, scratch, which, best, work);
}

__attribute__((target("avx512f"))) void SearchPrunedAvx512(const double* const* items, int count, const int* guesses, int m, int n,
                                                           const TWinnerBounds& bounds,
                                                           double* scratch, int* which,
                                                           TWinnerBest* best, TWinnerWork* work) {
  SearchPruned<8, 8>(items, count, guesses, m, n, bounds, scratch, which, best, work);
}
#endif
