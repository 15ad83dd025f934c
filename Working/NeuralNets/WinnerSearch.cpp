#include "Working/NeuralNets/WinnerSearch.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerKernels.h"

// The codebook is copied into the block layout of WinnerKernels.h: blocks
// of kWinnerBlock cells stored component-major, so that one component of
// all the block's cells lies side by side and the cells proceed in vector
// lanes. The kernel in use gives results bit-identical to the plain loop.
namespace {

constexpr std::size_t kAlignment = 64;
// Items handed to the kernel per call: enough for its groups, few enough
// for the pointers and results to sit on the stack.
constexpr int kChunk = 256;

}  // namespace

TWinnerSearch::TWinnerSearch(TKohonenNetwork& net)
    : n_(net.layers[1]->numNeurons), m_(net.layers[2]->numNeurons) {
  TBasicConnections* set = net.priv_conns_index[2][1];
  const std::size_t blocks = (static_cast<std::size_t>(m_) + kWinnerBlock - 1) / kWinnerBlock;
  const std::size_t size = blocks * static_cast<std::size_t>(n_) * kWinnerBlock;
  storage_.assign(size + kAlignment / sizeof(double), std::numeric_limits<double>::quiet_NaN());
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  offset_ = ((kAlignment - address % kAlignment) % kAlignment) / sizeof(double);
  double* data = storage_.data() + offset_;
  int stride = 0;
  const double* codebook = net.Codebook(&stride);
  for (int i = 0; i < m_; ++i) {
    double* lane = data + static_cast<std::size_t>(i / kWinnerBlock) * n_ * kWinnerBlock + i % kWinnerBlock;
    if (codebook != nullptr) {
      const double* row = codebook + static_cast<std::size_t>(i) * stride;
      for (int j = 0; j < n_; ++j) lane[static_cast<std::size_t>(j) * kWinnerBlock] = row[j];
    } else {
      for (int j = 0; j < n_; ++j) lane[static_cast<std::size_t>(j) * kWinnerBlock] = *set->GetWeightPtr(j, i);
    }
  }
}

int TWinnerSearch::Find(const double* input) const {
  TWinnerBest best;
  ActiveWinnerKernel().search_blocks(&input, 1, Blocks(), m_, n_, &best);
  return best.cell;
}

void TWinnerSearch::FindMany(const double* items, int count, std::size_t stride, int* winners,
                             double* distances) const {
  const TWinnerKernel& kernel = ActiveWinnerKernel();
  const double* pointers[kChunk];
  TWinnerBest best[kChunk];
  for (int first = 0; first < count; first += kChunk) {
    const int chunk = std::min(kChunk, count - first);
    for (int k = 0; k < chunk; ++k) pointers[k] = items + static_cast<std::size_t>(first + k) * stride;
    kernel.search_blocks(pointers, chunk, Blocks(), m_, n_, best);
    for (int k = 0; k < chunk; ++k) {
      winners[first + k] = best[k].cell;
      if (distances != nullptr) distances[first + k] = best[k].distance;
    }
  }
}
