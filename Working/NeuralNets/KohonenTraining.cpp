#include "Working/NeuralNets/KohonenTraining.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TConnectedConnections.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerSearch.h"

namespace {

constexpr char kSourceFile[] = "Working/NeuralNets/KohonenTraining.cpp";
constexpr int kInputLayer = 1;
constexpr int kMapLayer = 2;
// Items handed out per call by TItemsInMemory: bounds the per-block
// buffers (winners, distances) whatever the number of items.
constexpr long long kMemoryBlock = 65536;
// Items per piece of a block that one thread searches at a time. Only the
// speed depends on it: winners are exact whoever finds them.
constexpr int kPiece = 1024;

// The codebook: cell i's weights from the n inputs, contiguous.
struct TCodebook {
  TConnectedConnections* set;
  int inputs;
  int cells;
  double* Row(int cell) const { return set->index_weights[cell]; }
};

TCodebook CodebookOf(TKohonenNetwork& net) {
  auto* set = dynamic_cast<TConnectedConnections*>(net.priv_conns_index[kMapLayer][kInputLayer]);
  FatalAssert(set != nullptr, "set != nullptr", kSourceFile, __LINE__);
  return {set, net.layers[kInputLayer]->numNeurons, net.layers[kMapLayer]->numNeurons};
}

std::vector<int> GridOf(const TKohonenNetwork& net) {
  return std::vector<int>(net.dimensions.get(), net.dimensions.get() + net.numDims);
}

// Runs work(piece) for pieces 0 .. pieces-1 on up to threads threads.
template <class Work>
void RunPieces(int pieces, int threads, const Work& work) {
  const int workers = std::max(1, std::min(threads, pieces));
  if (workers == 1) {
    for (int p = 0; p < pieces; ++p) work(p);
    return;
  }
  std::atomic<int> next{0};
  auto loop = [&] {
    for (int p = next++; p < pieces; p = next++) work(p);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  for (int t = 1; t < workers; ++t) {
    try {
      helpers.emplace_back(loop);
    } catch (const std::system_error&) {
      break;  // the threads that did start, and this one, do all the pieces
    }
  }
  loop();
  for (std::thread& helper : helpers) helper.join();
}

// Winners (and their squared distances) of count items, searched in pieces
// on up to threads threads.
void FindWinners(const TWinnerSearch& search, const double* block, int count, int inputs,
                 int threads, int* winners, double* distances) {
  const int pieces = (count + kPiece - 1) / kPiece;
  RunPieces(pieces, threads, [&](int p) {
    const int first = p * kPiece;
    const int n = std::min(kPiece, count - first);
    search.FindMany(block + static_cast<std::size_t>(first) * inputs, n,
                    static_cast<std::size_t>(inputs), winners + first, distances + first);
  });
}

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
constexpr int kSmoothTile = 16;   // values of a row summed together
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

// Grid coordinates of a cell (row-major, last coordinate fastest).
void CellCoordinates(const std::vector<int>& grid, int cell, int* coordinates) {
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    coordinates[k] = cell % grid[k];
    cell /= grid[k];
  }
}

// Tells whether two cells are grid neighbours: coordinates differing by one
// in exactly one dimension.
class TGridNeighbours {
 public:
  explicit TGridNeighbours(const std::vector<int>& grid) : dims_(static_cast<int>(grid.size())) {
    int cells = 1;
    for (int side : grid) cells *= side;
    coordinates_.resize(static_cast<std::size_t>(cells) * dims_);
    for (int i = 0; i < cells; ++i) {
      CellCoordinates(grid, i, coordinates_.data() + static_cast<std::size_t>(i) * dims_);
    }
  }
  bool operator()(int a, int b) const {
    const int* ca = coordinates_.data() + static_cast<std::size_t>(a) * dims_;
    const int* cb = coordinates_.data() + static_cast<std::size_t>(b) * dims_;
    int steps = 0;
    for (int k = 0; k < dims_; ++k) {
      const int d = std::abs(ca[k] - cb[k]);
      if (d > 1) return false;
      steps += d;
    }
    return steps == 1;
  }

