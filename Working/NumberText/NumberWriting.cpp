#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "Working/NumberText/NumberText.h"
#include "Working/NumberText/NumberWriting.h"

using number_text::kZeroCharacters;
using number_text::RoundToSignificant;
using number_text::SixteenDigitText;
using number_text::StoreText;
using number_text::u128;

// The shortest form, the quick way. Let t be v rounded correctly to
// fifteen significant digits (RoundToSignificant), trailing zeros dropped,
// with k digits.
//
// Any decimal D of at most fifteen significant digits that reads back to v
// lies within half a unit in the last place of v: |D - v| <= ulp(v) / 2.
// With 10^E <= v < 10^(E+1), ulp(v) <= 2^-52 v < 2^-52 10^(E+1), so
// |D - v| < 0.12 10^(E-14): less than half a unit of fifteen digits at
// v's scale. Rounding v to fifteen digits therefore gives D (padded with
// zeros), and t is D without its trailing zeros. So when t reads back to
// v, t is the only decimal of at most fifteen digits that does: no shorter
// one exists, and no other of its length. That is the digit string
// to_chars chooses (the fewest digits, among those the nearest to v).
//
// Whether t reads back to v is decided exactly, in integers, from the
// remainder of the rounding (RoundToSignificant's reads_back): the
// distance from t to v against half the gap to v's neighbours, with ties
// to even, as every exact reader rounds.
//
// The form then follows to_chars' rule: the fewer characters, fixed on a
// tie. In exponent form the length grows with k. In fixed form it does
// too, except for whole numbers, where every decimal of at most E + 1
// digits takes E + 1 characters; there to_chars writes the exact integer,
// and t padded with zeros is that integer: v < 2^53 has ulp(v) <= 1, so a
// whole decimal within ulp(v) / 2 of the whole number v is v.
//
// Everything else (subnormals, values RoundToSignificant leaves
// out, values that need sixteen or seventeen digits) goes to to_chars;
// zero is written here as to_chars writes it, "0" or "-0". Above, v
// stands for the magnitude; a "-" goes first for a negative value.
char* FormatShortest(char* out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::uint64_t n;
  int exponent;
  bool reads_back = false;
  if (RoundToSignificant<15>(value, 15, &n, &exponent, &reads_back)) {
    if (reads_back) {
      // The fifteen digits, the first in the lowest byte, stored sixteen at
      // a time (out has room: at most 7 bytes come before them); k counts
      // them up to the last that is not '0' (n >= 10^14: the first is
      // not), found at once from the highest byte that differs from '0'.
      // The zeros after the k digits are stored too, past the text's end.
      const u128 digits = SixteenDigitText(n) >> 8;
      const u128 marks = digits ^ (kZeroCharacters >> 8);
      const std::uint64_t marks_high = static_cast<std::uint64_t>(marks >> 64);
      const int top_bit = marks_high != 0
                              ? 127 - std::countl_zero(marks_high)
                              : 63 - std::countl_zero(static_cast<std::uint64_t>(marks));
      const int k = top_bit / 8 + 1;
      *out = '-';
      out += bits >> 63;
      const int scientific = k + (k > 1) + 4;  // the exponent has two digits here
      const int fixed = exponent < 0 ? k + 1 - exponent : k <= exponent + 1 ? exponent + 1 : k + 1;
      if (fixed > scientific) {
        *out = static_cast<char>(digits);
        if (k > 1) {
          out[1] = '.';
          StoreText(out + 2, digits >> 8);
          out += k + 1;
        } else {
          ++out;
        }
        const int magnitude_e = exponent < 0 ? -exponent : exponent;
        out[0] = 'e';
        out[1] = exponent < 0 ? '-' : '+';
        out[2] = static_cast<char>('0' + magnitude_e / 10);
        out[3] = static_cast<char>('0' + magnitude_e % 10);
        return out + 4;
      }
      if (exponent < 0) {  // "0." and up to four more zeros before the digits
        std::memcpy(out, "0.000000", 8);
        out += 1 - exponent;
        StoreText(out, digits);
        return out + k;
      }
      StoreText(out, digits);
      if (k <= exponent + 1) {  // a whole number: zeros up to the point
        StoreText(out + k, kZeroCharacters);
        return out + exponent + 1;
      }
      out[exponent + 1] = '.';
      StoreText(out + exponent + 2, digits >> (8 * (exponent + 1)));
      return out + k + 1;
    }
  } else if (value == 0) {
    *out = '-';
    out += bits >> 63;
    *out = '0';
    return out + 1;
  }
  return std::to_chars(out, out + 32, value).ptr;
}
