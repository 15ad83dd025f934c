// Exact "%.*g" writing of doubles, for the writers of the file formats
// (internal to the library, not installed). The text is the one the C
// library gives in the "C" locale, byte for byte, found by integer
// arithmetic for the doubles most data holds; the callers fall back on
// to_chars for the rest. Inline, so that a writer's loop holds it whole.
#ifndef MAPTAG_WORKING_NUMBERTEXT_NUMBERWRITING_H_
#define MAPTAG_WORKING_NUMBERTEXT_NUMBERWRITING_H_

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Working/NumberText/DigitWords.h"

namespace number_text {

inline constexpr std::uint64_t kPowersOfTen[] = {1u,
                                          10u,
                                          100u,
                                          1000u,
                                          10000u,
                                          100000u,
                                          1000000u,
                                          10000000u,
                                          100000000u,
                                          1000000000u,
                                          10000000000u,
                                          100000000000u,
                                          1000000000000u,
                                          10000000000000u,
                                          100000000000000u,
                                          1000000000000000u,
                                          10000000000000000u,
                                          100000000000000000u,
                                          1000000000000000000u,
                                          10000000000000000000u};

// The smallest double at or above 10^k, for k from kTenAtLeastFirst to
// 16: the powers from 1 up are doubles; the nearest doubles to 10^-1,
// 10^-2 and 10^-3 all lie above them. (Were one of them off, the scale
// it gives would be off by one, which the range check of the quick path
// in RoundToSignificant catches: only speed depends on this table.)
inline constexpr int kTenAtLeastFirst = -3;
inline constexpr double kTenAtLeast[] = {1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,
                                         1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                         1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

#if !defined(__SSE2__)
// The eight decimal digits of value (below 10^8, with leading zeros) as
// the bytes of a little-endian word, all lanes at once: first split into
// two halves of four digits, then pairs, then single digits.
inline std::uint64_t EightDigitText(std::uint64_t value) {
  std::uint64_t x = (value / 10000) | ((value % 10000) << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu;
  x = ((x - hundreds * 100) << 16) | hundreds;
  const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
  x = ((x - tens * 10) << 8) | tens;
  return x + 0x3030303030303030u;
}
#endif

// Stores the sixteen bytes of text at out, lowest byte first.
inline void StoreText(char* out, u128 text) { std::memcpy(out, &text, sizeof text); }

// The sixteen decimal digits of value (below 10^16, with leading zeros) as
// the bytes of a 128-bit word, the first digit in the lowest byte. With
// the vector unit, both halves of eight digits at once: split into fours,
// each four divided by 1000, 100, 10 and 1 in 16-bit lanes by multiplying
// with scaled reciprocals, and each quotient less ten times the one before.
inline u128 SixteenDigitText(std::uint64_t value) {
#if defined(__SSE2__)
  const auto eight = [](std::uint32_t v) {
    const __m128i whole = _mm_cvtsi32_si128(static_cast<int>(v));
    const __m128i upper =
        _mm_srli_epi64(_mm_mul_epu32(whole, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
    const __m128i lower = _mm_sub_epi32(whole, _mm_mul_epu32(upper, _mm_set1_epi32(10000)));
    const __m128i fours = _mm_slli_epi64(_mm_unpacklo_epi16(upper, lower), 2);  // times 4
    const __m128i spread = _mm_unpacklo_epi32(_mm_unpacklo_epi16(fours, fours),
                                              _mm_unpacklo_epi16(fours, fours));
    const __m128i prefixes = _mm_mulhi_epu16(
        _mm_mulhi_epu16(spread, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108,
                                               -32768)),
        _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
    return _mm_sub_epi16(prefixes,
                         _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16));
  };
  const __m128i text =
      _mm_add_epi8(_mm_packus_epi16(eight(static_cast<std::uint32_t>(value / 100000000u)),
                                    eight(static_cast<std::uint32_t>(value % 100000000u))),
                   _mm_set1_epi8('0'));
  u128 result;
  std::memcpy(&result, &text, sizeof result);
  return result;
#else
  return (static_cast<u128>(EightDigitText(value % 100000000u)) << 64) |
         EightDigitText(value / 100000000u);
#endif
}

// The digits of "%.*g" for the doubles most data holds, by exact integer
// arithmetic: value = m * 2^e with e < 0 is scaled by 10^q to hold
// `significant` digits before the binary point, m * 10^q is split at the
// binary point into quotient and remainder in 128 bits, and the quotient is
// rounded to nearest, ties to even, as the C library rounds. Gives the
// rounded digits as an integer of exactly `significant` digits in *rounded
// and the decimal exponent of the first in *power (|value| is about
// rounded * 10^(power - significant + 1)), or returns false for values
// this does not cover (zero, subnormals, infinities, NaN, values of 2^52
// and above, scales beyond 10^19); callers then use to_chars, which gives
// the same text more slowly. `significant` lies in 1..16. A nonzero
// kDigits fixes `significant` at compile time, so that the compiler folds
// the shifts that depend on it.
template <int kDigits>
[[gnu::always_inline]] inline bool RoundToSignificant(double value, int significant,
                                                      std::uint64_t* rounded, int* power,
                                                      bool* reads_back = nullptr) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if constexpr (kDigits > 0) significant = kDigits;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;  // zero, subnormal, inf, NaN
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = biased - 1075;  // value = m * 2^e
  if (e >= 0) return false;
  const int shift = -e;
  if (shift >= 128) return false;
  if (shift < 64) {
    // The common case, from about 0.0005 up to 2^52, in one pass: the
    // estimate below is floor(log10(value)) or one less, and comparing
    // with the smallest double at or above the next power of ten decides
    // which, so that the scale is right the first time. The product
    // m * 10^q then holds value * 10^q with `significant` digits before
    // its binary point, and shifting by less than a word splits it.
    const int binary = biased - 1023;  // -11 .. 51 here
    int exponent = static_cast<int>((static_cast<long>(binary) * 315653) >> 20);
    double magnitude;
    const std::uint64_t magnitude_bits = bits & ~(std::uint64_t{1} << 63);
    std::memcpy(&magnitude, &magnitude_bits, sizeof magnitude);
    exponent += magnitude >= kTenAtLeast[exponent + 1 - kTenAtLeastFirst];
    const int q = significant - 1 - exponent;
    if (q >= 0 && q <= 19) {
      const u128 product = static_cast<u128>(m) * kPowersOfTen[q];
      const std::uint64_t upper_half = static_cast<std::uint64_t>(product >> 64);
      const std::uint64_t lower_half = static_cast<std::uint64_t>(product);
      const std::uint64_t quotient = (upper_half << (64 - shift)) | (lower_half >> shift);
      const std::uint64_t low = kPowersOfTen[significant - 1];
      const std::uint64_t high = kPowersOfTen[significant];
      // Always true when the scale is right; otherwise the loop below
      // finds the scale.
      if ((upper_half >> shift) == 0 && quotient >= low && quotient < high) {
        const std::uint64_t remainder = lower_half & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // Up when remainder > half, or remainder == half and the quotient
        // is odd: then and only then remainder + odd + half - 1 reaches
        // 2^shift (the sum stays below 2^64). Arithmetic, not a branch:
        // data rounds up as often as down.
        const std::uint64_t up = (remainder + (quotient & 1) + (half - 1)) >> shift;
        const bool round_up = up != 0;
        if (reads_back != nullptr) {
          // As below: the rounded decimal lies dist * 2^-shift * 10^-q from
          // value, whose ulp is 2^-shift.
          const u128 dist = round_up ? (std::uint64_t{1} << shift) - remainder : remainder;
          const u128 ten = kPowersOfTen[q];
          const bool edge = m == (std::uint64_t{1} << 52) && !round_up && dist != 0;
          *reads_back =
              edge ? 4 * dist <= ten : 2 * dist < ten || (2 * dist == ten && (m & 1) == 0);
        }
        const std::uint64_t result = quotient + up;
        const bool carried = result == high;
        *rounded = carried ? low : result;
        *power = exponent + (carried ? 1 : 0);
        return true;
      }
    }
  }
  // floor(log10(value)) is this estimate or one more; should it be
  // neither, the range check below hands the value to to_chars.
  const int binary = biased - 1023;
  int exponent = static_cast<int>((static_cast<long>(binary) * 315653) >> 20);
  const std::uint64_t low = kPowersOfTen[significant - 1];
  const std::uint64_t high = kPowersOfTen[significant];
  std::uint64_t quotient = 0;
  bool round_up = false;
  int q = 0;
  u128 remainder = 0;  // of the quotient, in units of 2^-shift
  for (int attempt = 0; attempt < 2; ++attempt) {
    q = significant - 1 - exponent;
    if (q < 0 || q > 19) return false;
    const u128 product = static_cast<u128>(m) * kPowersOfTen[q];  // below 2^117
    if (shift < 64) {  // values from about 0.0005 up: the remainder fits a word
      const std::uint64_t upper_half = static_cast<std::uint64_t>(product >> 64);
      const std::uint64_t lower_half = static_cast<std::uint64_t>(product);
      if ((upper_half >> shift) != 0) return false;
      const std::uint64_t whole = (upper_half << (64 - shift)) | (lower_half >> shift);
      if (whole >= high) {
        ++exponent;
        continue;
      }
      quotient = whole;
      const std::uint64_t low_remainder = lower_half & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      round_up = (low_remainder > half) | ((low_remainder == half) & ((quotient & 1) != 0));
      remainder = low_remainder;
    } else {
      const u128 whole = product >> shift;
      if (whole >= high) {
        ++exponent;
        continue;
      }
      quotient = static_cast<std::uint64_t>(whole);
      remainder = product - (whole << shift);
      const u128 half = static_cast<u128>(1) << (shift - 1);
      round_up = (remainder > half) | ((remainder == half) & ((quotient & 1) != 0));
    }
    break;
  }
  if (quotient < low || quotient >= high) return false;
  if (reads_back != nullptr) {
    // The decimal d = rounded quotient * 10^-q lies dist * 2^-shift * 10^-q
    // from value, ulp(value) being 2^-shift. It reads back to value when
    // that is below half an ulp, 2 dist < 10^q, or equal to it with m even
    // (ties go to even); below a power of two (m = 2^52, d under value) the
    // neighbour is half an ulp away, so 4 dist <= 10^q.
    const u128 dist = round_up ? (static_cast<u128>(1) << shift) - remainder : remainder;
    const u128 ten = kPowersOfTen[q];
    const bool edge = m == (std::uint64_t{1} << 52) && !round_up && dist != 0;
    *reads_back = (dist >> 64) == 0 &&
                  (edge ? 4 * dist <= ten : 2 * dist < ten || (2 * dist == ten && (m & 1) == 0));
  }
  quotient += round_up ? 1 : 0;  // without a branch: data rounds up as often as down
  if (quotient == high) {
    quotient = low;
    ++exponent;
  }
  *rounded = quotient;
  *power = exponent;
  return true;
}

// The "%.*g" text at out of a value rounded to `significant` digits (see
// RoundToSignificant): `text` is the quotient's SixteenDigitText, sign the
// value's sign bit. Returns the end; out must have room for 40 bytes
// (digits are stored sixteen at a time, the text is shorter).
template <int kDigits>
[[gnu::always_inline]] inline char* WriteRoundedGeneral(char* out, u128 text, int exponent,
                                                        std::uint64_t sign, int significant) {
  if constexpr (kDigits > 0) significant = kDigits;
  // The quotient has exactly `significant` digits: the last ones of two
  // groups of eight. They stay in a register, one character a byte, the
  // first digit in the lowest byte, and are stored sixteen bytes at a time
  // wherever they go (reading back bytes just stored in two halves would
  // stall the store buffer).
  const int unused = 8 * (16 - significant);
  const u128 digits = text >> unused;
  // Digits without the trailing zeros: the highest byte that is not '0'
  // (the first digit never is).
  const u128 marks = digits ^ (kZeroCharacters >> unused);
  const std::uint64_t marks_high = static_cast<std::uint64_t>(marks >> 64);
  const int top_bit = marks_high != 0 ? 127 - std::countl_zero(marks_high)
                                      : 63 - std::countl_zero(static_cast<std::uint64_t>(marks));
  const int count = top_bit / 8 + 1;
  *out = '-';  // kept for negative values, without a branch
  out += sign;
  if (exponent < -4 || exponent >= significant) {
    *out = static_cast<char>(digits);
    if (count > 1) {
      out[1] = '.';
      StoreText(out + 2, digits >> 8);
      out += count + 1;
    } else {
      ++out;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  if (exponent < 0) {  // "0." and up to three more zeros before the digits
    std::memcpy(out, "0.000000", 8);
    out += 1 - exponent;
    StoreText(out, digits);
    return out + count;
  }
  const int before_point = exponent + 1;  // <= significant
  StoreText(out, digits);
  if (count <= before_point) return out + before_point;  // the zeros are digits here
  out[before_point] = '.';
  StoreText(out + before_point + 1, digits >> (8 * before_point));
  return out + count + 1;
}

// The "%.*g" text of value (see RoundToSignificant) at out, returning its
// end; null for the values RoundToSignificant leaves out. `significant`
// lies in 1..16; out must have room for 40 bytes.
template <int kDigits>
[[gnu::always_inline]] inline char* FormatGeneralExactly(char* out, double value,
                                                         int significant) {
  if constexpr (kDigits > 0) significant = kDigits;
  std::uint64_t quotient;
  int exponent;
  if (!RoundToSignificant<kDigits>(value, significant, &quotient, &exponent)) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return WriteRoundedGeneral<kDigits>(out, SixteenDigitText(quotient), exponent, bits >> 63,
                                      significant);
}

// The exact "%.*g" text of value at out for `significant` in 1..16, with
// fifteen digits (the precision of every number in a DataSet file) folded
// at compile time; null where FormatGeneralExactly does not cover the value
// or the precision. Always inlined: the row writer's loop depends on it,
// and the compiler's own choice changes with unrelated code in this file.
[[gnu::always_inline]] inline char* FormatGeneralQuickly(char* out, double value,
                                                         int significant) {
  if (significant == 15) return FormatGeneralExactly<15>(out, value, significant);
  if (significant >= 1 && significant <= 16) {
    return FormatGeneralExactly<0>(out, value, significant);
  }
  return nullptr;
}

}  // namespace number_text

#endif  // MAPTAG_WORKING_NUMBERTEXT_NUMBERWRITING_H_
