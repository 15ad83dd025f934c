#include "Working/NeuralNets/KohonenTraining.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Working/NeuralNets/TrainingInternals.h"

using namespace kohonen_training;

namespace {

// The neighbourhood sums, one grid dimension at a time. For dimension k
// the cells fall into blocks of side * stride cells (stride: the cells
// between neighbours along k); within a block, cell position f along k
// owns a row of stride * width values, contiguous. Each output row c is
//
//   out[c][e] = 0 + w(|c - f0|) in[f0][e] + w(|c - f1|) in[f1][e] + ...
//
// over the positions f in ascending order, each product rounded and then
// added. Only the products that are not 0 can change such a sum: it starts
// at +0 and so never becomes -0, and adding +0 or -0 to anything else
// leaves it as it was. So positions beyond the weights' reach (where the
// Gaussian is 0 in double precision) and rows that are all 0 (cells no
// item reached yet) may be left out, or taken in, without changing a bit,
// as long as the rest are added in ascending order. The result is the same
// bits as the sum over every position, whatever the grouping, tiling or
// threads below.
constexpr int kSmoothGroup = 4;   // output positions summed together
using SmoothLanes = double __attribute__((vector_size(8 * sizeof(double))));

// out[g * kSmoothTile + e] (g < kSmoothGroup, e < kSmoothTile) := the sum for
// output position c + g over the rows of the positions live[0 .. count-1]
// (ascending), packed one after the other at rows. near[t - f] is the
// weight of distance |c + t - f|.
__attribute__((target_clones("avx512f", "avx2", "default"))) void SmoothGroup(
    const double* rows, const int* live, int count, const double* near, double* out) {
  SmoothLanes low[kSmoothGroup] = {};
  SmoothLanes high[kSmoothGroup] = {};
  for (int i = 0; i < count; ++i) {
    const double* x = rows + static_cast<std::size_t>(i) * kSmoothTile;
    const double* w = near - live[i];
    SmoothLanes a;
    SmoothLanes b;
    std::memcpy(&a, x, sizeof a);
    std::memcpy(&b, x + 8, sizeof b);
    for (int g = 0; g < kSmoothGroup; ++g) {
      low[g] += w[g] * a;
      high[g] += w[g] * b;
    }
  }
  for (int g = 0; g < kSmoothGroup; ++g) {
    std::memcpy(out + g * kSmoothTile, &low[g], sizeof low[g]);
    std::memcpy(out + g * kSmoothTile + 8, &high[g], sizeof high[g]);
  }
}

// The same for rows of len (< kSmoothTile) values, written at
// out[g * len + e].
void SmoothGroupShort(const double* rows, const int* live, int count, const double* near,
                      int len, double* out) {
  double sum[kSmoothGroup][kSmoothTile] = {};
  for (int i = 0; i < count; ++i) {
    const double* x = rows + static_cast<std::size_t>(i) * len;
    const double* w = near - live[i];
    for (int g = 0; g < kSmoothGroup; ++g) {
      for (int j = 0; j < len; ++j) sum[g][j] += w[g] * x[j];
    }
  }
  for (int g = 0; g < kSmoothGroup; ++g) std::copy(sum[g], sum[g] + len, out + g * len);
}

// Sums worth more threads than one: below this many values, starting
// threads costs more than it saves.
constexpr std::size_t kSmoothThreadValues = 1 << 16;

// One dimension's sums for a block of side positions whose rows of row
// values lie at in (replaced in place); values [tile, tile + len) of every
// row. live: the positions whose rows are not all 0, ascending. mirror:
// the weight of distance |t| at mirror[t] for |t| < side + kSmoothGroup,
// 0 for every |t| > reach. packed: room for live.size() * len values.
void SmoothTile(double* in, std::size_t row, int side, const std::vector<int>& live,
                const double* mirror, int reach, std::size_t tile, int len, double* packed) {
  double* values = in + tile;
  // The live rows' values side by side (rows of the grid lie far apart,
  // often a power of two apart, which the caches take badly). The sums
  // read only these, so they can be written over the rows at once.
  for (std::size_t i = 0; i < live.size(); ++i) {
    const double* x = values + static_cast<std::size_t>(live[i]) * row;
    std::copy(x, x + len, packed + i * len);
  }
  double out[kSmoothGroup * kSmoothTile];
  std::size_t lo = 0;  // live positions in reach of the group: [lo, hi)
  std::size_t hi = 0;
  for (int c0 = 0; c0 < side; c0 += kSmoothGroup) {
    const int last = c0 + kSmoothGroup - 1;
    while (lo < live.size() && live[lo] < c0 - reach) ++lo;
    hi = std::max(hi, lo);
    while (hi < live.size() && live[hi] <= last + reach) ++hi;
    // No live row in reach: the group's own rows are all 0 and stay so.
    if (hi == lo) continue;
    const int count = static_cast<int>(hi - lo);
    const double* rows = packed + lo * len;
    if (len == kSmoothTile) {
      SmoothGroup(rows, live.data() + lo, count, mirror + c0, out);
    } else {
      SmoothGroupShort(rows, live.data() + lo, count, mirror + c0, len, out);
    }
    for (int c = c0; c <= std::min(last, side - 1); ++c) {
      std::copy(out + (c - c0) * len, out + (c - c0 + 1) * len,
                values + static_cast<std::size_t>(c) * row);
    }
  }
}

}  // namespace