 private:
  int dims_;
  std::vector<int> coordinates_;
};

// The two nearest cells of items, for the topographic error: the two
// smallest distances, equal distances going to the lower cell (what a walk
// over the cells in order finds with strict comparisons).
//
// The codebook is copied into blocks of kNearBlock cells stored
// component-major (component j of the block's cells side by side), so that
// the cells of a block proceed in vector lanes, and kNearItems items share
// each load of a block. Each distance is summed component by component, as
// the winner search sums it, so the nearest cell and its distance are the
// same bits. Every lane keeps the two nearest of its own cells, which it
// visits in ascending order; the two nearest overall are among the lanes'
// pairs. The cells that pad the last block hold NaN and never win.
constexpr int kNearBlock = 8;
constexpr int kNearItems = 8;
using NearLanes = double __attribute__((vector_size(kNearBlock * sizeof(double))));
using NearCells = long long __attribute__((vector_size(kNearBlock * sizeof(long long))));

struct TTwoNearest {
  int first = -1;
  int second = -1;
  double first_distance = 1e30;
  double second_distance = 1e30;
  // Cells may come in any order: (distance, cell) decides.
  void Consider(int cell, double d) {
    if (d < first_distance || (d == first_distance && cell < first)) {
      second = first;
      second_distance = first_distance;
      first = cell;
      first_distance = d;
    } else if (d < second_distance || (d == second_distance && cell < second)) {
      second = cell;
      second_distance = d;
    }
  }
};

// The two nearest of each lane's cells, for one item.
struct TLaneTwo {
  NearLanes d1, d2;
  NearCells c1, c2;
};

// lanes[k] := the lane pairs of item k (items[k] holds inputs values) over
// the cells of blocks 0 .. num_blocks-1.
__attribute__((target_clones("avx512f", "avx2", "default"))) void NearGroup(
    const double* const* items, const double* blocks, int num_blocks, int inputs,
    TLaneTwo* lanes) {
  NearCells lane;
  for (int c = 0; c < kNearBlock; ++c) lane[c] = c;
  for (int k = 0; k < kNearItems; ++k) {
    lanes[k].d1 = NearLanes{} + 1e30;
    lanes[k].d2 = NearLanes{} + 1e30;
    lanes[k].c1 = NearCells{} - 1;
    lanes[k].c2 = NearCells{} - 1;
  }
  const std::size_t block_size = static_cast<std::size_t>(inputs) * kNearBlock;
  for (int b = 0; b < num_blocks; ++b) {
    const double* block = blocks + b * block_size;
    NearLanes sum[kNearItems] = {};
    for (int j = 0; j < inputs; ++j) {
      NearLanes w;
      std::memcpy(&w, block + static_cast<std::size_t>(j) * kNearBlock, sizeof w);
      for (int k = 0; k < kNearItems; ++k) {
        const NearLanes d = items[k][j] - w;
        sum[k] += d * d;
      }
    }
    const NearCells cells = lane + static_cast<long long>(b) * kNearBlock;
    for (int k = 0; k < kNearItems; ++k) {
      TLaneTwo& t = lanes[k];
      const NearCells nearest = sum[k] < t.d1;
      const NearCells next = sum[k] < t.d2;
      t.d2 = nearest ? t.d1 : (next ? sum[k] : t.d2);
      t.c2 = nearest ? t.c1 : (next ? cells : t.c2);
      t.d1 = nearest ? sum[k] : t.d1;
      t.c1 = nearest ? cells : t.c1;
    }
  }
}

class TNearestSearch {
 public:
  explicit TNearestSearch(const TCodebook& book) : inputs_(book.inputs), cells_(book.cells) {
    num_blocks_ = (cells_ + kNearBlock - 1) / kNearBlock;
    blocks_.assign(static_cast<std::size_t>(num_blocks_) * inputs_ * kNearBlock,
                   std::numeric_limits<double>::quiet_NaN());
    for (int i = 0; i < cells_; ++i) {
      double* block =
          blocks_.data() + static_cast<std::size_t>(i / kNearBlock) * inputs_ * kNearBlock;
      const double* row = book.Row(i);
      for (int j = 0; j < inputs_; ++j) block[j * kNearBlock + i % kNearBlock] = row[j];
    }
  }

