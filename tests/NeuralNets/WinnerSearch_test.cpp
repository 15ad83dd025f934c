#include "Working/NeuralNets/WinnerSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Working/NeuralNets/KohonenTraining.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerKernels.h"

// The pruned search against the plain loop: maps where the bounds skip
// most cells and where they skip few, ties made on purpose, codebooks that
// move far between searches, items far from every cell, huge and tiny
// values; every winner and every distance the same bits, in every kernel
// variant the processor runs.
namespace {

struct Plain {
  int winner;
  double distance;
};

// Cells in order, components in order, strictly nearer wins, from 1e30.
Plain PlainSearch(const std::vector<double>& codebook, int n, const double* x) {
  Plain best{-1, 1e30};
  const int m = static_cast<int>(codebook.size()) / n;
  for (int i = 0; i < m; ++i) {
    double distance = 0.0;
    for (int j = 0; j < n; ++j) {
      const double d = x[j] - codebook[static_cast<std::size_t>(i) * n + j];
      distance += d * d;
    }
    if (distance < best.distance) best = {i, distance};
  }
  return best;
}

// A reproducible generator (the same numbers everywhere).
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : draws_(seed) {}
  double Uniform() { return static_cast<double>(draws_.Next() >> 11) * 0x1p-53; }
  double Normal() {  // sum of twelve uniforms, about standard normal
    double sum = -6.0;
    for (int k = 0; k < 12; ++k) sum += Uniform();
    return sum;
  }
  int Below(int bound) { return static_cast<int>(draws_.Below(static_cast<std::uint64_t>(bound))); }

 private:
  TSeededDraws draws_;
};

struct Case {
  std::string name;
  int rows, columns, inputs;
  std::vector<double> codebook;  // rows * columns cells, row-major
  std::vector<double> items;
};

// Checks FindMany (winners and distances) and Find against the plain loop.
void ExpectPlainResults(const Case& c, bool expect_bounds) {
  SCOPED_TRACE(c.name);
  const int sizes[] = {c.rows, c.columns};
  TKohonenNetwork net(c.inputs, 2, sizes);
  int stride = 0;
  double* rows = const_cast<double*>(net.Codebook(&stride));
  ASSERT_NE(rows, nullptr);
  const int m = c.rows * c.columns;
  for (int i = 0; i < m; ++i) {
    std::memcpy(rows + static_cast<std::size_t>(i) * stride, c.codebook.data() + static_cast<std::size_t>(i) * c.inputs,
                sizeof(double) * c.inputs);
  }
  const TWinnerSearch search(net);
  EXPECT_EQ(search.Bounded(), expect_bounds);
  const int count = static_cast<int>(c.items.size()) / c.inputs;
  std::vector<Plain> expected;
  for (int k = 0; k < count; ++k) {
    expected.push_back(PlainSearch(c.codebook, c.inputs, c.items.data() + static_cast<std::size_t>(k) * c.inputs));
  }
  // Without guesses, then with guesses where the searches start: the
  // winners themselves, cells drawn at random, cells far off in cell
  // order, and numbers that are no cells.
  Draws draws(count);
  for (const std::string guess : {"none", "winners", "random", "far", "not cells"}) {
    std::vector<int> guesses(count);
    for (int k = 0; k < count; ++k) {
      const int w = expected[k].winner;
      if (guess == "winners") guesses[k] = w;
      if (guess == "random") guesses[k] = draws.Below(m);
      if (guess == "far") guesses[k] = ((w < 0 ? 0 : w) + m / 2) % m;
      if (guess == "not cells") guesses[k] = k % 3 == 0 ? -1 : (k % 3 == 1 ? m : m + 1000);
    }
    std::vector<int> winners(count, -3);
    std::vector<double> distances(count, -3.0);
    search.FindMany(c.items.data(), count, static_cast<std::size_t>(c.inputs), winners.data(), distances.data(),
                    guess == "none" ? nullptr : guesses.data());
    int wrong = 0;
    for (int k = 0; k < count && wrong < 5; ++k) {
      const double* x = c.items.data() + static_cast<std::size_t>(k) * c.inputs;
      const bool same = winners[k] == expected[k].winner &&
                        std::memcmp(&distances[k], &expected[k].distance, sizeof(double)) == 0;
      EXPECT_TRUE(same) << "item " << k << ", guesses " << guess << ": cell " << winners[k] << " at "
                        << distances[k] << ", plain loop " << expected[k].winner << " at " << expected[k].distance;
      if (k % 97 == 0 && guess == "none") {
        EXPECT_EQ(search.Find(x), expected[k].winner) << "item " << k;
      }
      wrong += !same;
    }
  }
}

