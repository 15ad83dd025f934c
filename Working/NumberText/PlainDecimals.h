// Plain decimals ("-" optional, digits, a point and more digits) read
// where they lie in a buffer, eight digits at a time: the fast paths of
// the file handler's number readers (internal to the library, not
// installed). Each gives the value from_chars gives, or declines.
#ifndef MAPTAG_WORKING_NUMBERTEXT_PLAINDECIMALS_H_
#define MAPTAG_WORKING_NUMBERTEXT_PLAINDECIMALS_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "Working/NumberText/DigitWords.h"
#include "Working/NumberText/NumberText.h"

namespace number_text {

// Eight digits at once (little-endian machines): whether the eight bytes
// at p are all digits, and their value.
inline bool EightDigitsAt(const char* p, const char* last, std::uint64_t* value) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    if (last - p < 8) return false;
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if ((((v & 0xF0F0F0F0F0F0F0F0u) | (((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) !=
         0x3333333333333333u)) {
      return false;
    }
    *value = EightDigitValue(v - 0x3030303030303030u);
    return true;
  }
}

// The same for four digits.
inline bool FourDigitsAt(const char* p, const char* last, std::uint32_t* value) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    if (last - p < 4) return false;
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if ((((v & 0xF0F0F0F0u) | (((v + 0x06060606u) & 0xF0F0F0F0u) >> 4)) != 0x33333333u)) {
      return false;
    }
    v -= 0x30303030u;
    v = (v * 10) + (v >> 8);  // two-digit values in the first and third bytes
    *value = (v & 0xFFu) * 100 + ((v >> 16) & 0xFFu);
    return true;
  }
}

// Appends the run of digits at q to *digits, counting them; returns the end
// of the run. Beyond nineteen digits *digits wraps, and the caller gives up.
inline const char* TakeDigits(const char* q, const char* last, std::uint64_t* digits, int* count) {
  std::uint64_t eight;
  while (EightDigitsAt(q, last, &eight)) {
    *digits = *digits * 100000000u + eight;
    *count += 8;
    q += 8;
  }
  std::uint32_t four;
  if (FourDigitsAt(q, last, &four)) {
    *digits = *digits * 10000u + four;
    *count += 4;
    q += 4;
  }
  for (; q < last && IsDigit(*q); ++q, ++*count) {
    *digits = *digits * 10 + static_cast<unsigned>(*q - '0');
  }
  return q;
}

// The plain decimal at p: an optional "-", digits, optionally a point and
// more digits, not followed by an exponent, with at most nineteen digits
// whose integer is below 2^53. Its value is that integer divided by a power
// of ten both exactly representable, one correctly rounded division: the
// value from_chars gives. Returns the end of the number, or null when the
// text is anything else (from_chars then decides).
inline const char* ParsePlainDecimal(const char* p, const char* last, double* value) {
  const bool negative = p < last && *p == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  int count = 0;
  int decimals = 0;
  const char* q = TakeDigits(p, last, &digits, &count);
  if (q < last && *q == '.') {
    const int before_point = count;
    q = TakeDigits(q + 1, last, &digits, &count);
    decimals = count - before_point;
  }
  if (count == 0 || count > 19 || q == last || Lower(*q) == 'e' ||
      digits > (std::uint64_t{1} << 53) || decimals > 22) {
    return nullptr;
  }
  const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[decimals];
  *value = negative ? -magnitude : magnitude;
  return q;
}

// The plain decimal word of n bytes at s (no sign; n >= 1), whose bytes are
// digits but for at most one point, at byte `point` (n when there is none):
// the value ParsePlainDecimal gives, or false where this does not cover the
// word (more than sixteen digits that do not begin "0.", or an integer
// above 2^53). At least sixteen bytes from s must be readable.
inline bool PlainWordValue(const char* s, int n, int point, double* value) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    int decimals = 0;
    int digits = n;
    if (point < n) {
      if (n <= 16) {
        digits = n - 1;
        decimals = n - 1 - point;
      } else if (point == 1 && s[0] == '0') {  // "0." and up to sixteen decimals
        s += 2;
        digits = decimals = n - 2;
        point = n;
      }
    }
    if (digits > 16 || digits == 0) return false;
    u128 text;
    std::memcpy(&text, s, sizeof text);
    if (point < n) {  // close the gap of the point
      const u128 before = (static_cast<u128>(1) << (8 * point)) - 1;
      text = (text & before) | ((text >> 8) & ~before);
    }
    // Digit values, the last digit in the highest byte and zeros (leading
    // zero digits) below the first; the bytes past the digits are left as
    // they are and shifted out.
    const u128 shifted = (text - ((kZeroCharacters >> 8 * (16 - digits)))) << 8 * (16 - digits);
    const std::uint64_t integer =
        EightDigitValue(static_cast<std::uint64_t>(shifted)) * 100000000u +
        EightDigitValue(static_cast<std::uint64_t>(shifted >> 64));
    if (integer > (std::uint64_t{1} << 53)) return false;
    *value = static_cast<double>(integer) / kExactPowersOfTen[decimals];
    return true;
  }
}

}  // namespace number_text

#endif  // MAPTAG_WORKING_NUMBERTEXT_PLAINDECIMALS_H_