  // The two nearest cells of count items (item r at items + r * inputs).
  void Find(const double* items, int count, TTwoNearest* nearest) const {
    TLaneTwo lanes[kNearItems];
    for (int first = 0; first < count; first += kNearItems) {
      const int group = std::min(kNearItems, count - first);
      const double* rows[kNearItems];
      for (int k = 0; k < kNearItems; ++k) {
        // A short group repeats its last item; only group results are kept.
        rows[k] = items + static_cast<std::size_t>(first + std::min(k, group - 1)) * inputs_;
      }
      NearGroup(rows, blocks_.data(), num_blocks_, inputs_, lanes);
      for (int k = 0; k < group; ++k) {
        TTwoNearest best;
        for (int c = 0; c < kNearBlock; ++c) {
          if (lanes[k].c1[c] >= 0) best.Consider(int(lanes[k].c1[c]), lanes[k].d1[c]);
          if (lanes[k].c2[c] >= 0) best.Consider(int(lanes[k].c2[c]), lanes[k].d2[c]);
        }
        nearest[first + k] = best;
      }
    }
  }

 private:
  int inputs_;
  int cells_;
  int num_blocks_;
  std::vector<double> blocks_;
};

// The unit vector v with the largest component made positive (the first of
// equal largest magnitudes).
void FixSign(std::vector<double>& v) {
  std::size_t largest = 0;
  for (std::size_t j = 1; j < v.size(); ++j) {
    if (std::fabs(v[j]) > std::fabs(v[largest])) largest = j;
  }
  if (!v.empty() && v[largest] < 0) {
    for (double& x : v) x = -x;
  }
}

double Norm(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

// Removes from v its parts along the (unit) directions found so far.
void Orthogonalise(std::vector<double>& v, const std::vector<std::vector<double>>& found) {
  for (const std::vector<double>& u : found) {
    double dot = 0;
    for (std::size_t j = 0; j < v.size(); ++j) dot += v[j] * u[j];
    for (std::size_t j = 0; j < v.size(); ++j) v[j] -= dot * u[j];
  }
}

// The covariance is symmetric in theory; make it so in bits.
void MakeSymmetric(std::vector<double>& m, int n) {
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      const double v = 0.5 * (m[a * n + b] + m[b * n + a]);
      m[a * n + b] = v;
      m[b * n + a] = v;
    }
  }
}

// The count leading eigenvectors (unit vectors, FixSign) of the symmetric
// n x n matrix m and their eigenvalues, by power iteration, each kept
// orthogonal to the ones before it.
void LeadingEigenvectors(const std::vector<double>& m, int n, int count,
                         std::vector<std::vector<double>>* directions,
                         std::vector<double>* values) {
  std::vector<double> next(n);
  for (int k = 0; k < count; ++k) {
    std::vector<double> v(n);
    for (int j = 0; j < n; ++j) v[j] = 1.0 + 0.1 * ((j * 7 + k * 3) % 11);
    Orthogonalise(v, *directions);
    double norm = Norm(v);
    if (norm == 0) {
      v.assign(n, 0.0);
      v[k] = 1.0;
      Orthogonalise(v, *directions);
      norm = Norm(v);
    }
    for (double& x : v) x /= norm;
    double eigenvalue = 0;
    for (int iteration = 0; iteration < 1000; ++iteration) {
      for (int a = 0; a < n; ++a) {
        double sum = 0;
        for (int b = 0; b < n; ++b) sum += m[a * n + b] * v[b];
        next[a] = sum;
      }
      Orthogonalise(next, *directions);
      const double length = Norm(next);
      if (!(length > 1e-300)) {
        eigenvalue = 0;
        break;
      }
      double change = 0;
      for (int j = 0; j < n; ++j) {
        const double x = next[j] / length;
        change = std::max(change, std::fabs(x - v[j]));
        v[j] = x;
      }
      eigenvalue = length;
      if (change < 1e-12) break;
    }
    FixSign(v);
    directions->push_back(v);
    values->push_back(eigenvalue);
  }
}

// Inputs up to which the covariance itself is formed; beyond, a block of
// at most this many directions is iterated over the items.
constexpr int kMostStatisticsBlock = 64;
// Passes over the items the block iteration takes at most.
constexpr int kMostStatisticsPasses = 30;
// The iteration ends when every wanted direction's residual is within
// this share of the largest eigenvalue.
constexpr double kStatisticsTolerance = 1e-11;

