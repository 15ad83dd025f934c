// Sums of doubles formed exactly, so that the result does not depend on the
// order of the additions or on how they are split into partial sums: the
// per-cell sums of the training are the same bits whichever threads or
// processes add which items.
//
// Every sum is a fixed-point number of 32-bit digits held in signed 64-bit
// words, all sums sharing one window of bit positions [low, low + 32 *
// digits) that widens as values need it. Adding a double adds its 53-bit
// significand, shifted into place, to three digits (no carries: a digit
// takes 2^30 additions before it could overflow, and Normalise carries
// them on). Rounded gives the double nearest the exact sum (ties to even).
#ifndef MAPTAG_WORKING_NEURALNETS_EXACTSUMS_H_
#define MAPTAG_WORKING_NEURALNETS_EXACTSUMS_H_

#include <cstdint>
#include <cstring>
#include <vector>

class TExactSums {
 public:
  // count sums, all 0.
  explicit TExactSums(std::size_t count = 0);

  std::size_t Count() const { return count_; }
  // Sets every sum to 0 (the window stays).
  void Clear();

  // Adds value (finite) to sum index.
  void Add(std::size_t index, double value) {
    Put(index, value);
    if (++since_normalised_ == kAddsBetweenCarries) Normalise();
  }
  // Adds values[0 .. n-1] to the sums first .. first + n - 1.
  void AddRow(std::size_t first, const double* values, int n) {
    for (int j = 0; j < n; ++j) Put(first + j, values[j]);
    if (++since_normalised_ == kAddsBetweenCarries) Normalise();
  }

  // For additions on several threads at once: Prepare widens the window
  // for count values (and carries on when rows more additions could
  // overflow a digit); then AddPrepared adds rows of those values, each
  // sum from one thread at a time.
  void Prepare(const double* values, std::size_t count, std::uint64_t rows);
  void AddPrepared(std::size_t first, const double* values, int n) {
    for (int j = 0; j < n; ++j) Put<false>(first + j, values[j]);
  }

  // Adds every sum of other to the same sum here (the same Count()).
  // Normalises both.
  void Merge(TExactSums& other);

  // Carries every digit on, leaving all but the top one in [0, 2^32).
  void Normalise();

  // The double nearest sum index.
  double Rounded(std::size_t index) const;

  // The sums taken as rows of columns values: the double nearest the exact
  // total of each column (Count() a multiple of columns).
  std::vector<double> ColumnTotals(int columns) const;

  // The window, for joining sums formed apart: the lowest bit position and
  // the number of digits. SetWindow widens it to take in [low, low + 32 *
  // digits) (low a multiple of 32).
  int Low() const { return low_; }
  int Digits() const { return width_; }
  void SetWindow(int low, int digits);
  // The digits, Count() * Digits() of them, sum after sum, the lowest
  // first. After Normalise they may be added digit by digit to those of
  // other sums with the same window (at most 2^30 of them) before the
  // next Normalise.
  std::vector<std::int64_t>& Words() { return digits_; }

 private:
  // Digits above the three a value reaches. None are needed: the top digit
  // is never carried on, and holds 2^43 additions of the largest value.
  static constexpr int kHeadroomDigits = 0;
  static constexpr std::uint64_t kAddsBetweenCarries = 1ULL << 30;

  template <bool kCheck = true>
  void Put(std::size_t index, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t significand = bits & ((1ULL << 52) - 1);
    if (exponent != 0) significand |= 1ULL << 52;
    if (significand == 0) return;  // +0 and -0 add nothing
    // The value is significand * 2^position, its bits below position + 53.
    const int position = (exponent != 0 ? exponent : 1) - 1075;
    if (kCheck && (position < low_ || position >= last_)) [[unlikely]] Widen(position);
    const int shift = position - low_;
    // The value shifted into place, negated when negative, then cut into
    // two digits of 32 bits and a signed top.
    const __int128 mask = -static_cast<__int128>(bits >> 63);
    const __int128 v = ((static_cast<__int128>(significand) << (shift & 31)) ^ mask) - mask;
    std::int64_t* d = digits_.data() + index * width_ + (shift >> 5);
    d[0] += static_cast<std::int64_t>(v & 0xffffffff);
    d[1] += static_cast<std::int64_t>((v >> 32) & 0xffffffff);
    d[2] += static_cast<std::int64_t>(v >> 64);
  }
  void Widen(int position);

  std::size_t count_;
  int low_ = 0;
  int last_ = 0;  // values may have their lowest bit below this position
  int width_ = 0;
  std::uint64_t since_normalised_ = 0;
  std::vector<std::int64_t> digits_;
};

#endif  // MAPTAG_WORKING_NEURALNETS_EXACTSUMS_H_
