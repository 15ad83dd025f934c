#include "Working/NeuralNets/WinnerSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerKernels.h"

// The codebook is copied into the block layout of WinnerKernels.h: blocks
// of kWinnerBlock cells stored component-major, so that one component of
// all the block's cells lies side by side and the cells proceed in vector
// lanes. The kernel in use gives results bit-identical to the plain loop.
//
// The pruned search. A trained map is a folded sheet: most of its cells lie
// far from any one item, and a cheap lower bound on their distance shows
// it. The bound used here works in a rotated frame. Let mu be the mean of
// the codebook vectors and R (n x n) the directions of their principal
// components, largest first. An item x (a = x - mu) has the features
//   F(a) = ((R a)_0, ..., (R a)_(k-1), |((R a)_k, ..., (R a)_(n-1))|),
// k leading rotated components and the length of the rest. For any two
// vectors, the first k components of R a - R b and the difference of the
// two rest lengths (triangle inequality) give
//   |F(a) - F(b)| <= |R (a - b)| <= sigma |a - b|,
// sigma being any bound of R's spectral norm. This holds for any R, so
// nothing depends on how well the eigenvectors converged: sigma is bounded
// by Gershgorin's theorem on the computed R R^T (rows summed in absolute
// value, widened for the rounding of those sums), and only its closeness to
// 1 decides how much is pruned.
//
// The features are computed in floating point. With u = 2^-53, the
// computed differences a' satisfy |a' - a| <= u |a|; each rotated component
// is a sum of n products, off by at most gamma_n |R_t| |a'| (gamma_n =
// n u / (1 - n u)); together, over all rows, sqrt(n) sigma gamma_n |a'|;
// the rest length adds (n + 3) u |R a'|. So
//   |F'(a) - F(a)| <= 2 (n sqrt(n) + n + 4) sigma u |a'|
// for n <= kWinnerBoundInputs (gamma_n <= 1.01 n u), the factor
// error_factor; the computed length |a'| is widened by kWinnerBoundSlack,
// and kWinnerBoundTiny covers underflow. The same holds for each cell with
// its own length; the largest such error is cell_error. How a threshold on
// the summed distance turns into one on the features is told in
// WinnerKernels.cpp.
//
// The pruned search keeps its own copy of the codebook, in blocks of 8
// cells that lie near each other in feature space (the cells halved along
// the feature of widest spread until 8 remain). Each block has a centre in
// feature space (the mean of its cells' features) and a radius (the largest
// feature distance of its cells from the centre, rounded up), so that one
// feature distance per block can clear all its cells; groups of 8 blocks
// have a centre too, to find each item's first block quickly, and a radius
// that holds their blocks' balls, to clear 8 blocks at once. Where the
// caller knows a likely winner of each item (in training, its winner of
// the last epoch), the search starts at that cell's block instead. Ties cannot
// be settled by the order of the visits there, so an item whose search met
// two equal distances in one lane is searched again whole (rare: equal
// codebook vectors, or an item exactly between two cells).
//
// The bounds are made only for maps where they can pay: enough cells, and
// few enough inputs for the rotation to be cheap beside the search. Whether
// they pay for the items at hand shows in the work a pruned chunk did: where
// it cost more than kWorthPruning of the whole search, or gave up after its
// first groups, the next kPause chunks are searched whole. Either way the
// results are the plain loop's.
namespace {

constexpr std::size_t kAlignment = 64;
// Items handed to the kernel per call: enough for its groups, few enough
// for the pointers and results to sit on the stack.
constexpr int kChunk = 1024;
// Bounds are made for maps of at least this many cells.
constexpr int kBoundCells = 64;
// Codebook vectors used for the principal directions at most (every s-th
// cell); only the pruning depends on them.
constexpr int kSampleCells = 1024;
// Pruning goes on while its measured cost (counted in cell components,
// see FindMany) stays below this share of the whole search's; else the
// next kPause chunks are searched whole, then pruning is tried again.
constexpr double kWorthPruning = 0.8;
constexpr int kPause = 63;
// A block searched exactly by the pruned search (for the items of one
// group, fewer than the whole search shares it with) against one of the
// whole search: cost, in units of the latter.
constexpr double kExactCost = 2.0;
constexpr double kUnit = 0x1p-53;

// Eigenvectors of the symmetric n x n matrix c (destroyed) by cyclic Jacobi
// rotations: column t of v, eigenvalue c[t * n + t].
void Jacobi(std::vector<double>& c, int n, std::vector<double>& v) {
  v.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i) * n + i] = 1.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, diagonal = 0.0;
    for (int p = 0; p < n; ++p) {
      diagonal += c[p * n + p] * c[p * n + p];
      for (int q = p + 1; q < n; ++q) off += c[p * n + q] * c[p * n + q];
    }
    if (!(off > 1e-30 * diagonal)) break;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double cpq = c[p * n + q];
        if (cpq == 0.0) continue;
        const double theta = (c[q * n + q] - c[p * n + p]) / (2.0 * cpq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
        for (int k = 0; k < n; ++k) {
          const double kp = c[k * n + p], kq = c[k * n + q];
          c[k * n + p] = cs * kp - sn * kq;
          c[k * n + q] = sn * kp + cs * kq;
        }
        for (int k = 0; k < n; ++k) {
          const double pk = c[p * n + k], qk = c[q * n + k];
          c[p * n + k] = cs * pk - sn * qk;
          c[q * n + k] = sn * pk + cs * qk;
        }
        for (int k = 0; k < n; ++k) {
          const double kp = v[k * n + p], kq = v[k * n + q];
          v[k * n + p] = cs * kp - sn * kq;
          v[k * n + q] = sn * kp + cs * kq;
        }
      }
    }
  }
}

}  // namespace