// out[k] := sum over j of block[j * b + k] * x[j] (k < b).
void Project(const double* block, int n, int b, const double* x, double* out) {
  std::fill(out, out + b, 0.0);
  for (int j = 0; j < n; ++j) {
    const double* row = block + static_cast<std::size_t>(j) * b;
    for (int k = 0; k < b; ++k) out[k] += x[j] * row[k];
  }
}

// Makes the b columns of the n x b row-major matrix m orthonormal (Gram and
// Schmidt, twice over); a column that is (nearly) a combination of the ones
// before it is replaced by a fixed draw, made orthogonal to them.
void Orthonormalise(std::vector<double>& m, int n, int b) {
  std::vector<double> column(n);
  TSeededDraws draws(0x5eed);
  for (int k = 0; k < b; ++k) {
    for (int j = 0; j < n; ++j) column[j] = m[static_cast<std::size_t>(j) * b + k];
    const double before = Norm(column);
    for (int attempt = 0;; ++attempt) {
      for (int twice = 0; twice < 2; ++twice) {
        for (int e = 0; e < k; ++e) {
          double dot = 0;
          for (int j = 0; j < n; ++j) dot += column[j] * m[static_cast<std::size_t>(j) * b + e];
          for (int j = 0; j < n; ++j) column[j] -= dot * m[static_cast<std::size_t>(j) * b + e];
        }
      }
      const double after = Norm(column);
      if (after > 1e-9 * before && after > 0) {
        for (int j = 0; j < n; ++j) m[static_cast<std::size_t>(j) * b + k] = column[j] / after;
        break;
      }
      FatalAssert(attempt < 100, "attempt < 100", kSourceFile, __LINE__);
      for (double& x : column) x = static_cast<double>(draws.Next() >> 11) * 0x1p-52 - 1.0;
    }
  }
}

// b orthonormal fixed directions of n inputs, row-major n x b.
std::vector<double> StartBlock(int n, int b) {
  std::vector<double> block(static_cast<std::size_t>(n) * b);
  TSeededDraws draws(0x57a7);
  for (double& x : block) x = static_cast<double>(draws.Next() >> 11) * 0x1p-52 - 1.0;
  Orthonormalise(block, n, b);
  return block;
}

// Columns of the block iterated for count directions of the items: all of
// the inputs up to kMostStatisticsBlock; beyond, one more than the items
// span (so that a pass catches all their spread) but at most
// kMostStatisticsBlock, and at least count.
int StatisticsBlock(int inputs, long long items, int count) {
  if (inputs <= kMostStatisticsBlock) return inputs;
  const long long block =
      std::max<long long>(count, std::min<long long>(items, kMostStatisticsBlock));
  return static_cast<int>(std::min<long long>(inputs, block));
}

