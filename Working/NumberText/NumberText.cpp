#include "Working/NumberText/NumberText.h"

#include <charconv>
#include <limits>
#include <system_error>

using number_text::IsCSpace;
using number_text::IsDigit;
using number_text::Lower;

namespace {

// from_chars reports a value beyond the range of double without giving
// one; the string-to-double conversion gives an infinity for a value too
// large and zero for one too small. The two cases lie hundreds of orders of
// magnitude apart, so the magnitude of the leading digit and the exponent
// tell them apart.
bool TooLarge(std::string_view number, bool hex) {
  const char exponent_mark = hex ? 'p' : 'e';
  long magnitude = 0;  // digits before the point, or minus the zeros after it
  bool seen_point = false;
  bool seen_nonzero = false;
  std::size_t i = 0;
  for (; i < number.size() && Lower(number[i]) != exponent_mark; ++i) {
    const char c = number[i];
    if (c == '.') {
      seen_point = true;
    } else if (!seen_nonzero && c == '0') {
      if (seen_point) --magnitude;
    } else {
      seen_nonzero = true;
      if (!seen_point) ++magnitude;
    }
  }
  long exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size() && IsDigit(number[i]); ++i) {
      if (exponent < 100000000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return (hex ? magnitude * 4 : magnitude) + exponent > 0;
}

// Converts the unsigned number at the front of text (already known to be
// valid) with from_chars, mapping out-of-range results as strtod does.
double ConvertUnsigned(std::string_view text, bool hex) {
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto result =
      std::from_chars(first, last, value, hex ? std::chars_format::hex : std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    return TooLarge(std::string_view(first, result.ptr - first), hex)
               ? std::numeric_limits<double>::infinity()
               : 0.0;
  }
  if (result.ec != std::errc()) return 0.0;  // "0x" with no hexadecimal digits reads as 0
  return value;
}

}  // namespace

bool ScanLong(std::string_view text, long* value) {
  static_assert(sizeof(long) == sizeof(std::int64_t), "a 64-bit long");
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !IsDigit(text[i])) return false;
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), magnitude);
  if (result.ec != std::errc()) return false;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  *value = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
  return true;
}

bool ScanInteger(std::string_view text, std::int32_t* value) {
  long wide = 0;
  if (!ScanLong(text, &wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  *value = static_cast<std::int32_t>(wide);
  return true;
}

bool IsNumberText(std::string_view text) {
  bool negative;
  std::size_t digits;
  return MatchNumber(text, &negative, &digits) != NumberForm::kNone;
}

bool ScanNumber(std::string_view text, double* value) {
  bool negative;
  std::size_t digits;
  double result;
  switch (MatchNumber(text, &negative, &digits)) {
    case NumberForm::kNone:
      return false;
    case NumberForm::kDecimal:
      result = ConvertUnsigned(text.substr(digits), false);
      break;
    case NumberForm::kHex:
      result = ConvertUnsigned(text.substr(digits), true);
      break;
    case NumberForm::kInfinity:
      result = std::numeric_limits<double>::infinity();
      break;
    case NumberForm::kNaN:
      result = std::numeric_limits<double>::quiet_NaN();
      break;
    default:
      return false;
  }
  *value = negative ? -result : result;
  return true;
}
