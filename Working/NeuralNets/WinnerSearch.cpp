#include "Working/NeuralNets/WinnerSearch.h"

#include <algorithm>
#include <cstring>

#include "Working/NeuralNets/TKohonenNetwork.h"

// Every search gives results bit-identical to the plain loop: each cell's
// sum is still formed component by component in double precision (the build
// forbids contracting into fused multiply-adds). Speed comes from working on
// several cells at once: the codebook is copied into blocks of kWinnerBlock
// cells stored component-major, so that one component of all the block's
// cells lies side by side and the cells proceed in vector lanes.
namespace {

constexpr int kWinnerBlock = 8;

// Distances of one block of cells: block holds n groups of kWinnerBlock
// weights, group j holding component j of each cell. Written with vector
// types so that each lane is one cell; the operations are the same
// element-wise IEEE subtractions, products and sums as the plain loop's.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
static_assert(kWinnerBlock == 8, "two groups of four lanes per block");

__attribute__((target_clones("avx2", "default"))) void BlockDistances(
    const double* input, const double* block, int n, double* distance) {
  Lanes low = {0, 0, 0, 0};
  Lanes high = {0, 0, 0, 0};
  for (int j = 0; j < n; ++j) {
    const double x = input[j];
    const Lanes xs = {x, x, x, x};
    Lanes w_low, w_high;
    std::memcpy(&w_low, block + static_cast<std::size_t>(j) * kWinnerBlock, sizeof w_low);
    std::memcpy(&w_high, block + static_cast<std::size_t>(j) * kWinnerBlock + 4, sizeof w_high);
    const Lanes d_low = xs - w_low;
    const Lanes d_high = xs - w_high;
    low += d_low * d_low;
    high += d_high * d_high;
  }
  std::memcpy(distance, &low, sizeof low);
  std::memcpy(distance + 4, &high, sizeof high);
}

struct Best {
  double distance = 1e30;
  int cell = -1;
  void Consider(int i, double d) {
    if (d < distance) {
      distance = d;
      cell = i;
    }
  }
};

}  // namespace

TWinnerSearch::TWinnerSearch(TKohonenNetwork& net)
    : n_(net.layers[1]->numNeurons), m_(net.layers[2]->numNeurons) {
  TBasicConnections* set = net.priv_conns_index[2][1];
  const int blocks = (m_ + kWinnerBlock - 1) / kWinnerBlock;
  blocks_.assign(static_cast<std::size_t>(blocks) * n_ * kWinnerBlock, 0.0);
  for (int i = 0; i < m_; ++i) {
    double* block = blocks_.data() + static_cast<std::size_t>(i / kWinnerBlock) * n_ * kWinnerBlock;
    for (int j = 0; j < n_; ++j) block[j * kWinnerBlock + i % kWinnerBlock] = *set->GetWeightPtr(j, i);
  }
}

int TWinnerSearch::Find(const double* input) const {
  int winner;
  FindMany(input, 1, 0, &winner, nullptr);
  return winner;
}

void TWinnerSearch::FindMany(const double* items, int count, std::size_t stride, int* winners,
                             double* distances) const {
  double distance[kWinnerBlock];
  for (int k = 0; k < count; ++k) {
    const double* input = items + static_cast<std::size_t>(k) * stride;
    Best best;
    for (int first = 0; first < m_; first += kWinnerBlock) {
      BlockDistances(input, blocks_.data() + static_cast<std::size_t>(first) * n_, n_, distance);
      const int cells = std::min(kWinnerBlock, m_ - first);
      for (int c = 0; c < cells; ++c) best.Consider(first + c, distance[c]);
    }
    winners[k] = best.cell;
    if (distances != nullptr) distances[k] = best.distance;
  }
}
