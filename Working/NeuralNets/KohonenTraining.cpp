#include "Working/NeuralNets/KohonenTraining.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TrainingInternals.h"
#include "Working/NeuralNets/WinnerSearch.h"

using namespace kohonen_training;

namespace {

constexpr char kSourceFile[] = "Working/NeuralNets/KohonenTraining.cpp";

// Winners (and their squared distances) of count items, searched in pieces
// on up to threads threads.
// guesses (or null): a cell for each item where its search starts.
void FindWinners(const TWinnerSearch& search, const double* block, int count, int inputs,
                 int threads, int* winners, double* distances, const int* guesses) {
  const int pieces = (count + kPiece - 1) / kPiece;
  RunPieces(pieces, threads, [&](int p) {
    const int first = p * kPiece;
    const int n = std::min(kPiece, count - first);
    search.FindMany(block + static_cast<std::size_t>(first) * inputs, n,
                    static_cast<std::size_t>(inputs), winners + first, distances + first,
                    guesses != nullptr ? guesses + first : nullptr);
  });
}

}  // namespace

namespace kohonen_training {

TCodebook CodebookOf(TKohonenNetwork& net) {
  auto* set = dynamic_cast<TConnectedConnections*>(net.priv_conns_index[kMapLayer][kInputLayer]);
  FatalAssert(set != nullptr, "set != nullptr", kSourceFile, __LINE__);
  return {set, net.layers[kInputLayer]->numNeurons, net.layers[kMapLayer]->numNeurons};
}

}  // namespace kohonen_training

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
double EpochRadius(double start, double end, int e, int epochs) {
  if (epochs <= 1) return start;
  // start + (end - start) can miss end by a unit in the last place.
  if (e == epochs - 1) return end;
  return start + (end - start) * (static_cast<double>(e) / (epochs - 1));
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
  // items searched at a time; MeasureMap's table of gaps.
  const long long widest = grid.empty() ? 1 : *std::max_element(grid.begin(), grid.end());
  const long long tile = std::min(kSmoothTile, inputs + 1);
  return cells * per_cell + 8 * widest * tile * std::max(threads, 1) +
         12 * kMemoryBlock + GapTableBytes(cells);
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

TWinnerSums::TWinnerSums(int cells, int inputs)
    : sums(static_cast<std::size_t>(cells) * inputs), counts(cells, 0), distance(1) {}

void TWinnerSums::Clear() {
  sums.Clear();
  std::fill(counts.begin(), counts.end(), 0);
  distance.Clear();
  items = 0;
}

void TWinnerSums::Merge(TWinnerSums& other) {
  sums.Merge(other.sums);
  for (std::size_t c = 0; c < counts.size(); ++c) counts[c] += other.counts[c];
  distance.Merge(other.distance);
  items += other.items;
}

void AddWinnerSums(TKohonenNetwork& net, TTrainingItems& items, int threads, TWinnerSums* out) {
  const TCodebook book = CodebookOf(net);
  const int n = book.inputs;
  const TWinnerSearch search(net);
  std::vector<int>& winners = out->block_winners;
  std::vector<double>& distances = out->block_distances;
  std::vector<int>* last = items.LastWinners();
  const bool guessing = last != nullptr && static_cast<long long>(last->size()) == items.NumItems();
  if (last != nullptr) last->resize(static_cast<std::size_t>(items.NumItems()));
  long long seen = 0;
  items.Rewind();
  int got = 0;
  while (const double* block = items.Next(&got)) {
    if (got == 0) break;
    if (static_cast<int>(winners.size()) < got) {
      winners.resize(got);
      distances.resize(got);
    }
    // The items' last winners (over the codebook of the last pass, when
    // there was one) are where the searches start.
    const bool kept = last != nullptr && seen + got <= static_cast<long long>(last->size());
    FindWinners(search, block, got, n, threads, winners.data(), distances.data(),
                kept && guessing ? last->data() + seen : nullptr);
    if (kept) std::copy(winners.begin(), winners.begin() + got, last->begin() + seen);
    seen += got;
    for (int r = 0; r < got; ++r) {
      FatalAssert(winners[r] >= 0, "winners[r] >= 0", kSourceFile, __LINE__);
      ++out->counts[winners[r]];
      out->distance.Add(0, distances[r]);
    }
    // The sums are exact, so any thread may add any item: each adds those
    // that fall on its run of cells.
    out->sums.Prepare(block, static_cast<std::size_t>(got) * n, got);
    const int runs = std::min(threads, book.cells);
    RunPieces(runs, runs, [&](int t) {
      const int first = static_cast<int>(static_cast<long long>(book.cells) * t / runs);
      const int end = static_cast<int>(static_cast<long long>(book.cells) * (t + 1) / runs);
      for (int r = 0; r < got; ++r) {
        const int w = winners[r];
        if (w < first || w >= end) continue;
        out->sums.AddPrepared(static_cast<std::size_t>(w) * n,
                              block + static_cast<std::size_t>(r) * n, n);
      }
    });
    out->items += got;
  }
}

double UpdateFromWinnerSums(TKohonenNetwork& net, const TWinnerSums& winner_sums, double radius,
                            int threads, TNeighbourhood kernel) {
  const TCodebook book = CodebookOf(net);
  const int n = book.inputs;
  const int width = n + 1;  // the sums of the items, then their count
  std::vector<double> sums(static_cast<std::size_t>(book.cells) * width, 0.0);
  for (int cell = 0; cell < book.cells; ++cell) {
    if (winner_sums.counts[cell] == 0) continue;
    double* s = sums.data() + static_cast<std::size_t>(cell) * width;
    for (int j = 0; j < n; ++j) {
      s[j] = winner_sums.sums.Rounded(static_cast<std::size_t>(cell) * n + j);
    }
    s[n] = static_cast<double>(winner_sums.counts[cell]);
  }

  SmoothOverGrid(sums, width, GridOf(net), net.Topology(), kernel, radius, threads);
  for (int cell = 0; cell < book.cells; ++cell) {
    const double* s = sums.data() + static_cast<std::size_t>(cell) * width;
    const double weight = s[n];
    if (!(weight > 0)) continue;
    double* row = book.Row(cell);
    for (int j = 0; j < n; ++j) row[j] = s[j] / weight;
  }
  const long long seen = winner_sums.items;
  return seen > 0 ? winner_sums.distance.Rounded(0) / static_cast<double>(seen) : 0.0;
}

double BatchEpoch(TKohonenNetwork& net, TTrainingItems& items, double radius, int threads,
                  TNeighbourhood kernel) {
  const TCodebook book = CodebookOf(net);
  TWinnerSums sums(book.cells, book.inputs);
  return BatchEpoch(net, items, radius, threads, &sums, kernel);
}

double BatchEpoch(TKohonenNetwork& net, TTrainingItems& items, double radius, int threads,
                  TWinnerSums* sums, TNeighbourhood kernel) {
  sums->Clear();
  AddWinnerSums(net, items, threads, sums);
  return UpdateFromWinnerSums(net, *sums, radius, threads, kernel);
}

void TrainBatch(TKohonenNetwork& net, TTrainingItems& items, const TTrainingSchedule& schedule) {
  const TCodebook book = CodebookOf(net);
  TWinnerSums sums(book.cells, book.inputs);  // its window kept from epoch to epoch
  for (int e = 0; e < schedule.epochs; ++e) {
    TEpochReport report;
    report.epoch = e + 1;
    report.epochs = schedule.epochs;
    report.radius = EpochRadius(schedule.radius_start, schedule.radius_end, e, schedule.epochs);
    report.quantization_error =
        BatchEpoch(net, items, report.radius, schedule.threads, &sums, schedule.neighbourhood);
    if (schedule.progress) schedule.progress(report);
  }
}