struct TWinnerSearch::Pruned {
  TWinnerBounds bounds;
  std::vector<double> mean;
  std::vector<double> rotation;
  std::vector<double> pruned_blocks;
  std::vector<double> cells;
  std::vector<double> cell_features;
  std::vector<double> centres;
  std::vector<double> radii;
  std::vector<double> group_centres;
  std::vector<double> group_radii;
  std::vector<int> cell_blocks;
};

TWinnerSearch::~TWinnerSearch() = default;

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
  MakeBounds();
}

void TWinnerSearch::MakeBounds() {
  const int n = n_;
  const int m = m_;
  if (m < kBoundCells || n < 2 || n > kWinnerBoundInputs) return;
  auto owned = std::make_unique<Pruned>();
  Pruned* pruned = owned.get();
  const int num_blocks = (m + kWinnerBlock - 1) / kWinnerBlock;
  const double* blocks = Blocks();
  auto weight = [&](int i, int j) {
    return blocks[static_cast<std::size_t>(i / kWinnerBlock) * n * kWinnerBlock +
                  static_cast<std::size_t>(j) * kWinnerBlock + i % kWinnerBlock];
  };
  pruned->mean.assign(n, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) pruned->mean[j] += weight(i, j);
  }
  for (double& v : pruned->mean) v /= m;
  for (double v : pruned->mean) {
    if (!std::isfinite(v)) return;
  }

  // Principal directions of (a sample of) the codebook.
  const int step = std::max(1, m / kSampleCells);
  std::vector<double> covariance(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<double> d(n);
  for (int i = 0; i < m; i += step) {
    for (int j = 0; j < n; ++j) d[j] = weight(i, j) - pruned->mean[j];
    for (int p = 0; p < n; ++p) {
      for (int q = 0; q < n; ++q) covariance[p * n + q] += d[p] * d[q];
    }
  }
  std::vector<double> vectors;
  Jacobi(covariance, n, vectors);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int p, int q) { return covariance[p * n + p] > covariance[q * n + q]; });
  // Rows of unit length, stored column by column (see TWinnerBounds).
  const int padded = WinnerPadded(n);
  pruned->rotation.assign(static_cast<std::size_t>(n) * padded, 0.0);
  auto rotation = [&](int t, int j) -> double& { return pruned->rotation[static_cast<std::size_t>(j) * padded + t]; };
  for (int t = 0; t < n; ++t) {
    double length = 0.0;
    for (int j = 0; j < n; ++j) length += vectors[j * n + order[t]] * vectors[j * n + order[t]];
    length = std::sqrt(length);
    for (int j = 0; j < n; ++j) rotation(t, j) = vectors[j * n + order[t]] / length;
  }
  // sigma^2 >= the largest eigenvalue of R R^T: Gershgorin on the computed
  // product, each entry off by at most gamma_n (rows of length about 1), and
  // the row sums widened for their own rounding.
  double largest_row = 0.0;
  for (int s = 0; s < n; ++s) {
    double row = 0.0;
    for (int t = 0; t < n; ++t) {
      double dot = 0.0;
      for (int j = 0; j < n; ++j) dot += rotation(s, j) * rotation(t, j);
      row += std::fabs(dot);
    }
    largest_row = std::max(largest_row, row);
  }
  const double sigma_squared = largest_row * kWinnerBoundSlack + 2.0 * n * (n + 2) * kUnit;
  if (!(sigma_squared < 1.01)) return;
  const double sigma = std::sqrt(sigma_squared) * kWinnerBoundSlack;
  const double error_factor = 2.0 * (n * std::sqrt(static_cast<double>(n)) + n + 4) * sigma * kUnit;

  // The features of every cell, as the kernel computes an item's.
  const int k = std::min(n, 6);
  const int features = k + 1;
  std::vector<double> cell_features(static_cast<std::size_t>(m) * features);
  double cell_error = 0.0;
  for (int i = 0; i < m; ++i) {
    double* f = cell_features.data() + static_cast<std::size_t>(i) * features;
    double length = 0.0;
    for (int j = 0; j < n; ++j) {
      d[j] = weight(i, j) - pruned->mean[j];
      length += d[j] * d[j];
    }
    double residual = 0.0;
    for (int t = 0; t < n; ++t) {
      double y = 0.0;
      for (int j = 0; j < n; ++j) y += rotation(t, j) * d[j];
      if (t < k) {
        f[t] = y;
      } else {
        residual += y * y;
      }
    }
    f[k] = std::sqrt(residual);
    const double error = error_factor * std::sqrt(length) * kWinnerBoundSlack + kWinnerBoundTiny;
    if (!(length < 1e300) || !(residual < 1e300) || !(error < 1e300)) return;
    cell_error = std::max(cell_error, error);
  }

  // Cells near each other in feature space share blocks: halve the cells
  // along the feature of the widest spread until 8 remain. Every left part
  // is a whole number of blocks, so the one block with fewer cells (the
  // remainder) is the last leaf.
  std::vector<int> grouped(m);
  std::iota(grouped.begin(), grouped.end(), 0);
  std::vector<std::pair<int, int>> parts = {{0, m}};
  std::vector<int> leaves;
  while (!parts.empty()) {
    const auto [lo, hi] = parts.back();
    parts.pop_back();
    if (hi - lo <= kWinnerBlock) {
      leaves.push_back(lo);
      continue;
    }
    int widest = 0;
    double spread = -1.0;
    for (int t = 0; t < features; ++t) {
      double low = std::numeric_limits<double>::infinity(), high = -low;
      for (int c = lo; c < hi; ++c) {
        const double v = cell_features[static_cast<std::size_t>(grouped[c]) * features + t];
        low = std::min(low, v);
        high = std::max(high, v);
      }
      if (high - low > spread) {
        spread = high - low;
        widest = t;
      }
    }
    const int half = (hi - lo + kWinnerBlock - 1) / kWinnerBlock / 2 * kWinnerBlock;
    std::nth_element(grouped.begin() + lo, grouped.begin() + lo + half, grouped.begin() + hi, [&](int p, int q) {
      return cell_features[static_cast<std::size_t>(p) * features + widest] <
             cell_features[static_cast<std::size_t>(q) * features + widest];
    });
    parts.push_back({lo + half, hi});
    parts.push_back({lo, lo + half});
  }

  const int padded_blocks = WinnerPadded(num_blocks);
  const std::size_t block_size = static_cast<std::size_t>(n) * kWinnerBlock;
  pruned->pruned_blocks.assign(static_cast<std::size_t>(num_blocks) * block_size + kAlignment / sizeof(double),
                        std::numeric_limits<double>::quiet_NaN());
  const auto at = reinterpret_cast<std::uintptr_t>(pruned->pruned_blocks.data());
  const std::size_t pruned_offset = ((kAlignment - at % kAlignment) % kAlignment) / sizeof(double);
  pruned->cells.assign(static_cast<std::size_t>(num_blocks) * kWinnerBlock, m);
  pruned->cell_features.assign(static_cast<std::size_t>(num_blocks) * features * kWinnerBlock,
                        std::numeric_limits<double>::infinity());
  pruned->centres.assign(static_cast<std::size_t>(features) * padded_blocks,
                  std::numeric_limits<double>::infinity());
  pruned->radii.assign(padded_blocks, 0.0);
  pruned->cell_blocks.assign(m, 0);
  for (int b = 0; b < num_blocks; ++b) {
    const int lo = leaves[b];
    const int cells = std::min(kWinnerBlock, m - lo);
    double* block = pruned->pruned_blocks.data() + pruned_offset + b * block_size;
    double* lanes = pruned->cell_features.data() + static_cast<std::size_t>(b) * features * kWinnerBlock;
    for (int l = 0; l < cells; ++l) {
      const int i = grouped[lo + l];
      pruned->cells[static_cast<std::size_t>(b) * kWinnerBlock + l] = i;
      pruned->cell_blocks[i] = b;
      for (int j = 0; j < n; ++j) block[j * kWinnerBlock + l] = weight(i, j);
      for (int t = 0; t < features; ++t) {
        lanes[t * kWinnerBlock + l] = cell_features[static_cast<std::size_t>(i) * features + t];
      }
    }
    for (int t = 0; t < features; ++t) {
      double sum = 0.0;
      for (int l = 0; l < cells; ++l) sum += lanes[t * kWinnerBlock + l];
      pruned->centres[static_cast<std::size_t>(t) * padded_blocks + b] = sum / cells;
    }
    double radius = 0.0;
    for (int l = 0; l < cells; ++l) {
      double r = 0.0;
      for (int t = 0; t < features; ++t) {
        const double e = lanes[t * kWinnerBlock + l] - pruned->centres[static_cast<std::size_t>(t) * padded_blocks + b];
        r += e * e;
      }
      radius = std::max(radius, std::sqrt(r));
    }
    pruned->radii[b] = radius * kWinnerBoundSlack + kWinnerBoundTiny;
  }
  const int num_groups = (num_blocks + kWinnerBlock - 1) / kWinnerBlock;
  const int padded_groups = WinnerPadded(num_groups);
  pruned->group_centres.assign(static_cast<std::size_t>(features) * padded_groups,
                        std::numeric_limits<double>::infinity());
  pruned->group_radii.assign(padded_groups, 0.0);
  for (int s = 0; s < num_groups; ++s) {
    const int first = s * kWinnerBlock * kWinnerBlock;
    const int last = std::min(m, first + kWinnerBlock * kWinnerBlock);
    // Cells first to last - 1 of the grouped order, in blocks 8s onwards.
    auto feature = [&](int c, int t) {
      const int b = c / kWinnerBlock;
      return pruned->cell_features[(static_cast<std::size_t>(b) * features + t) * kWinnerBlock + c % kWinnerBlock];
    };
    for (int t = 0; t < features; ++t) {
      double sum = 0.0;
      for (int c = first; c < last; ++c) sum += feature(c, t);
      pruned->group_centres[static_cast<std::size_t>(t) * padded_groups + s] = sum / (last - first);
    }
    // The group's radius: no cell feature of its blocks lies farther from
    // its centre than a block's centre distance plus that block's radius
    // (already rounded up). The computed distance is within a factor (1 +
    // u)^(features + 2) of the exact one, and the sum with the radius
    // rounds once more: each slack covers far more than that.
    double radius = 0.0;
    for (int b = s * kWinnerBlock; b < std::min(num_blocks, (s + 1) * kWinnerBlock); ++b) {
      double r = 0.0;
      for (int t = 0; t < features; ++t) {
        const double e = pruned->centres[static_cast<std::size_t>(t) * padded_blocks + b] -
                         pruned->group_centres[static_cast<std::size_t>(t) * padded_groups + s];
        r += e * e;
      }
      radius = std::max(radius, (std::sqrt(r) * kWinnerBoundSlack + pruned->radii[b]) * kWinnerBoundSlack);
    }
    pruned->group_radii[s] = radius + kWinnerBoundTiny;
    if (!(pruned->group_radii[s] < 1e300)) return;
  }
  pruned->bounds.features = features;
  pruned->bounds.blocks = pruned->pruned_blocks.data() + pruned_offset;
  pruned->bounds.whole = Blocks();
  pruned->bounds.cells = pruned->cells.data();
  pruned->bounds.mean = pruned->mean.data();
  pruned->bounds.rotation = pruned->rotation.data();
  pruned->bounds.cell_features = pruned->cell_features.data();
  pruned->bounds.centres = pruned->centres.data();
  pruned->bounds.radii = pruned->radii.data();
  pruned->bounds.group_centres = pruned->group_centres.data();
  pruned->bounds.group_radii = pruned->group_radii.data();
  pruned->bounds.cell_blocks = pruned->cell_blocks.data();
  pruned->bounds.norm_bound = sigma;
  pruned->bounds.error_factor = error_factor;
  pruned->bounds.cell_error = cell_error;
  pruned_ = std::move(owned);
}

