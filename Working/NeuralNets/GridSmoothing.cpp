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

double NeighbourhoodWeight(TNeighbourhood kernel, double d2, double radius) {
  if (kernel == TNeighbourhood::kGaussian) return NeighbourhoodWeight(d2, radius);
  const double r2 = radius * radius;
  if (r2 == 0.0) return d2 == 0.0 ? 1.0 : 0.0;
  if (d2 > r2) return 0.0;
  switch (kernel) {
    case TNeighbourhood::kBubble:
      return 1.0;
    case TNeighbourhood::kCutGaussian:
      return std::exp(-d2 / (2.0 * r2));
    default:
      return 1.0 - d2 / r2;
  }
}

namespace {

// One dimension's sums over every block of side positions, stride cells
// apart (the cells of a block: side * stride consecutive cells), width
// values per cell, in place. The weight of position c taking from position
// f is weights[b & 1][c - f] for the blocks b (two tables: a hexagonal
// grid's rows of either parity; the same table twice otherwise), defined
// for -side < c - f < side + kSmoothGroup; reach[p]: the largest |c - f|
// below side whose weight in table p is not 0.
void SmoothAlong(std::vector<double>& sums, int width, int side, std::size_t stride,
                 const double* const weights[2], const int reach[2], int threads) {
  const std::size_t cells = sums.size() / width;
  const std::size_t block = stride * side;
  const std::size_t row = stride * width;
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
      SmoothTile(sums.data() + b * block * width, row, side, live[b], weights[b & 1],
                 reach[b & 1], tile, len, packed.data());
    }
  });
}

// A table of weights by position difference t = c - f for one dimension
// of side positions: table[most + t] for -most <= t <= most.
struct TWeightTable {
  int most = 0;
  std::vector<double> table;
  int reach = 0;  // the largest |t| below side whose weight is not 0
  const double* Zero() const { return table.data() + most; }
};

// distance(t): the squared distance along the dimension of a difference t.
template <class Distance>
TWeightTable MakeTable(int side, double radius, const Distance& distance) {
  TWeightTable w;
  w.most = side + kSmoothGroup;
  w.table.resize(2 * static_cast<std::size_t>(w.most) + 1);
  for (int t = -w.most; t <= w.most; ++t) {
    const double weight = NeighbourhoodWeight(distance(t), radius);
    w.table[static_cast<std::size_t>(w.most + t)] = weight;
    if (weight != 0.0 && std::abs(t) < side) w.reach = std::max(w.reach, std::abs(t));
  }
  return w;
}

// The shorter way around a ring of length n from a difference t (-n < t,
// and positions past the end, which no result keeps, wrap too).
double Ring(double t, double n) {
  t = std::fabs(std::fmod(t, n));
  return std::min(t, n - t);
}

// Runs one dimension with one table for every block (a rectangular grid).
void SmoothAlong(std::vector<double>& sums, int width, int side, std::size_t stride,
                 const TWeightTable& w, int threads) {
  // Within reach 0 every position keeps its own row (1 * x added to +0).
  if (w.reach == 0 && w.Zero()[0] == 1.0) return;
  const double* weights[2] = {w.Zero(), w.Zero()};
  const int reach[2] = {w.reach, w.reach};
  SmoothAlong(sums, width, side, stride, weights, reach, threads);
}

