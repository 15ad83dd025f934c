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

// Replaces each cell's n + 1 values in sums (row-major over the grid) by
// their neighbourhood-weighted sum over all cells, one grid dimension after
// the other.
void SmoothOverGrid(std::vector<double>& sums, int width, const std::vector<int>& grid,
                    double radius) {
  std::size_t stride = 1;  // cells between neighbours along dimension k
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    const int side = grid[k];
    std::vector<double> weight(side);
    for (int d = 0; d < side; ++d) weight[d] = NeighbourhoodWeight(double(d) * d, radius);
    const std::size_t block = stride * side;
    const std::size_t cells = sums.size() / width;
    std::vector<double> line(static_cast<std::size_t>(side) * width);
    for (std::size_t outer = 0; outer < cells; outer += block) {
      for (std::size_t inner = 0; inner < stride; ++inner) {
        const std::size_t base = outer + inner;
        std::fill(line.begin(), line.end(), 0.0);
        for (int c = 0; c < side; ++c) {
          double* out = line.data() + static_cast<std::size_t>(c) * width;
          for (int from = 0; from < side; ++from) {
            const double w = weight[std::abs(c - from)];
            if (w == 0.0) continue;
            const double* in = sums.data() + (base + from * stride) * width;
            for (int j = 0; j < width; ++j) out[j] += w * in[j];
          }
        }
        for (int c = 0; c < side; ++c) {
          std::copy(line.begin() + static_cast<std::ptrdiff_t>(c) * width,
                    line.begin() + static_cast<std::ptrdiff_t>(c + 1) * width,
                    sums.begin() + static_cast<std::ptrdiff_t>((base + c * stride) * width));
        }
      }
    }
    stride = block;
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
  if (radius == 0.0) return d2 == 0.0 ? 1.0 : 0.0;
  return std::exp(-d2 / (2.0 * radius * radius));
}

double EpochRadius(double start, double end, int e, int epochs) {
  if (epochs <= 1) return start;
  return start + (end - start) * (static_cast<double>(e) / (epochs - 1));
}

TItemStatistics ComputeItemStatistics(TTrainingItems& items, int count) {
  const int n = items.NumInputs();
  TItemStatistics stats;
  stats.inputs = n;
  stats.mean.assign(n, 0.0);
  // Welford's update, item by item in order: stable, and the same bits
  // however the items arrive.
  std::vector<double> m2(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<double> delta(n);
  long long seen = 0;
  items.Rewind();
  int got = 0;
  while (const double* block = items.Next(&got)) {
    if (got == 0) break;
    for (int r = 0; r < got; ++r) {
      const double* x = block + static_cast<std::size_t>(r) * n;
      ++seen;
      for (int j = 0; j < n; ++j) {
        delta[j] = x[j] - stats.mean[j];
        stats.mean[j] += delta[j] / static_cast<double>(seen);
      }
      for (int a = 0; a < n; ++a) {
        const double after = x[a] - stats.mean[a];
        double* row = m2.data() + static_cast<std::size_t>(a) * n;
        for (int b = 0; b < n; ++b) row[b] += after * delta[b];
      }
    }
  }
  stats.items = seen;
  const double divisor = seen > 1 ? static_cast<double>(seen - 1) : 1.0;
  for (double& v : m2) v /= divisor;
  // The covariance is symmetric in theory; make it so in bits.
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      const double v = 0.5 * (m2[a * n + b] + m2[b * n + a]);
      m2[a * n + b] = v;
      m2[b * n + a] = v;
    }
  }

  // Leading eigenvectors by power iteration, each kept orthogonal to the
  // ones before it.
  count = std::min(count, n);
  std::vector<double> next(n);
  for (int k = 0; k < count; ++k) {
    std::vector<double> v(n);
    for (int j = 0; j < n; ++j) v[j] = 1.0 + 0.1 * ((j * 7 + k * 3) % 11);
    Orthogonalise(v, stats.directions);
    double norm = Norm(v);
    if (norm == 0) {
      v.assign(n, 0.0);
      v[k] = 1.0;
      Orthogonalise(v, stats.directions);
      norm = Norm(v);
    }
    for (double& x : v) x /= norm;
    double eigenvalue = 0;
    for (int iteration = 0; iteration < 1000; ++iteration) {
      for (int a = 0; a < n; ++a) {
        double sum = 0;
        for (int b = 0; b < n; ++b) sum += m2[a * n + b] * v[b];
        next[a] = sum;
      }
      Orthogonalise(next, stats.directions);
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
    stats.directions.push_back(v);
    stats.deviations.push_back(std::sqrt(std::max(eigenvalue, 0.0)));
  }
  return stats;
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

  std::vector<int> c(dims);
  std::vector<double> t(dims);
  for (int cell = 0; cell < book.cells; ++cell) {
    CellCoordinates(grid, cell, c.data());
    for (int k = 0; k < dims; ++k) {
      t[k] = grid[k] > 1 ? 2.0 * c[k] / (grid[k] - 1) - 1.0 : 0.0;
    }
    double* row = book.Row(cell);
    for (int j = 0; j < book.inputs; ++j) {
      double value = statistics.mean[j];
      for (int k = 0; k < dims; ++k) {
        const int r = rank[k];
        if (r >= static_cast<int>(statistics.directions.size())) continue;
        value += t[k] * statistics.deviations[r] * statistics.directions[r][j];
      }
      row[j] = value;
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

  SmoothOverGrid(sums, width, GridOf(net), radius);
  for (int cell = 0; cell < book.cells; ++cell) {
    const double* s = sums.data() + static_cast<std::size_t>(cell) * width;
    const double weight = s[n];
    if (!(weight > 0)) continue;
    double* row = book.Row(cell);
    for (int j = 0; j < n; ++j) row[j] = s[j] / weight;
  }
  return seen > 0 ? distance_sum / static_cast<double>(seen) : 0.0;
}

TMapQuality MeasureMap(TKohonenNetwork& net, TTrainingItems& items, int threads) {
  const TCodebook book = CodebookOf(net);
  const int n = book.inputs;
  const TGridNeighbours neighbours(GridOf(net));
  const TNearestSearch search(book);

  std::vector<TTwoNearest> nearest;
  double distance_sum = 0;
  long long apart = 0;
  long long seen = 0;
  items.Rewind();
  int got = 0;
  while (const double* block = items.Next(&got)) {
    if (got == 0) break;
    nearest.resize(got);
    const int pieces = (got + kPiece - 1) / kPiece;
    RunPieces(pieces, threads, [&](int p) {
      const int first = p * kPiece;
      search.Find(block + static_cast<std::size_t>(first) * n, std::min(kPiece, got - first),
                  nearest.data() + first);
    });
    for (int r = 0; r < got; ++r) {
      FatalAssert(nearest[r].first >= 0, "nearest[r].first >= 0", kSourceFile, __LINE__);
      distance_sum += nearest[r].first_distance;
      if (nearest[r].second >= 0 && !neighbours(nearest[r].first, nearest[r].second)) {
        ++apart;
      }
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
