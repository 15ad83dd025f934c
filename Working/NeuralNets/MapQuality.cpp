#include "Working/NeuralNets/KohonenTraining.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TrainingInternals.h"

using namespace kohonen_training;

namespace {

constexpr char kSourceFile[] = "Working/NeuralNets/MapQuality.cpp";

// The grid neighbours of every cell (GridNeighbours of the topology),
// ascending, in one block.
class TGridNeighbours {
 public:
  TGridNeighbours(const std::vector<int>& grid, const TMapTopology& topology) {
    int cells = 1;
    for (int side : grid) cells *= side;
    first_.reserve(static_cast<std::size_t>(cells) + 1);
    first_.push_back(0);
    std::vector<int> at(grid.size());
    std::vector<int> next;
    for (int i = 0; i < cells; ++i) {
      CellCoordinates(grid, i, at.data());
      GridNeighbours(topology, grid, at.data(), &next);
      cells_.insert(cells_.end(), next.begin(), next.end());
      first_.push_back(static_cast<int>(cells_.size()));
    }
  }
  bool operator()(int a, int b) const {
    return std::binary_search(Begin(a), End(a), b);
  }
  const int* Begin(int cell) const { return cells_.data() + first_[cell]; }
  const int* End(int cell) const { return cells_.data() + first_[cell + 1]; }

 private:
  std::vector<int> first_;  // cell i's neighbours: cells_[first_[i] .. first_[i + 1])
  std::vector<int> cells_;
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

// The sums of one item against the kNearBlock cells of one block, each
// summed as NearGroup sums it.
__attribute__((target_clones("avx512f", "avx2", "default"))) void NearBlock(
    const double* item, const double* block, int inputs, double* sums) {
  NearLanes sum = {};
  for (int j = 0; j < inputs; ++j) {
    NearLanes w;
    std::memcpy(&w, block + static_cast<std::size_t>(j) * kNearBlock, sizeof w);
    const NearLanes d = item[j] - w;
    sum += d * d;
  }
  std::memcpy(sums, &sum, sizeof sum);
}

// The search from a guess. Where each item comes with a guess of its
// nearest cell g (the winner an earlier search found for it), most blocks
// cannot hold either of its two nearest cells, and a table of the cells'
// distances to the blocks shows it: for a cell c of block B and an item x,
//   |x - c| >= |c - g| - |x - g| >= gap(g, B) - A,
// gap(g, B) a lower bound of |c - g| over the cells c != g of B and A an
// upper bound of |x - g|. When that exceeds the reach of the second
// nearest distance found so far, D, every cell of B sums to more than D,
// so none is among the two nearest or tied with the second: B is skipped.
// Whatever the guess, the cells visited give the same two nearest as the
// walk over all cells (TTwoNearest::Consider orders by distance, then
// cell).
//
// The margins, with u = 2^-53 and n inputs: the summed squared distance s
// of an exact squared distance delta (n differences, squares and sums,
// each rounding by a factor 1 +- u, and an underflowing square losing at
// most 2^-1075) satisfies
//   delta (1 - 1.01 (n + 2) u) - n 2^-1075 <= s <= delta (1 + 1.01 (n + 2) u) + n 2^-1075.
// So delta >= (s - 2^-1000)(1 - 2 (n + 2) u) (the gaps, rounded down and
// stored as floats rounded down), delta <= (s + 2^-1000)(1 + 2 (n + 2) u)
// (A, from g's own sum), and s > D once sqrt(delta) > sqrt((D + 2^-1000)
// (1 + 2 (n + 2) u)), the reach. The few roundings of computing A, the
// reach and gap - A are covered by a factor kGapSlack each, 2^13 times the
// relative rounding they can make. A NaN anywhere compares false and
// keeps the block.
constexpr double kGapSlack = 1.0 + 0x1p-40;
constexpr double kGapTiny = 0x1p-1000;
// The table is made only for maps of at most kGapEntries cells x blocks,
// and only when the items outnumber the cells kGapItemsPerCell times (the
// table's cost grows with the cells squared).
constexpr long long kGapItemsPerCell = 4;
// The search from guesses pays while an item visits fewer than 1 /
// kGapVisitCost of the blocks (measured on its first kGapProbe items of
// each piece).
constexpr long long kGapVisitCost = 4;
constexpr int kGapProbe = 64;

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

