// What a number is, as text: the one definition the file formats, the
// message structure and the tools share, the scanners that read numbers
// and integers by it, and the shortest exact writing of a double.
//
// Everything here is independent of the locale and exact: a number is
// read as the standard string-to-double conversion reads it, and written
// text reads back to the same double. This is the bottom of the library:
// it includes nothing of the rest.
#ifndef MAPTAG_WORKING_NUMBERTEXT_NUMBERTEXT_H_
#define MAPTAG_WORKING_NUMBERTEXT_NUMBERTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace number_text {

// White space as the C library's isspace sees it in the "C" locale.
inline bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text starts with word (word in lower case), ignoring case.
inline bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[i]) != word[i]) return false;
  }
  return true;
}

}  // namespace number_text

// The forms a number can take at the front of a text.
enum class NumberForm { kNone, kDecimal, kHex, kInfinity, kNaN };

// The one definition of what counts as a number, shared by ScanNumber and
// IsNumberText: decides the form from the first few characters, as "%lf"
// does, without converting anything. *negative is the sign; *digits is
// where the unsigned number begins (past the "0x" for hexadecimal).
// Whatever follows the part that decides is ignored.
inline NumberForm MatchNumber(std::string_view text, bool* negative, std::size_t* digits) {
  using number_text::IsCSpace;
  using number_text::IsDigit;
  using number_text::IsHexDigit;
  using number_text::Lower;
  using number_text::StartsWithNoCase;
  // The common case first: a plain decimal starting with a digit.
  if (!text.empty() && IsDigit(text[0]) &&
      (text[0] != '0' || text.size() == 1 || Lower(text[1]) != 'x')) {
    *negative = false;
    *digits = 0;
    return NumberForm::kDecimal;
  }
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) *negative = text[i++] == '-';
  const std::string_view rest = text.substr(i);
  *digits = i;
  if (rest.empty()) return NumberForm::kNone;
  const char c = rest[0];
  if (IsDigit(c) || (c == '.' && rest.size() > 1 && IsDigit(rest[1]))) {
    if (c == '0' && rest.size() > 1 && Lower(rest[1]) == 'x') {
      // The formatted input gives up on "0x" followed by neither a digit
      // nor a point, having consumed more than it can put back.
      if (rest.size() < 3 || !(IsHexDigit(rest[2]) || rest[2] == '.')) return NumberForm::kNone;
      *digits = i + 2;
      return NumberForm::kHex;
    }
    return NumberForm::kDecimal;
  }
  if (StartsWithNoCase(rest, "inf")) {
    // A partial "infinity" is a failed match, not "inf" and a rest.
    std::size_t matched = 3;
    while (matched < 8 && matched < rest.size() && Lower(rest[matched]) == "infinity"[matched]) {
      ++matched;
    }
    return (matched == 3 || matched == 8) ? NumberForm::kInfinity : NumberForm::kNone;
  }
  if (StartsWithNoCase(rest, "nan")) return NumberForm::kNaN;
  return NumberForm::kNone;
}

// Reads an integer from the front of text as "%ld" does: optional leading
// white space, an optional sign, decimal digits; anything after the digits
// is ignored. Returns false, leaving *value alone, when there is no integer
// or when it does not fit in a long (64 bits).
bool ScanLong(std::string_view text, long* value);
// As ScanLong, for integers that must also fit in 32 bits.
bool ScanInteger(std::string_view text, std::int32_t* value);

// Reads a floating-point number from the front of text. The text counts as
// a number exactly when "%lf" would accept it (optional white space and
// sign; decimal digits with an optional point and exponent; "0x" hexadecimal
// with an optional "p" exponent; "inf", "infinity", "nan", "nan(...)" in any
// case); the value is the one the standard string-to-double conversion
// gives, including infinities for values too large and zero for values too
// small. Anything after the number is ignored. Returns false, leaving
// *value alone, when there is no number.
bool ScanNumber(std::string_view text, double* value);
// True exactly when ScanNumber(text, ...) would succeed, without converting
// anything: both decide by the same definition, which looks only at the
// first few characters.
bool IsNumberText(std::string_view text);

// Writes at out the text std::to_chars(out, out + 32, value) writes: the
// shortest decimal that reads back to value, in fixed or exponent form
// (whichever is shorter, fixed on a tie). Returns the end of the text; out
// must have room for 32 bytes. Faster than to_chars for the values data
// files hold (those that fifteen significant digits give back exactly).
char* FormatShortest(char* out, double value);

#endif  // MAPTAG_WORKING_NUMBERTEXT_NUMBERTEXT_H_
