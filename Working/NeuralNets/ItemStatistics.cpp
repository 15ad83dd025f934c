#include "Working/NeuralNets/KohonenTraining.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TrainingInternals.h"

using namespace kohonen_training;

namespace {

constexpr char kSourceFile[] = "Working/NeuralNets/ItemStatistics.cpp";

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
