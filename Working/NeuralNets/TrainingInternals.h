// What the training's source files share (KohonenTraining.cpp,
// GridSmoothing.cpp, ItemStatistics.cpp, MapQuality.cpp). Internal to the
// library: not installed.
#ifndef MAPTAG_WORKING_NEURALNETS_TRAININGINTERNALS_H_
#define MAPTAG_WORKING_NEURALNETS_TRAININGINTERNALS_H_

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "Working/NeuralNets/TConnectedConnections.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace kohonen_training {

constexpr int kInputLayer = 1;
constexpr int kMapLayer = 2;
// Items handed out per call by TItemsInMemory: bounds the per-block
// buffers (winners, distances) whatever the number of items.
constexpr long long kMemoryBlock = 65536;
// Items per piece of a block that one thread searches at a time. Only the
// speed depends on it: winners are exact whoever finds them.
constexpr int kPiece = 1024;

// Values of a row that the neighbourhood sums take together.
constexpr int kSmoothTile = 16;

// MeasureMap's table of each cell's gaps to the blocks of 8 cells (one
// float each) is made for maps of at most this many cells x blocks.
constexpr long long kGapEntries = 1LL << 22;
inline long long GapTableBytes(long long cells) {
  const long long entries = cells * ((cells + 7) / 8);
  return entries <= kGapEntries ? 4 * entries : 0;
}

// The codebook: cell i's weights from the n inputs, contiguous.
struct TCodebook {
  TConnectedConnections* set;
  int inputs;
  int cells;
  double* Row(int cell) const { return set->index_weights[cell]; }
};

// The network's codebook (asserted to be a fully connected set).
TCodebook CodebookOf(TKohonenNetwork& net);

inline std::vector<int> GridOf(const TKohonenNetwork& net) {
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

// Grid coordinates of a cell (row-major, last coordinate fastest).
inline void CellCoordinates(const std::vector<int>& grid, int cell, int* coordinates) {
  for (int k = static_cast<int>(grid.size()) - 1; k >= 0; --k) {
    coordinates[k] = cell % grid[k];
    cell /= grid[k];
  }
}

}  // namespace kohonen_training

#endif  // MAPTAG_WORKING_NEURALNETS_TRAININGINTERNALS_H_
