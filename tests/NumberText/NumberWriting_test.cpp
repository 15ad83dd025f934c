// FormatShortest against std::to_chars: the quick path must give the very
// same text, on edge values and on millions of random ones.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "Working/NumberText/NumberText.h"

namespace {

std::string ToChars(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string Shortest(double value) {
  char text[64];
  std::memset(text, 'x', sizeof text);
  char* const end = FormatShortest(text, value);
  EXPECT_LE(end - text, 32);
  return std::string(text, end);
}

double FromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(FormatShortestTest, EdgeValues) {
  using limits = std::numeric_limits<double>;
  const double values[] = {0.0, -0.0, 1, -1, 0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3, 2.0 / 3,
                           1e-5, 1.5e-5, 9.99999999999999e-6, 1e-4, 1.2e-4, 0.001, 0.00012345,
                           1e-7, 123456, 100000, 1e6, 1234567, 1e14, 1e15, 1.5e15, 1e16,
                           4503599627370496.0, 4503599627370497.0, 9007199254740991.0,
                           9007199254740992.0, 9007199254740994.0, 999999999999999.9,
                           99999999999999.99, 1e21, 1e22, 1e23, 123456789012345680000.0,
                           0.9999999999999999, 9.999999999999999, 5e-324, limits::min(),
                           limits::max(), limits::lowest(), limits::infinity(),
                           -limits::infinity(), 12, 40, -3.25, 1e100, 1e-100, 2.5e-308};
  for (const double v : values) {
    EXPECT_EQ(Shortest(v), ToChars(v)) << ToChars(v);
    EXPECT_EQ(Shortest(-v), ToChars(-v)) << ToChars(-v);
  }
  // Powers of two, where the gap below is half the gap above, and their
  // neighbours.
  for (int power = -40; power <= 60; ++power) {
    const double two = std::ldexp(1.0, power);
    for (const double v : {two, std::nextafter(two, 0.0), std::nextafter(two, 1e300)}) {
      EXPECT_EQ(Shortest(v), ToChars(v)) << ToChars(v);
    }
  }
  // Powers of ten and their neighbours, where the decimal exponent changes.
  for (int power = -7; power <= 18; ++power) {
    const double ten = std::strtod(("1e" + std::to_string(power)).c_str(), nullptr);
    for (const double v : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300)}) {
      EXPECT_EQ(Shortest(v), ToChars(v)) << ToChars(v);
      EXPECT_EQ(Shortest(-v), ToChars(-v)) << ToChars(-v);
    }
  }
  EXPECT_EQ(Shortest(limits::quiet_NaN()), ToChars(limits::quiet_NaN()));
  EXPECT_EQ(Shortest(1e14), "1e+14");
  EXPECT_EQ(Shortest(0.0001), "1e-04");  // shorter than 0.0001
  EXPECT_EQ(Shortest(0.001), "0.001");
  EXPECT_EQ(Shortest(123456), "123456");
  EXPECT_EQ(Shortest(-0.0), "-0");
}

// Four kinds of doubles, 500,000 each: any bit pattern; decimals of 1 to
// 17 digits at scales around the quick path's range (most of them read
// back from fifteen digits or fewer); whole numbers up to 2^54; and values
// as the DataSet files hold them, rounded to fifteen digits.
TEST(FormatShortestTest, SameTextAsToCharsOnRandomValues) {
  std::mt19937_64 random(20261212);
  int differences = 0;
  auto check = [&](double v) {
    const std::string mine = Shortest(v);
    const std::string theirs = ToChars(v);
    if (mine != theirs && ++differences <= 10) {
      ADD_FAILURE() << "FormatShortest " << mine << " to_chars " << theirs;
    }
  };
  constexpr int kEach = 500000;
  for (int i = 0; i < kEach; ++i) check(FromBits(random()));
  for (int i = 0; i < kEach; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    std::string text = std::to_string(1 + random() % 9);
    for (int d = 1; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    text += "e" + std::to_string(static_cast<int>(random() % 40) - 22);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    check(random() % 2 != 0 ? -v : v);
  }
  for (int i = 0; i < kEach; ++i) {
    check(static_cast<double>(random() >> (10 + random() % 54)));
  }
  std::normal_distribution<double> normal;
  for (int i = 0; i < kEach; ++i) {
    char text[32];
    const double x = normal(random) * std::pow(10.0, static_cast<int>(random() % 12) - 5);
    const char* end = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 15).ptr;
    double v = 0;
    std::from_chars(text, end, v);
    check(v);
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