int TWinnerSearch::Find(const double* input) const {
  TWinnerBest best;
  ActiveWinnerKernel().search_blocks(&input, 1, Blocks(), m_, n_, &best);
  return best.cell;
}

void TWinnerSearch::FindMany(const double* items, int count, std::size_t stride, int* winners,
                             double* distances, const int* guesses) const {
  const TWinnerKernel& kernel = ActiveWinnerKernel();
  const Pruned* pruned = pruned_.get();
  const double* pointers[kChunk];
  TWinnerBest best[kChunk];
  const double* rest[kChunk];  // items the pruned search left
  int where[kChunk];
  TWinnerBest rest_best[kChunk];
  const int num_blocks = (m_ + kWinnerBlock - 1) / kWinnerBlock;
  std::vector<double> scratch;
  std::vector<int> which;
  if (pruned != nullptr) {
    scratch.resize(static_cast<std::size_t>(kChunk) * (pruned->bounds.features + 1) + WinnerPadded(num_blocks));
    which.resize(2 * kChunk + 2 * num_blocks + 1);
  }
  for (int first = 0; first < count; first += kChunk) {
    const int chunk = std::min(kChunk, count - first);
    for (int k = 0; k < chunk; ++k) pointers[k] = items + static_cast<std::size_t>(first + k) * stride;
    int done = 0;
    if (pruned != nullptr && pause_.load(std::memory_order_relaxed) <= 0) {
      TWinnerWork work;
      kernel.search_pruned(pointers, chunk, guesses != nullptr ? guesses + first : nullptr, m_, n_, pruned->bounds, scratch.data(), which.data(), best, &work);
      done = chunk;
      int left = 0;
      for (int k = 0; k < chunk; ++k) {
        if (best[k].cell == kWinnerLeft) {
          rest[left] = pointers[k];
          where[left++] = k;
        }
      }
      if (left > 0) {
        kernel.search_blocks(rest, left, Blocks(), m_, n_, rest_best);
        for (int r = 0; r < left; ++r) best[where[r]] = rest_best[r];
        pause_.store(kPause, std::memory_order_relaxed);
      }
      const double whole = static_cast<double>(work.items) * num_blocks * kWinnerBlock * n_;
      const double spent =
          static_cast<double>(work.items) * (n_ * n_ + (num_blocks / kWinnerBlock + kWinnerBlock) * pruned->bounds.features) +
          static_cast<double>(work.feature_blocks) * pruned->bounds.features +
          static_cast<double>(work.exact_blocks) * kWinnerBlock * n_ * kExactCost;
      if (!(spent < kWorthPruning * whole)) pause_.store(kPause, std::memory_order_relaxed);
    } else if (pruned != nullptr) {
      pause_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (done < chunk) kernel.search_blocks(pointers + done, chunk - done, Blocks(), m_, n_, best + done);
    for (int k = 0; k < chunk; ++k) {
      winners[first + k] = best[k].cell;
      if (distances != nullptr) distances[first + k] = best[k].distance;
    }
  }
}