// The leading directions of the items' covariance C by block iteration:
// product holds C times a start block (n x b); each pass makes it
// orthonormal (V) and forms C V = sum over items of (x - mean) ((x -
// mean)' V) / divisor. The directions are those of the b x b matrix V' C V
// (Rayleigh and Ritz), taken back by V; the iteration ends when each of
// the count leading ones is an eigenvector of C to within the tolerance,
// or after kMostStatisticsPasses passes. Memory: two n x b blocks.
void IterateBlock(TTrainingItems& items, const std::vector<double>& mean, double divisor, int b,
                  int count, std::vector<double>& product, TItemStatistics* stats) {
  const int n = static_cast<int>(mean.size());
  std::vector<double> basis;
  std::vector<double> centred(n);
  std::vector<double> along(b);
  std::vector<double> small(static_cast<std::size_t>(b) * b);
  std::vector<double> y(n);
  std::vector<double> z(n);
  for (int pass = 1;; ++pass) {
    basis.swap(product);
    Orthonormalise(basis, n, b);
    product.assign(static_cast<std::size_t>(n) * b, 0.0);
    items.Rewind();
    int got = 0;
    while (const double* rows = items.Next(&got)) {
      if (got == 0) break;
      for (int r = 0; r < got; ++r) {
        const double* x = rows + static_cast<std::size_t>(r) * n;
        for (int j = 0; j < n; ++j) centred[j] = x[j] - mean[j];
        Project(basis.data(), n, b, centred.data(), along.data());
        for (int j = 0; j < n; ++j) {
          double* row = product.data() + static_cast<std::size_t>(j) * b;
          for (int k = 0; k < b; ++k) row[k] += centred[j] * along[k];
        }
      }
    }
    for (double& v : product) v /= divisor;
    // small := V' C V.
    std::fill(small.begin(), small.end(), 0.0);
    for (int j = 0; j < n; ++j) {
      const double* v = basis.data() + static_cast<std::size_t>(j) * b;
      const double* w = product.data() + static_cast<std::size_t>(j) * b;
      for (int a = 0; a < b; ++a) {
        for (int c = 0; c < b; ++c) small[a * b + c] += v[a] * w[c];
      }
    }
    MakeSymmetric(small, b);
    std::vector<std::vector<double>> ritz;
    std::vector<double> values;
    LeadingEigenvectors(small, b, count, &ritz, &values);
    // Residual of each: |C V q - value V q|.
    double worst = 0;
    stats->directions.clear();
    stats->deviations.clear();
    for (int k = 0; k < count; ++k) {
      std::fill(y.begin(), y.end(), 0.0);
      std::fill(z.begin(), z.end(), 0.0);
      for (int j = 0; j < n; ++j) {
        const double* v = basis.data() + static_cast<std::size_t>(j) * b;
        const double* w = product.data() + static_cast<std::size_t>(j) * b;
        for (int c = 0; c < b; ++c) {
          y[j] += v[c] * ritz[k][c];
          z[j] += w[c] * ritz[k][c];
        }
      }
      double residual = 0;
      for (int j = 0; j < n; ++j) {
        const double e = z[j] - values[k] * y[j];
        residual += e * e;
      }
      worst = std::max(worst, std::sqrt(residual));
      const double length = Norm(y);
      for (double& v : y) v /= length;
      FixSign(y);
      stats->directions.push_back(y);
      stats->deviations.push_back(std::sqrt(std::max(values[k], 0.0)));
    }
    if (worst <= kStatisticsTolerance * values[0] || !(values[0] > 0) ||
        pass == kMostStatisticsPasses) {
      return;
    }
  }
}

}  // namespace

const double* TItemsInMemory::Next(int* count) {
  if (done_ || at_ >= items_) {
    done_ = true;
    at_ = 0;
    *count = 0;
    return nullptr;
  }
  const long long n = std::min(kMemoryBlock, items_ - at_);
  const double* block = values_ + static_cast<std::size_t>(at_) * inputs_;
  at_ += n;
  *count = static_cast<int>(n);
  return block;
}

std::uint64_t TSeededDraws::Next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t TSeededDraws::Below(std::uint64_t bound) {
  // Rejection keeps the draw exactly uniform.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  std::uint64_t r;
  do {
    r = Next();
  } while (r >= limit);
  return r % bound;
}

double LargestItemMagnitude(int inputs) {
  return std::sqrt(1e28 / std::max(inputs, 1)) / 8.0;
}

double NeighbourhoodWeight(double d2, double radius) {
  // A radius below about 1e-162 has a square of 0, which must not make 0 / 0.
  const double spread = 2.0 * radius * radius;
  if (spread == 0.0) return d2 == 0.0 ? 1.0 : 0.0;
  return std::exp(-d2 / spread);
}

double EpochRadius(double start, double end, int e, int epochs) {
  if (epochs <= 1) return start;
  // start + (end - start) can miss end by a unit in the last place.
  if (e == epochs - 1) return end;
  return start + (end - start) * (static_cast<double>(e) / (epochs - 1));
}

long long ItemStatisticsBytes(int inputs, long long items, int count) {
  const long long n = inputs;
  const long long block = StatisticsBlock(inputs, items, std::min(count, inputs));
  // The block and its product (or the covariance), the mean and the
  // item's differences, the projected matrix, the directions.
  return 8 * (2 * n * block + 4 * n + 2 * block * block + 4 * block + (n + 1) * count);
}