// Clusters: cells scattered around a few centres, items around the same
// centres (the bounds skip most cells).
Case Clustered(const std::string& name, int rows, int columns, int inputs, int clusters, int count,
               std::uint64_t seed) {
  Draws draws(seed);
  std::vector<double> centres(static_cast<std::size_t>(clusters) * inputs);
  for (double& v : centres) v = 10.0 * draws.Uniform();
  Case c{name, rows, columns, inputs, {}, {}};
  for (int i = 0; i < rows * columns; ++i) {
    const int home = i * clusters / (rows * columns);
    for (int j = 0; j < inputs; ++j) c.codebook.push_back(centres[home * inputs + j] + 0.7 * draws.Normal());
  }
  for (int k = 0; k < count; ++k) {
    const int home = draws.Below(clusters);
    for (int j = 0; j < inputs; ++j) c.items.push_back(centres[home * inputs + j] + draws.Normal());
  }
  return c;
}

// Uniform codebook and items (the bounds skip little).
Case Uniform(const std::string& name, int rows, int columns, int inputs, int count, std::uint64_t seed) {
  Draws draws(seed);
  Case c{name, rows, columns, inputs, {}, {}};
  c.codebook.resize(static_cast<std::size_t>(rows) * columns * inputs);
  for (double& v : c.codebook) v = draws.Uniform();
  c.items.resize(static_cast<std::size_t>(count) * inputs);
  for (double& v : c.items) v = draws.Uniform();
  return c;
}

// Coarse values: equal distances everywhere, equal cells in different
// blocks, items exactly on cells.
Case Ties(const std::string& name, int rows, int columns, int inputs, int count, std::uint64_t seed) {
  Draws draws(seed);
  Case c{name, rows, columns, inputs, {}, {}};
  const int m = rows * columns;
  for (int i = 0; i < m * inputs; ++i) c.codebook.push_back(0.5 * draws.Below(5));
  // Some cells copy others, far apart in cell order.
  for (int i = 0; i < m / 4; ++i) {
    const int from = draws.Below(m), to = draws.Below(m);
    std::copy(c.codebook.begin() + from * inputs, c.codebook.begin() + (from + 1) * inputs,
              c.codebook.begin() + to * inputs);
  }
  for (int k = 0; k < count; ++k) {
    if (k % 3 == 0) {
      const int cell = draws.Below(m);
      c.items.insert(c.items.end(), c.codebook.begin() + cell * inputs, c.codebook.begin() + (cell + 1) * inputs);
    } else {
      for (int j = 0; j < inputs; ++j) c.items.push_back(0.25 * draws.Below(9));
    }
  }
  return c;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(Clustered("clusters 40x40, 16 inputs", 40, 40, 16, 20, 3000, 1));
  cases.push_back(Clustered("clusters 23x29 (a part-full block), 7 inputs", 23, 29, 7, 9, 2100, 2));
  cases.push_back(Clustered("clusters 12x20, 64 inputs", 12, 20, 64, 6, 700, 3));
  cases.push_back(Clustered("clusters 8x8, 2 inputs", 8, 8, 2, 3, 900, 4));
  cases.push_back(Uniform("uniform 40x40, 16 inputs", 40, 40, 16, 3000, 5));
  cases.push_back(Uniform("uniform 9x13, 3 inputs", 9, 13, 3, 1500, 6));
  cases.push_back(Ties("ties 20x20, 4 inputs", 20, 20, 4, 2000, 7));
  cases.push_back(Ties("ties 13x11, 16 inputs", 13, 11, 16, 1200, 8));
  cases.push_back(Ties("ties 10x10, 2 inputs", 10, 10, 2, 1200, 9));
  // Items far from every cell, and one item alone.
  Case far = Clustered("items far away", 30, 30, 5, 4, 1000, 10);
  for (std::size_t v = 0; v < far.items.size(); v += 3) far.items[v] += 1e6;
  cases.push_back(far);
  Case single = Clustered("one item", 16, 16, 4, 4, 1, 11);
  cases.push_back(single);
  return cases;
}