double NeighbourhoodWeight(double d2, double radius) {
  // A radius below about 1e-162 has a square of 0, which must not make 0 / 0.
  const double spread = 2.0 * radius * radius;
  if (spread == 0.0) return d2 == 0.0 ? 1.0 : 0.0;
  return std::exp(-d2 / spread);
}
void SmoothOverGrid(std::vector<double>& sums, int width, const std::vector<int>& grid,
                    double radius, int threads) {
  const std::size_t cells = sums.size() / width;
  std::size_t stride = 1;  // cells between neighbours along dimension k
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    const int side = grid[k];
    const std::size_t block = stride * side;
    const std::size_t row = stride * width;
    // The weight of distance |t| at mirror[t] (pointer zero), for every
    // difference between a position of a group (which may run past the
    // last position; what it finds there is not kept) and a position.
    const int most = side + kSmoothGroup;
    std::vector<double> table(2 * static_cast<std::size_t>(most) + 1);
    const double* zero = table.data() + most;
    int reach = 0;
    for (int d = 0; d <= most; ++d) {
      const double w = NeighbourhoodWeight(double(d) * double(d), radius);
      table[most + d] = w;
      table[most - d] = w;
      if (w != 0.0 && d < side) reach = d;
    }
    stride = block;
    // Within reach 0 every position keeps its own row (1 * x added to +0).
    if (reach == 0) continue;

    // Per block, the positions whose rows are not all 0.
    const std::size_t blocks = cells / block;
    std::vector<std::vector<int>> live(blocks);
    std::vector<std::size_t> busy;  // blocks with any such row
    for (std::size_t b = 0; b < blocks; ++b) {
      const double* first = sums.data() + b * block * width;
      for (int f = 0; f < side; ++f) {
        const double* x = first + static_cast<std::size_t>(f) * row;
        if (std::any_of(x, x + row, [](double v) { return v != 0.0; })) live[b].push_back(f);
      }
      if (!live[b].empty()) busy.push_back(b);
    }
    const std::size_t tiles = (row + kSmoothTile - 1) / kSmoothTile;
    const std::size_t units = busy.size() * tiles;
    const int workers =
        sums.size() < kSmoothThreadValues ? 1 : static_cast<int>(std::min<std::size_t>(
                                                    std::max(threads, 1), units));
    const int pieces = static_cast<int>(std::min<std::size_t>(units, std::size_t(workers) * 4));
    RunPieces(pieces, workers, [&](int p) {
      std::vector<double> packed;
      const std::size_t first = units * p / pieces;
      const std::size_t end = units * (p + 1) / pieces;
      for (std::size_t u = first; u < end; ++u) {
        const std::size_t b = busy[u / tiles];
        const std::size_t tile = (u % tiles) * kSmoothTile;
        const int len = static_cast<int>(std::min<std::size_t>(kSmoothTile, row - tile));
        packed.resize(live[b].size() * len);
        SmoothTile(sums.data() + b * block * width, row, side, live[b], zero, reach, tile, len,
                   packed.data());
      }
    });
  }
}
