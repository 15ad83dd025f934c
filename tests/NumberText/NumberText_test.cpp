/*
 * Checks the text readers against the C library: ScanLong and ScanInteger on a table of boundary
 * and malformed texts, ScanNumber against sscanf and strtod, and IsNumberText against ScanNumber
 * on tricky texts, every short text over an alphabet, and random longer texts. Each check seeds
 * the output with a sentinel, so a refused text must leave it unchanged. Fixed seeds make every
 * run check the same texts.
 */
#include "Working/NumberText/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ScanLong reads as "%ld" does and refuses what does not fit in 64 bits;
// ScanInteger also what does not fit in 32.
TEST(NumberText, ScanLongAndScanInteger) {
  // is_int is true only in rows where is_long is also true, so the value narrowed for ScanInteger
  // always fits.
  struct Case {
    const char* text;
    bool is_long;
    long value;      // when is_long
    bool is_int;     // fits in 32 bits as well
  };
  // The rows step across both limits: "2147483648" is a long but not a 32-bit integer, and
  // "9223372036854775808" is neither. The lowest long is written -9223372036854775807L - 1 because
  // 9223372036854775808L does not fit a long before the minus applies.
  const Case cases[] = {
      {"0", true, 0, true},
      {"12abc", true, 12, true},
      {" \t\n-5", true, -5, true},
      {"+7", true, 7, true},
      {"007", true, 7, true},
      {"2147483647", true, 2147483647L, true},
      {"-2147483648", true, -2147483648L, true},
      {"2147483648", true, 2147483648L, false},
      {"-2147483649", true, -2147483649L, false},
      {"9223372036854775807", true, 9223372036854775807L, false},
      {"-9223372036854775808", true, -9223372036854775807L - 1, false},
      {"9223372036854775808", false, 0, false},
      {"-9223372036854775809", false, 0, false},
      {"99999999999999999999", false, 0, false},
      {"", false, 0, false},
      {" ", false, 0, false},
      {"-", false, 0, false},
      {"+-1", false, 0, false},
      {"- 5", false, 0, false},
      {"x1", false, 0, false},
      {".5", false, 0, false},
  };
  for (const Case& c : cases) {
    long value = -77;
    EXPECT_EQ(ScanLong(c.text, &value), c.is_long) << c.text;
    EXPECT_EQ(value, c.is_long ? c.value : -77) << c.text;
    std::int32_t narrow = -77;
    EXPECT_EQ(ScanInteger(c.text, &narrow), c.is_int) << c.text;
    EXPECT_EQ(narrow, c.is_int ? static_cast<std::int32_t>(c.value) : -77) << c.text;
  }
}

// ScanNumber must agree with the C library: "%lf" decides whether there is
// a number, strtod what its value is.
TEST(NumberText, ScanNumberAgreesWithTheCLibrary) {
  std::vector<std::string> texts = {
      "0",        "-0",         "1",        "+1.",      ".5",        "-.5e-3",   "1e",
      "1e+",      "1ex",        "1.e5",     "1..2",     "00012",     "0x1p3",    "0X1P-2",
      "0x.8",     "0x1.8p1",    "0x1e2",    "0x1g",     "0x1p",      "0x",       "0xg",
      "-0x",      "0xp3",       "inf",      "INF",      "infx",      "infinity", "Infinityx",
      "infi",     "infin",      "infini",   "infinit",  "nan",       "NaN(12)",  "nan(",
      "nanx",     "-nan",       "in",       "n",        "1e999",     "-1e999",   "1e-310",
      "1e-400",   "2.4e-324",   "2.5e-324", "4.9e-324", " \t\n12",   "\v\f\r-3", "+-5",
      "1e400x",   "0x1p99999",  "0x1p-99999", "1234567890123456789012345678901234567890",
      "0.000000000000000000000000000000000000000000000000000000000000001",
      "9007199254740993",       "2.2250738585072011e-308", "1.7976931348623158e308",
      "1.7976931348623159e308", "-0.0e0",  "5e-1x",     "."};
  // Two thousand random bit patterns are printed in the five formats in turn, so NaN, infinity,
  // hexadecimal and long fixed-point texts all occur. snprintf cuts longer "%f" output at 63
  // characters, and both readers then see the same cut text.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    char text[64];
    const char* formats[] = {"%.17g", "%.15g", "%a", "%.3e", "%f"};
    std::snprintf(text, sizeof text, formats[i % 5], value);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    const bool valid = std::sscanf(text.c_str(), "%lf", &expected) == 1;
    double value = -12345.0;
    EXPECT_EQ(ScanNumber(text, &value), valid) << text;
    if (!valid) {
      EXPECT_EQ(value, -12345.0) << text;
      continue;
    }
    expected = std::strtod(text.c_str(), nullptr);
    // NaN equals nothing, so a NaN is matched by kind and sign only; its payload, as in "NaN(12)",
    // is not compared. Equality treats 0 and -0 alike, hence the separate sign checks.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(value)) << text;
      EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    } else {
      EXPECT_EQ(value, expected) << text;
      EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    }
  }
}

// The check for numbers that are not converted must accept exactly what the
// parser accepts: tricky forms by hand, every short text over the characters
// that matter, and random longer ones.
TEST(NumberText, IsNumberTextAgreesWithScanNumber) {
  // Two of these texts hold an embedded NUL. They are built with an explicit length, so the NUL is
  // part of what both readers see.
  std::vector<std::string> texts = {
      "",       " ",       "0",         "-0",       "+0",        "00x1",     "0x",
      "0X",     "0x.",     "0x.p1",     "0x.8",     "0xg",       "-0x1",     "+0X1p3",
      " 0x1",   "\t-.5",   ".",         "-.",       "+.5",       ".e1",      "e1",
      "-",      "+",       "+-1",       "-+1",      "1e",        "1e+",      "1.5abc",
      "inf",    "-inf",    "+INF",      "in",       "infx",      "infi",     "infinit",
      "infinity", "-Infinity", "infinityy", "nan",  "NAN",       "-nan",     "nan(",
      "nan(abc", "na",     "n",         "\v\f\r7",  "\n",        "0x1P",     "9",
      "x1",     "1x",      "..5",       "-.e",      std::string("1\0", 2),   std::string("\0" "1", 2)};
  // The alphabet has 35 characters: digits, point, signs, the letters of exponents, hexadecimal,
  // inf, infinity and nan in both cases, a parenthesis, blank, tab and comma. Lengths one to three
  // give 35 + 1225 + 42875 = 44135 texts.
  const std::string alphabet = "0123456789.+-eExXpPaAfFiInNtTyY( \t,";
  // Every text of up to three characters over the alphabet.
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> next;
    for (const std::string& text : level) {
      for (char c : alphabet) next.push_back(text + c);
    }
    texts.insert(texts.end(), next.begin(), next.end());
    level = std::move(next);
  }
  // Adds a hundred thousand random texts of 0 to 12 characters over the same alphabet.
  std::mt19937_64 random(2718);
  for (int i = 0; i < 100000; ++i) {
    std::string text(random() % 13, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double value;
    // ASSERT stops at the first disagreement instead of reporting each of some 144000 texts.
    ASSERT_EQ(IsNumberText(text), ScanNumber(text, &value)) << "[" << text << "]";
  }
}

}  // namespace