// Huge and tiny values: distances that overflow, squares that underflow,
// NaN items; on a map whose own values are ordinary.
Case Extremes() {
  Case c = Clustered("huge and tiny values", 16, 16, 6, 5, 600, 12);
  for (std::size_t k = 0; k < c.items.size() / 6; ++k) {
    double* x = c.items.data() + k * 6;
    switch (k % 6) {
      case 0: x[k % 6] = 1e200; break;                                    // overflows: no winner
      case 1: x[1] = std::numeric_limits<double>::quiet_NaN(); break;     // NaN: no winner
      case 2: x[2] = 1e15; break;                                         // far, finite
      case 3: for (int j = 0; j < 6; ++j) x[j] = 1e-170 * (j + 1); break;  // squares underflow
      default: break;
    }
  }
  return c;
}

// A map of tiny values: every squared difference underflows to 0 or a
// subnormal, so most distances tie at 0.
Case TinyMap() {
  Case c = Ties("tiny map", 12, 12, 3, 800, 13);
  for (double& v : c.codebook) v *= 1e-162;
  for (double& v : c.items) v *= 1e-162;
  return c;
}

class PrunedSearch : public ::testing::TestWithParam<TWinnerVariant> {
 protected:
  void SetUp() override {
    if (!WinnerVariantSupported(GetParam())) GTEST_SKIP() << "the processor cannot run this variant";
    hold_ = std::make_unique<TWinnerVariantForTesting>(GetParam());
  }
  std::unique_ptr<TWinnerVariantForTesting> hold_;
};

TEST_P(PrunedSearch, GivesThePlainLoopsWinnersAndDistances) {
  for (const Case& c : Cases()) ExpectPlainResults(c, c.rows * c.columns >= 64);
}

TEST_P(PrunedSearch, HugeTinyAndNaNValues) {
  ExpectPlainResults(Extremes(), true);
  ExpectPlainResults(TinyMap(), true);
}

// A codebook that moves far between searches, as in the first epochs of
// training: each search is made afresh and must follow it.
TEST_P(PrunedSearch, CodebooksThatMoveFar) {
  Case c = Clustered("moving codebook", 24, 24, 8, 8, 1500, 14);
  Draws draws(15);
  for (int step = 0; step < 4; ++step) {
    c.name = "moving codebook, step " + std::to_string(step);
    ExpectPlainResults(c, true);
    for (std::size_t v = 0; v < c.codebook.size(); ++v) {
      c.codebook[v] = 0.5 * c.codebook[v] + 3.0 * draws.Normal() + (step % 2 == 0 ? 5.0 : -5.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PrunedSearch,
                         ::testing::Values(TWinnerVariant::kPlain, TWinnerVariant::kAvx2,
                                           TWinnerVariant::kAvx512),
                         [](const ::testing::TestParamInfo<TWinnerVariant>& info) {
                           switch (info.param) {
                             case TWinnerVariant::kPlain:
                               return std::string("Plain");
                             case TWinnerVariant::kAvx2:
                               return std::string("Avx2");
                             case TWinnerVariant::kAvx512:
                               return std::string("Avx512");
                           }
                           return std::string("Unknown");
                         });

// Small maps and maps of one input are searched whole.
TEST(PrunedSearch, SmallMapsAreSearchedWhole) {
  ExpectPlainResults(Clustered("7x9 map", 7, 9, 5, 3, 200, 16), false);
  ExpectPlainResults(Clustered("1 input", 10, 10, 1, 3, 200, 17), false);
}

}  // namespace