// The Gaussian on a hexagonal grid of rows x columns: exp(-(dy^2 + dx^2) /
// (2 r^2)) as the product of a factor along the rows, dy^2 = 3/4 dr^2, and
// one along the columns, dx = c - f + (p - q) / 2 for output row parity p
// and input row parity q. The columns are summed twice, once for output
// rows of either parity (even into sums, odd into a copy); then each copy
// along the rows, the even rows kept from the first, the odd from the second.
void SmoothHexagonalGaussian(std::vector<double>& sums, int width, const std::vector<int>& grid,
                             const TMapTopology& topology, double radius, int threads) {
  const int rows = grid[0];
  const int columns = grid[1];
  const bool wrap_rows = topology.Wraps(0);
  const bool wrap_columns = topology.Wraps(1);
  auto along_columns = [&](double shift) {
    return MakeTable(columns, radius, [&](int t) {
      const double dx = wrap_columns ? Ring(t + shift, columns) : t + shift;
      return dx * dx;
    });
  };
  const TWeightTable same = along_columns(0.0);
  const TWeightTable left = along_columns(-0.5);   // even output, odd input row
  const TWeightTable right = along_columns(0.5);   // odd output, even input row
  std::vector<double> odd = sums;
  {
    const double* weights[2] = {same.Zero(), left.Zero()};
    const int reach[2] = {same.reach, left.reach};
    SmoothAlong(sums, width, columns, 1, weights, reach, threads);
  }
  {
    const double* weights[2] = {right.Zero(), same.Zero()};
    const int reach[2] = {right.reach, same.reach};
    SmoothAlong(odd, width, columns, 1, weights, reach, threads);
  }
  const TWeightTable down = MakeTable(rows, radius, [&](int t) {
    const double dr = wrap_rows ? Ring(t, rows) : t;
    return 0.75 * dr * dr;
  });
  SmoothAlong(sums, width, rows, columns, down, threads);
  SmoothAlong(odd, width, rows, columns, down, threads);
  const std::size_t row = static_cast<std::size_t>(columns) * width;
  for (int r = 1; r < rows; r += 2) {
    std::copy(odd.begin() + r * row, odd.begin() + (r + 1) * row, sums.begin() + r * row);
  }
}

// The kernels that are not products: every cell sums the cells within the
// radius. The offsets to them (per grid dimension, each within the radius
// and, on a wrapped dimension, each cell once) are listed once with their
// weights, in ascending order (ascending cells on a flat grid); on a
// hexagonal grid once for even and once for odd rows. Each cell's sum is
// 0 plus the products weight * row over the offsets in that order that
// land on the grid, skipping rows that are all 0.
void SmoothWithinReach(std::vector<double>& sums, int width, const std::vector<int>& grid,
                       const TMapTopology& topology, TNeighbourhood kernel, double radius,
                       int threads) {
  if (radius * radius == 0.0) return;  // each cell keeps its own row
  const int dims = static_cast<int>(grid.size());
  const bool hexagonal = topology.shape == TGridShape::kHexagonal && dims == 2;
  // Per dimension, the range of offsets that may reach within the radius.
  std::vector<int> lo(dims), hi(dims);
  for (int k = 0; k < dims; ++k) {
    const int side = grid[k];
    // Rows of a hexagonal grid lie sqrt(3)/2 apart; columns shift by half.
    const double scale = hexagonal && k == 0 ? std::sqrt(0.75) : 1.0;
    const double extra = hexagonal && k == 1 ? 0.5 : 0.0;
    const long long most = static_cast<long long>(std::min(
        static_cast<double>(side), std::floor(radius / scale + extra) + 1));
    if (topology.Wraps(k)) {
      lo[k] = static_cast<int>(std::max<long long>(-((side - 1) / 2), -most));
      hi[k] = static_cast<int>(std::min<long long>(side / 2, most));
    } else {
      lo[k] = static_cast<int>(std::max<long long>(-(side - 1), -most));
      hi[k] = static_cast<int>(std::min<long long>(side - 1, most));
    }
  }
  // The offsets for the cells of even (p = 0) and odd (p = 1) rows:
  // offset i is steps[p][i * dims .. (i + 1) * dims) with weights[p][i].
  std::vector<int> steps[2];
  std::vector<double> weights[2];
  for (int p = 0; p < (hexagonal ? 2 : 1); ++p) {
    std::vector<int> step(lo);
    while (true) {
      double d2 = 0;
      if (hexagonal) {
        const int q = (p + step[0]) & 1;  // the parity of the row reached
        double dr = std::abs(step[0]);
        if (topology.Wraps(0)) dr = std::min(dr, grid[0] - dr);
        double dx = std::fabs(step[1] + 0.5 * (q - p));
        if (topology.Wraps(1)) dx = std::min(dx, grid[1] - dx);
        d2 = 0.75 * dr * dr + dx * dx;
      } else {
        for (int k = 0; k < dims; ++k) {
          int d = std::abs(step[k]);
          if (topology.Wraps(k)) d = std::min(d, grid[k] - d);
          d2 += static_cast<double>(d) * d;
        }
      }
      const double weight = NeighbourhoodWeight(kernel, d2, radius);
      if (weight != 0.0) {
        steps[p].insert(steps[p].end(), step.begin(), step.end());
        weights[p].push_back(weight);
      }
      int k = dims - 1;
      while (k >= 0 && step[k] == hi[k]) {
        step[k] = lo[k];
        --k;
      }
      if (k < 0) break;
      ++step[k];
    }
  }
  if (!hexagonal) {
    steps[1] = steps[0];
    weights[1] = weights[0];
  }

  const std::size_t cells = sums.size() / width;
  std::vector<char> live(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    const double* x = sums.data() + c * width;
    live[c] = std::any_of(x, x + width, [](double v) { return v != 0.0; });
  }
  std::vector<double> out(sums.size());
  const int workers = sums.size() < kSmoothThreadValues / 8 ? 1 : std::max(threads, 1);
  const int pieces = static_cast<int>(std::min<std::size_t>(cells, std::size_t(workers) * 4));
  RunPieces(pieces, workers, [&](int piece) {
    std::vector<int> at(dims);
    const std::size_t first = cells * piece / pieces;
    const std::size_t end = cells * (piece + 1) / pieces;
    for (std::size_t c = first; c < end; ++c) {
      CellCoordinates(grid, static_cast<int>(c), at.data());
      double* o = out.data() + c * width;
      const int p = hexagonal ? at[0] & 1 : 0;
      const int* step = steps[p].data();
      for (std::size_t i = 0; i < weights[p].size(); ++i, step += dims) {
        long long f = 0;
        bool on_grid = true;
        for (int k = 0; k < dims; ++k) {
          int v = at[k] + step[k];
          if (v < 0 || v >= grid[k]) {
            if (!topology.Wraps(k)) {
              on_grid = false;
              break;
            }
            v = v < 0 ? v + grid[k] : v - grid[k];
          }
          f = f * grid[k] + v;
        }
        if (!on_grid || !live[static_cast<std::size_t>(f)]) continue;
        const double* x = sums.data() + static_cast<std::size_t>(f) * width;
        const double w = weights[p][i];
        for (int j = 0; j < width; ++j) o[j] += w * x[j];
      }
    }
  });
  sums.swap(out);
}

}  // namespace