TItemStatistics ComputeItemStatistics(TTrainingItems& items, int count) {
  const int n = items.NumInputs();
  count = std::min(count, n);
  const int b = StatisticsBlock(n, items.NumItems(), count);
  TItemStatistics stats;
  stats.inputs = n;
  stats.mean.assign(n, 0.0);
  // The start block: all of the inputs' space when it is narrow enough,
  // otherwise b fixed directions.
  const bool whole = b == n;
  std::vector<double> block;
  if (!whole) block = StartBlock(n, b);
  // Welford's update, item by item in order: stable, and the same bits
  // however the items arrive. m2 accumulates the sum of the items'
  // outer products about the mean times the block (the covariance times
  // the divisor when the block is the whole space).
  std::vector<double> m2(static_cast<std::size_t>(n) * b, 0.0);
  std::vector<double> delta(n);
  std::vector<double> along(whole ? 0 : b);
  long long seen = 0;
  items.Rewind();
  int got = 0;
  while (const double* rows = items.Next(&got)) {
    if (got == 0) break;
    for (int r = 0; r < got; ++r) {
      const double* x = rows + static_cast<std::size_t>(r) * n;
      ++seen;
      for (int j = 0; j < n; ++j) {
        delta[j] = x[j] - stats.mean[j];
        stats.mean[j] += delta[j] / static_cast<double>(seen);
      }
      const double* d = delta.data();
      if (!whole) {
        Project(block.data(), n, b, delta.data(), along.data());
        d = along.data();
      }
      for (int a = 0; a < n; ++a) {
        const double after = x[a] - stats.mean[a];
        double* row = m2.data() + static_cast<std::size_t>(a) * b;
        for (int k = 0; k < b; ++k) row[k] += after * d[k];
      }
    }
  }
  stats.items = seen;
  const double divisor = seen > 1 ? static_cast<double>(seen - 1) : 1.0;
  for (double& v : m2) v /= divisor;
  if (whole) {
    MakeSymmetric(m2, n);
    std::vector<double> values;
    LeadingEigenvectors(m2, n, count, &stats.directions, &values);
    for (double value : values) stats.deviations.push_back(std::sqrt(std::max(value, 0.0)));
    return stats;
  }
  IterateBlock(items, stats.mean, divisor, b, count, m2, &stats);
  return stats;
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

long long TrainingBytes(const std::vector<int>& grid, int inputs, int threads) {
  long long cells = 1;
  for (int side : grid) cells *= side;
  // Per cell: the codebook, the winner search's copy of it (or
  // MeasureMap's), the sums, the grid coordinates, and the network's cell
  // (neuron, value, index rows: about 80 bytes, measured).
  const long long dims = static_cast<long long>(grid.size());
  const long long per_cell = 8LL * (3LL * inputs + 1) + 4LL * dims + 96;
  // The widest dimension's scratch of the sums, per thread; the blocks of
  // items searched at a time.
  const long long widest = grid.empty() ? 1 : *std::max_element(grid.begin(), grid.end());
  const long long tile = std::min(kSmoothTile, inputs + 1);
  return cells * per_cell + 8 * widest * tile * std::max(threads, 1) +
         12 * kMemoryBlock;
}

std::vector<int> DefaultGridSizes(const TItemStatistics& statistics) {
  const double cells = std::max(1.0, 5.0 * std::sqrt(static_cast<double>(statistics.items)));
  double ratio = cells;  // one input, or no spread across: one long column
  if (statistics.deviations.size() >= 2 && statistics.deviations[1] > 0) {
    ratio = std::min(cells, statistics.deviations[0] / statistics.deviations[1]);
  }
  if (statistics.deviations.empty() || !(statistics.deviations[0] > 0)) ratio = 1.0;
  const int first = std::max(1, static_cast<int>(std::lround(std::sqrt(cells * ratio))));
  const int second = std::max(1, static_cast<int>(std::lround(cells / first)));
  // Rounding can make the second side the longer one (5 cells: 2 and 3).
  return {std::max(first, second), std::min(first, second)};
}

void InitializeLinear(TKohonenNetwork& net, const TItemStatistics& statistics) {
  const TCodebook book = CodebookOf(net);
  const std::vector<int> grid = GridOf(net);
  const int dims = static_cast<int>(grid.size());
  // Grid dimensions by falling side; direction rank[k] for dimension k.
  std::vector<int> order(dims);
  for (int k = 0; k < dims; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return grid[a] > grid[b]; });
  std::vector<int> rank(dims);
  for (int r = 0; r < dims; ++r) rank[order[r]] = r;

  // The dimensions that have a direction, in dimension order (the order
  // of the additions below).
  std::vector<int> spread;
  for (int k = 0; k < dims; ++k) {
    if (rank[k] < static_cast<int>(statistics.directions.size())) spread.push_back(k);
  }
  const int n = book.inputs;
  std::vector<int> c(dims);
  for (int cell = 0; cell < book.cells; ++cell) {
    CellCoordinates(grid, cell, c.data());
    double* row = book.Row(cell);
    std::copy(statistics.mean.begin(), statistics.mean.end(), row);
    for (std::size_t i = 0; i < spread.size(); ++i) {
      const int k = spread[i];
      const double t = grid[k] > 1 ? 2.0 * c[k] / (grid[k] - 1) - 1.0 : 0.0;
      // (t * deviation) * direction[j], added to the row dimension by
      // dimension.
      const double along = t * statistics.deviations[rank[k]];
      const double* direction = statistics.directions[rank[k]].data();
      for (int j = 0; j < n; ++j) row[j] += along * direction[j];
    }
  }
}