  // Whether the search from a guess serves count items on this map; makes
  // its table when it does.
  bool MakeGaps(long long count) {
    const long long entries = static_cast<long long>(cells_) * num_blocks_;
    if (cells_ < 2 * kNearBlock || GapTableBytes(cells_) == 0 || count < kGapItemsPerCell * cells_) {
      return false;
    }
    const double shrink = (1.0 - 2.0 * (inputs_ + 2) * 0x1p-53) / kGapSlack;
    gaps_.resize(static_cast<std::size_t>(entries));
    alignas(64) double sums[kNearBlock];
    std::vector<double> at(static_cast<std::size_t>(inputs_));
    for (int g = 0; g < cells_; ++g) {
      const double* row = blocks_.data() + static_cast<std::size_t>(g / kNearBlock) * inputs_ * kNearBlock;
      for (int j = 0; j < inputs_; ++j) at[j] = row[j * kNearBlock + g % kNearBlock];
      for (int b = 0; b < num_blocks_; ++b) {
        NearBlock(at.data(), blocks_.data() + static_cast<std::size_t>(b) * inputs_ * kNearBlock, inputs_, sums);
        // The least sum over the block's other cells (+infinity when it has
        // none: nothing there to find). A sum that overflowed counts as the
        // largest double: unrounded it was no smaller, so the bound above
        // holds with that s. A NaN sum makes the least NaN, which never
        // skips.
        double least = std::numeric_limits<double>::infinity();
        for (int l = 0; l < kNearBlock; ++l) {
          const int c = b * kNearBlock + l;
          if (c == g || c >= cells_) continue;
          const double sum = sums[l] > std::numeric_limits<double>::max() ? std::numeric_limits<double>::max() : sums[l];
          least = sum < least || std::isnan(sum) ? sum : least;
          if (std::isnan(least)) break;
        }
        const double gap = least > kGapTiny ? std::sqrt((least - kGapTiny) * shrink) / kGapSlack
                                            : (std::isnan(least) ? least : 0.0);
        float stored = static_cast<float>(gap);
        if (stored > gap) stored = std::nextafter(stored, 0.0f);
        gaps_[static_cast<std::size_t>(g) * num_blocks_ + b] = stored;
      }
    }
    return true;
  }

  // The two nearest cells of one item, from a guess (a cell number, after
  // MakeGaps): the same as Find gives.
  // list: room for NumBlocks() block numbers. Returns the number of blocks
  // whose distances it summed.
  int FindFrom(const double* item, int guess, TTwoNearest* nearest, int* list) const {
    if (guess < 0 || guess >= cells_) guess = 0;
    const double widen = 1.0 + 2.0 * (inputs_ + 2) * 0x1p-53;
    TTwoNearest best;
    alignas(64) double sums[kNearBlock];
    const int home = guess / kNearBlock;
    auto visit = [&](int b) {
      NearBlock(item, blocks_.data() + static_cast<std::size_t>(b) * inputs_ * kNearBlock, inputs_, sums);
      for (int l = 0; l < kNearBlock && b * kNearBlock + l < cells_; ++l) best.Consider(b * kNearBlock + l, sums[l]);
    };
    int visits = 1;
    visit(home);
    const double from_guess = sums[guess % kNearBlock];
    const double a = std::sqrt((from_guess + kGapTiny) * widen) * kGapSlack;
    auto reach_of = [&](double d) { return std::sqrt((d + kGapTiny) * widen) * kGapSlack * kGapSlack * kGapSlack; };
    double second = best.second_distance;
    double reach = reach_of(second);
    const float* gaps = gaps_.data() + static_cast<std::size_t>(guess) * num_blocks_;
    // The blocks within the first reach, without branches; then each
    // tested again as the reach falls.
    int listed = 0;
    for (int b = 0; b < num_blocks_; ++b) {
      list[listed] = b;
      listed += !(static_cast<double>(gaps[b]) - a > reach);
    }
    for (int k = 0; k < listed; ++k) {
      const int b = list[k];
      if (b == home || static_cast<double>(gaps[b]) - a > reach) continue;
      visit(b);
      ++visits;
      if (best.second_distance != second) {
        second = best.second_distance;
        reach = reach_of(second);
      }
    }
    *nearest = best;
    return visits;
  }

