#include "Working/NeuralNets/ExactSums.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// x rounded down to a multiple of 32.
int Floor32(int x) { return x >= 0 ? x / 32 * 32 : -((-x + 31) / 32 * 32); }

// Carries the digits d[0 .. n-1] on: all but the last in [0, 2^32).
void Carry(std::int64_t* d, int n) {
  std::int64_t carry = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const std::int64_t t = d[i] + carry;
    d[i] = t & 0xffffffff;
    carry = t >> 32;  // floor division
  }
  d[n - 1] += carry;
}

}  // namespace

TExactSums::TExactSums(std::size_t count) : count_(count) {}

void TExactSums::Clear() {
  std::fill(digits_.begin(), digits_.end(), 0);
  since_normalised_ = 0;
}

void TExactSums::SetWindow(int low, int digits) {
  if (width_ > 0 && low >= low_ && low + 32 * digits <= low_ + 32 * width_) return;
  const int new_low = width_ > 0 ? std::min(low, low_) : low;
  const int end = width_ > 0 ? std::max(low + 32 * digits, low_ + 32 * width_) : low + 32 * digits;
  const int new_width = (end - new_low) / 32;
  std::vector<std::int64_t> wider(count_ * new_width, 0);
  const int offset = (low_ - new_low) / 32;
  for (std::size_t i = 0; i < count_ && width_ > 0; ++i) {
    std::copy(digits_.begin() + i * width_, digits_.begin() + (i + 1) * width_,
              wider.begin() + i * new_width + offset);
  }
  digits_.swap(wider);
  low_ = new_low;
  width_ = new_width;
  // A value whose lowest bit is at p writes the three digits from the one
  // that holds p (53 bits from p reach into the third), below the
  // headroom.
  last_ = low_ + 32 * (width_ - 2 - kHeadroomDigits);
}

void TExactSums::Widen(int position) {
  // A digit more than needed on the side that grows, so that values a
  // little beyond the first ones do not widen it again.
  const int margin = width_ > 0 ? 32 : 0;
  const int low = Floor32(position) - (width_ > 0 && position < low_ ? margin : 0);
  const int end = Floor32(position) + 32 * (3 + kHeadroomDigits) +
                  (width_ > 0 && position >= last_ ? margin : 0);
  const int new_low = width_ > 0 ? std::min(low, low_) : low;
  const int new_end = width_ > 0 ? std::max(end, low_ + 32 * width_) : end;
  SetWindow(new_low, (new_end - new_low) / 32);
}

void TExactSums::Prepare(const double* values, std::size_t count, std::uint64_t rows) {
  if (since_normalised_ + rows >= kAddsBetweenCarries) Normalise();
  since_normalised_ += rows;
  // The least and greatest exponent field of the values that are not 0.
  int least = 0x7ff;
  int most = -1;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    const bool zero = (bits << 1) == 0;
    least = zero ? least : std::min(least, exponent);
    most = zero ? most : std::max(most, exponent);
  }
  if (most < 0) return;
  // The positions Put finds for them (subnormals as exponent 1).
  const int low = std::max(least, 1) - 1075;
  const int high = std::max(most, 1) - 1075;
  if (low < low_ || high >= last_ || width_ == 0) Widen(low);
  if (high >= last_) Widen(high);
}

void TExactSums::Normalise() {
  for (std::size_t i = 0; i < count_ && width_ > 0; ++i) Carry(digits_.data() + i * width_, width_);
  since_normalised_ = 0;
}

std::vector<double> TExactSums::ColumnTotals(int columns) const {
  TExactSums totals(static_cast<std::size_t>(columns));
  if (width_ > 0) {
    TExactSums copy = *this;
    copy.Normalise();  // digits below 2^32: 2^31 rows add up in a word
    totals.SetWindow(low_, width_);
    for (std::size_t i = 0; i < count_; ++i) {
      const std::int64_t* from = copy.digits_.data() + i * width_;
      std::int64_t* to = totals.digits_.data() + (i % columns) * width_;
      for (int k = 0; k < width_; ++k) to[k] += from[k];
    }
  }
  std::vector<double> result(columns);
  for (int j = 0; j < columns; ++j) result[j] = totals.Rounded(j);
  return result;
}

void TExactSums::Merge(TExactSums& other) {
  if (other.width_ == 0) return;
  SetWindow(other.low_, other.width_);
  Normalise();
  other.Normalise();
  const int offset = (other.low_ - low_) / 32;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::int64_t* from = other.digits_.data() + i * other.width_;
    std::int64_t* to = digits_.data() + i * width_ + offset;
    for (int k = 0; k < other.width_; ++k) to[k] += from[k];
  }
}

double TExactSums::Rounded(std::size_t index) const {
  if (width_ == 0) return 0.0;
  // The magnitude, in digits of 32 bits, and the sign.
  const int n = width_ + 2;
  std::int64_t small[64];
  std::vector<std::int64_t> large(n > 64 ? n : 0);
  std::int64_t* d = n > 64 ? large.data() : small;
  std::copy(digits_.begin() + index * width_, digits_.begin() + (index + 1) * width_, d);
  d[n - 2] = 0;
  d[n - 1] = 0;
  Carry(d, n);
  const bool negative = d[n - 1] < 0;
  if (negative) {
    for (int i = 0; i < n; ++i) d[i] = -d[i];
    Carry(d, n);
  }
  int h = n - 1;
  while (h >= 0 && d[h] == 0) --h;
  if (h < 0) return 0.0;
  const auto at = [&](int i) { return i >= 0 ? static_cast<unsigned __int128>(d[i]) : 0; };
  unsigned __int128 acc = (at(h) << 64) | (at(h - 1) << 32) | at(h - 2);
  bool sticky = false;
  for (int i = 0; i < h - 2; ++i) sticky = sticky || d[i] != 0;
  const std::uint64_t upper = static_cast<std::uint64_t>(acc >> 64);
  const int bits = upper != 0 ? 128 - std::countl_zero(upper)
                              : 64 - std::countl_zero(static_cast<std::uint64_t>(acc));
  int exponent = low_ + 32 * (h - 2);
  if (bits > 53) {
    // To 53 bits, to nearest, ties to even. The sum's lowest bit is a
    // multiple of the smallest double's, so a sum this long is no
    // subnormal and ldexp below is exact.
    const int shift = bits - 53;
    unsigned __int128 mantissa = acc >> shift;
    const unsigned __int128 rest = acc - (mantissa << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) ++mantissa;
    acc = mantissa;
    exponent += shift;
  }
  const double magnitude = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(acc)), exponent);
  return negative ? -magnitude : magnitude;
}