void InitializeRandom(TKohonenNetwork& net, TTrainingItems& items, std::uint64_t seed) {
  const TCodebook book = CodebookOf(net);
  const long long total = items.NumItems();
  if (total <= 0) return;
  TSeededDraws draws(seed);
  // (item, cell) pairs: which item each cell copies.
  std::vector<std::pair<long long, int>> picks;
  picks.reserve(book.cells);
  if (total >= book.cells) {
    // Floyd's sampling: cells distinct items in cells draws.
    std::unordered_set<long long> chosen;
    chosen.reserve(static_cast<std::size_t>(book.cells) * 2);
    for (long long j = total - book.cells; j < total; ++j) {
      long long pick = static_cast<long long>(draws.Below(static_cast<std::uint64_t>(j) + 1));
      if (!chosen.insert(pick).second) {
        pick = j;
        chosen.insert(pick);
      }
      picks.emplace_back(pick, static_cast<int>(picks.size()));
    }
  } else {
    for (int cell = 0; cell < book.cells; ++cell) {
      picks.emplace_back(static_cast<long long>(draws.Below(static_cast<std::uint64_t>(total))),
                         cell);
    }
  }
  std::sort(picks.begin(), picks.end());

  const int n = items.NumInputs();
  std::size_t next = 0;
  long long first = 0;  // index of the block's first item
  items.Rewind();
  int got = 0;
  while (const double* block = items.Next(&got)) {
    if (got == 0) break;
    while (next < picks.size() && picks[next].first < first + got) {
      const double* x = block + static_cast<std::size_t>(picks[next].first - first) * n;
      std::copy(x, x + n, book.Row(picks[next].second));
      ++next;
    }
    first += got;
  }
}

double BatchEpoch(TKohonenNetwork& net, TTrainingItems& items, double radius, int threads) {
  const TCodebook book = CodebookOf(net);
  const int n = book.inputs;
  const int width = n + 1;  // the sums of the items, then their count
  const TWinnerSearch search(net);
  std::vector<double> sums(static_cast<std::size_t>(book.cells) * width, 0.0);
  std::vector<int> winners;
  std::vector<double> distances;
  double distance_sum = 0;
  long long seen = 0;

  items.Rewind();
  int got = 0;
  while (const double* block = items.Next(&got)) {
    if (got == 0) break;
    if (static_cast<int>(winners.size()) < got) {
      winners.resize(got);
      distances.resize(got);
    }
    FindWinners(search, block, got, n, threads, winners.data(), distances.data());
    // Accumulated in item order by this thread only.
    for (int r = 0; r < got; ++r) {
      const int w = winners[r];
      FatalAssert(w >= 0, "w >= 0", kSourceFile, __LINE__);
      const double* x = block + static_cast<std::size_t>(r) * n;
      double* s = sums.data() + static_cast<std::size_t>(w) * width;
      for (int j = 0; j < n; ++j) s[j] += x[j];
      s[n] += 1.0;
      distance_sum += distances[r];
    }
    seen += got;
  }

  SmoothOverGrid(sums, width, GridOf(net), radius, threads);
  for (int cell = 0; cell < book.cells; ++cell) {
    const double* s = sums.data() + static_cast<std::size_t>(cell) * width;
    const double weight = s[n];
    if (!(weight > 0)) continue;
    double* row = book.Row(cell);
    for (int j = 0; j < n; ++j) row[j] = s[j] / weight;
  }
  return seen > 0 ? distance_sum / static_cast<double>(seen) : 0.0;
}