  int NumBlocks() const { return num_blocks_; }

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
  // Cell g's gap to block b (see NearBlock) at g * num_blocks_ + b.
  std::vector<float> gaps_;
};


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

// True when found(b) holds for a grid neighbour b of cell.
template <class Found>
bool AnyGridNeighbour(const TGridNeighbours& neighbours, int cell, const Found& found) {
  return std::any_of(neighbours.Begin(cell), neighbours.End(cell), found);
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
                      const TGridNeighbours& neighbours) {
  if (t.second < 0 || neighbours(t.first, t.second)) return false;
  const int n = book.inputs;
  if (t.second_distance > t.first_distance) {
    return !AnyGridNeighbour(neighbours, t.first, [&](int b) {
      return CellDistance(item, book.Row(b), n) == t.second_distance;
    });
  }
  std::vector<int> nearest;  // ascending
  for (int c = 0; c < book.cells; ++c) {
    if (CellDistance(item, book.Row(c), n) == t.first_distance) nearest.push_back(c);
  }
  for (int c : nearest) {
    if (AnyGridNeighbour(neighbours, c, [&](int b) {
          return std::binary_search(nearest.begin(), nearest.end(), b);
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

void TMapQualitySums::Merge(TMapQualitySums& other) {
  distance.Merge(other.distance);
  apart += other.apart;
  items += other.items;
}

TMapQuality TMapQualitySums::Quality() const {
  TMapQuality quality;
  if (items > 0) {
    quality.quantization_error = distance.Rounded(0) / static_cast<double>(items);
    quality.topographic_error = static_cast<double>(apart) / static_cast<double>(items);
  }
  return quality;
}

TMapQuality MeasureMap(TKohonenNetwork& net, TTrainingItems& items, int threads) {
  return MeasureMapSums(net, items, threads).Quality();
}

TMapQualitySums MeasureMapSums(TKohonenNetwork& net, TTrainingItems& items, int threads) {
  const TCodebook book = CodebookOf(net);
  const int n = book.inputs;
  const std::vector<int> grid = GridOf(net);
  const TGridNeighbours neighbours(grid, net.Topology());
  TNearestSearch search(book);
  // The items' last winners, where they are kept, are the guesses.
  const std::vector<int>* guesses = items.LastWinners();
  if (guesses != nullptr &&
      (static_cast<long long>(guesses->size()) != items.NumItems() || !search.MakeGaps(items.NumItems()))) {
    guesses = nullptr;
  }
  long long seen = 0;

  std::vector<TTwoNearest> nearest;
  std::vector<char> error;
  TMapQualitySums sums;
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
      // From the guesses while that pays: a block visited for one item
      // costs about kGapVisitCost blocks for a group of items searched
      // whole. Where the first kGapProbe items of a piece visit more, the
      // rest of the piece is searched whole (the same results either way).
      int done = 0;
      if (guesses != nullptr) {
        std::vector<int> list(search.NumBlocks());
        long long visits = 0;
        for (; done < count; ++done) {
          if (done == kGapProbe && visits * kGapVisitCost > static_cast<long long>(done) * search.NumBlocks()) break;
          const int r = first + done;
          visits += search.FindFrom(block + static_cast<std::size_t>(r) * n, (*guesses)[seen + r], &nearest[r],
                                    list.data());
        }
      }
      if (done < count) {
        search.Find(block + static_cast<std::size_t>(first + done) * n, count - done,
                    nearest.data() + first + done);
      }
      for (int r = first; r < first + count; ++r) {
        if (nearest[r].first < 0) continue;  // asserted below
        error[r] = TopographicError(block + static_cast<std::size_t>(r) * n, nearest[r], book,
                                    neighbours);
      }
    });
    for (int r = 0; r < got; ++r) {
      FatalAssert(nearest[r].first >= 0, "nearest[r].first >= 0", kSourceFile, __LINE__);
      sums.distance.Add(0, nearest[r].first_distance);
      if (error[r]) ++sums.apart;
    }
    sums.items += got;
    seen += got;
  }
  return sums;
}