void SmoothOverGrid(std::vector<double>& sums, int width, const std::vector<int>& grid,
                    double radius, int threads) {
  std::size_t stride = 1;  // cells between neighbours along dimension k
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    const int side = grid[k];
    // The weight of distance |t|, for every difference between a position
    // of a group (which may run past the last position; what it finds
    // there is not kept) and a position.
    const TWeightTable w =
        MakeTable(side, radius, [](int t) { return static_cast<double>(t) * t; });
    SmoothAlong(sums, width, side, stride, w, threads);
    stride *= side;
  }
}

void SmoothOverGrid(std::vector<double>& sums, int width, const std::vector<int>& grid,
                    const TMapTopology& topology, TNeighbourhood kernel, double radius,
                    int threads) {
  if (kernel != TNeighbourhood::kGaussian) {
    SmoothWithinReach(sums, width, grid, topology, kernel, radius, threads);
    return;
  }
  if (topology.shape == TGridShape::kHexagonal && grid.size() == 2) {
    SmoothHexagonalGaussian(sums, width, grid, topology, radius, threads);
    return;
  }
  std::size_t stride = 1;
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    const int side = grid[k];
    const bool wrapped = topology.Wraps(k);
    const TWeightTable w = MakeTable(side, radius, [&](int t) {
      const double d = wrapped ? Ring(t, side) : t;
      return d * d;
    });
    SmoothAlong(sums, width, side, stride, w, threads);
    stride *= side;
  }
}

long long TrainingBytes(const std::vector<int>& grid, int inputs, int threads,
                        const TMapTopology& topology, TNeighbourhood kernel) {
  const long long bytes = TrainingBytes(grid, inputs, threads);
  if (topology.IsFlatRectangular() && kernel == TNeighbourhood::kGaussian) return bytes;
  long long cells = 1;
  for (int side : grid) cells *= side;
  return bytes + 8LL * (inputs + 1) * cells;
}