namespace {

// The squared distance of an item to a cell summed as the searches sum it
// (component by component, starting from 0), so the same bits as theirs.
double CellDistance(const double* item, const double* row, int n) {
  double sum = 0;
  for (int j = 0; j < n; ++j) {
    const double d = item[j] - row[j];
    sum += d * d;
  }
  return sum;
}

// True when found(b) holds for a grid neighbour b of cell (one step along
// one dimension).
template <class Found>
bool AnyGridNeighbour(const std::vector<int>& grid, int cell, const Found& found) {
  long long stride = 1;
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    const long long c = (cell / stride) % grid[k];
    if (c > 0 && found(static_cast<int>(cell - stride))) return true;
    if (c + 1 < grid[k] && found(static_cast<int>(cell + stride))) return true;
    stride *= grid[k];
  }
  return false;
}

// Whether an item counts as a topographic error. Distances can tie: the
// cells of a map trained on identical items differ only in their last bits
// or not at all, and which of the equally near cells comes second is a
// matter of rounding. So, with one nearest cell, the item is an error only
// when no cell at the second-smallest distance is a grid neighbour of it;
// with several cells at the smallest distance, any of them may be called
// the nearest and another the second, and the item is an error only when
// no two of them are neighbours. Only items whose two nearest cells found
// by the search are not neighbours get here, so the scans are rare.
bool TopographicError(const double* item, const TTwoNearest& t, const TCodebook& book,
                      const std::vector<int>& grid, const TGridNeighbours& neighbours) {
  if (t.second < 0 || neighbours(t.first, t.second)) return false;
  const int n = book.inputs;
  if (t.second_distance > t.first_distance) {
    return !AnyGridNeighbour(grid, t.first, [&](int b) {
      return CellDistance(item, book.Row(b), n) == t.second_distance;
    });
  }
  std::vector<int> nearest;  // ascending
  for (int c = 0; c < book.cells; ++c) {
    if (CellDistance(item, book.Row(c), n) == t.first_distance) nearest.push_back(c);
  }
  for (int c : nearest) {
    if (AnyGridNeighbour(grid, c, [&](int b) {
          return std::binary_search(nearest.begin(), nearest.end(), b);
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

TMapQuality MeasureMap(TKohonenNetwork& net, TTrainingItems& items, int threads) {
  const TCodebook book = CodebookOf(net);
  const int n = book.inputs;
  const std::vector<int> grid = GridOf(net);
  const TGridNeighbours neighbours(grid);
  const TNearestSearch search(book);

  std::vector<TTwoNearest> nearest;
  std::vector<char> error;
  double distance_sum = 0;
  long long apart = 0;
  long long seen = 0;
  items.Rewind();
  int got = 0;
  while (const double* block = items.Next(&got)) {
    if (got == 0) break;
    nearest.resize(got);
    error.resize(got);
    const int pieces = (got + kPiece - 1) / kPiece;
    RunPieces(pieces, threads, [&](int p) {
      const int first = p * kPiece;
      const int count = std::min(kPiece, got - first);
      search.Find(block + static_cast<std::size_t>(first) * n, count, nearest.data() + first);
      for (int r = first; r < first + count; ++r) {
        if (nearest[r].first < 0) continue;  // asserted below
        error[r] = TopographicError(block + static_cast<std::size_t>(r) * n, nearest[r], book,
                                    grid, neighbours);
      }
    });
    for (int r = 0; r < got; ++r) {
      FatalAssert(nearest[r].first >= 0, "nearest[r].first >= 0", kSourceFile, __LINE__);
      distance_sum += nearest[r].first_distance;
      if (error[r]) ++apart;
    }
    seen += got;
  }
  TMapQuality quality;
  if (seen > 0) {
    quality.quantization_error = distance_sum / static_cast<double>(seen);
    quality.topographic_error = static_cast<double>(apart) / static_cast<double>(seen);
  }
  return quality;
}

void TrainBatch(TKohonenNetwork& net, TTrainingItems& items, const TTrainingSchedule& schedule) {
  for (int e = 0; e < schedule.epochs; ++e) {
    TEpochReport report;
    report.epoch = e + 1;
    report.epochs = schedule.epochs;
    report.radius = EpochRadius(schedule.radius_start, schedule.radius_end, e, schedule.epochs);
    report.quantization_error = BatchEpoch(net, items, report.radius, schedule.threads);
    if (schedule.progress) schedule.progress(report);
  }
}
