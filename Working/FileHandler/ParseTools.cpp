#include "Working/FileHandler/ParseTools.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Working/Exceptions/Exceptions.h"
#include "Working/Exceptions/FatalAssert.h"
#include "Working/FileHandler/DigitWords.h"
#include "Working/FileHandler/PlainNumbers.h"

namespace {

// Messages of the toolkit.
constexpr const char kUnexpectedEofInComment[] = "Unexpected end of file during comment";
constexpr const char kUnexpectedEof[] = "Unexpected end of file";
constexpr const char kUnexpectedSpecial[] = "Unexpected special character";
constexpr const char kIllegalFormatOfVersion[] = "Illegal Format of FormatVersion";
constexpr const char kIllegalFormatVersion[] = "Illegal Format Version";
constexpr const char kUnexpectedEndTag[] = "Unexpected End Tag";
constexpr const char kExpectedBracket[] = "Expected ']'";
constexpr const char kStartOfBlockExpected[] = "start of block expected";
constexpr const char kEndTagExpected[] = "End Tag expected";
constexpr const char kNumberTokenExpected[] = "Token (number) expected";
constexpr const char kIntegerExpected[] = "integer-expected";
constexpr const char kNumberExpected[] = "number-expected";
constexpr const char kStrayCloseBracket[] = "Unexpected ']'";
constexpr const char kEndTagOutsideBlock[] = "End Tag outside of any block";
constexpr const char kTokenTooLong[] = "Token longer than 1027 characters";

constexpr const char kFormatVersionKeyword[] = "FORMATVERSION";
constexpr double kHighestFormatVersion = 1.0;
constexpr const char kFormatVersionStatement[] = "[FormatVersion = 1.0]";

[[noreturn]] void Fail(std::string message, TextInput& in) { ThrowReadError(std::move(message), in); }

// Character classes of the tokenizer: separators are the bytes outside
// 0x21..0x7E and the comma, specials the seven below, every other byte is a
// word character.
enum CharClass : unsigned char { kWord, kSeparator, kSpecial };

constexpr char kSpecials[] = "[]/*=<>";
// The printable bytes that are not word characters: the comma and the
// specials.
constexpr char kWordBreakingPrintables[] = {',', '[', ']', '/', '*', '=', '<', '>'};

constexpr auto kCharClasses = [] {
  struct Table {
    CharClass of[256];
  } table{};
  for (int c = 0; c < 256; ++c) table.of[c] = (c < 0x21 || c > 0x7E) ? kSeparator : kWord;
  for (const char c : kWordBreakingPrintables) table.of[static_cast<unsigned char>(c)] = kSeparator;
  for (const char* p = kSpecials; *p != '\0'; ++p) table.of[static_cast<unsigned char>(*p)] = kSpecial;
  return table;
}();

inline CharClass ClassOf(int c) { return kCharClasses.of[c]; }
inline bool IsSpecialChar(char c) { return ClassOf(static_cast<unsigned char>(c)) == kSpecial; }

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
bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[i]) != word[i]) return false;
  }
  return true;
}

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

namespace {

// The forms a number can take at the front of a text.
enum class NumberForm { kNone, kDecimal, kHex, kInfinity, kNaN };

// The one definition of what counts as a number, shared by ScanNumber and
// IsNumberText: decides the form from the first few characters, as "%lf"
// does, without converting anything. *negative is the sign; *digits is
// where the unsigned number begins (past the "0x" for hexadecimal).
// Whatever follows the part that decides is ignored.
inline NumberForm MatchNumber(std::string_view text, bool* negative, std::size_t* digits) {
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

}  // namespace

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

// ---------------------------------------------------------------------------
// TextInput

namespace {

// Whether [p, p + n) holds a byte outside printable ASCII: 64 bytes at a
// time where the vector unit allows (as signed bytes, those below 0x20,
// which takes in 0x80..0xFF, other than tab, line feed and carriage return;
// and 0x7F).
bool AnyOutsidePrintable(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (; i + 64 <= n; i += 64) {
    __m128i any = _mm_setzero_si128();
    for (std::size_t part = 0; part < 64; part += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + part));
      const __m128i blank = _mm_or_si128(is(bytes, '\t'), _mm_or_si128(is(bytes, '\n'), is(bytes, '\r')));
      const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
      any = _mm_or_si128(any, _mm_or_si128(_mm_andnot_si128(blank, below), is(bytes, 0x7F)));
    }
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (IsOutsidePrintable(static_cast<unsigned char>(p[i]))) return true;
  }
  return false;
}

}  // namespace

TextInput::TextInput() = default;

TextInput::TextInput(std::string text) : text_(std::move(text)) {
  data_ = text_.data();
  end_ = text_.size();
  size_ = static_cast<std::int64_t>(text_.size());
  at_eof_ = true;  // nothing more to read beyond the text
}

TextInput::~TextInput() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextInput::Open(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    open_error_ = errno;
    return false;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  // The buffer below is the only one: reads go straight into it.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  size_ = -1;
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long size = std::ftell(file_);
    if (size >= 0) size_ = size;
  }
  std::fseek(file_, 0, SEEK_SET);
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  text_.clear();
  data_ = buffer_.get();
  pos_ = end_ = 0;
  base_ = 0;
  at_eof_ = false;
  read_failed_ = false;
  open_error_ = 0;
  watching_ = false;
  buffer_plain_ = -1;
  // The first block is read at once, so that what opens but cannot be read
  // (a directory, say) counts as not opened.
  if (Refill() != kEof) {
    Unget();
  } else if (read_failed_) {
    open_error_ = errno;
    std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
    return false;
  }
  return true;
}

bool TextInput::FileStatus(struct stat* status) const {
  return file_ != nullptr && fstat(fileno(file_), status) == 0;
}

// Called when the buffer is used up. The last two bytes of the old block
// move to the front of the new one, so that Unget stays possible across
// blocks.
int TextInput::Refill() {
  if (at_eof_ || file_ == nullptr) return kEof;
  if (watching_) ScanWatch(end_);  // the block is about to go
  buffer_plain_ = -1;
  const std::size_t keep = std::min<std::size_t>(end_, kPushBack);
  std::memmove(buffer_.get(), data_ + end_ - keep, keep);
  base_ += end_ - keep;
  const std::size_t n = std::fread(buffer_.get() + keep, 1, kBufferSize - keep, file_);
  data_ = buffer_.get();
  pos_ = keep;
  end_ = keep + n;
  if (n == 0) {
    at_eof_ = true;
    if (std::ferror(file_)) read_failed_ = true;
    return kEof;
  }
  return static_cast<unsigned char>(data_[pos_++]);
}

void TextInput::ScanWatch(std::size_t to) {
  const std::uint64_t stop = base_ + to;
  if (buffer_plain_ < 0) buffer_plain_ = AnyOutsidePrintable(data_, end_) ? 0 : 1;
  if (watch_found_ < 0 && watch_from_ < stop && buffer_plain_ == 0) {
    for (std::size_t i = watch_from_ > base_ ? watch_from_ - base_ : 0; i < to; ++i) {
      if (IsOutsidePrintable(static_cast<unsigned char>(data_[i]))) {
        watch_found_ = static_cast<std::int64_t>(base_ + i);
        break;
      }
    }
  }
  if (watch_from_ < stop) watch_from_ = stop;
}

bool TextInput::SeekTo(std::uint64_t position) {
  watching_ = false;  // a watch follows input read forwards only
  buffer_plain_ = -1;
  if (file_ == nullptr) {
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, end_));
    return true;
  }
  if (position >= base_ && position <= base_ + end_) {
    pos_ = static_cast<std::size_t>(position - base_);
    return true;
  }
  if (position > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) {
    return false;
  }
  base_ = position;
  pos_ = end_ = 0;
  at_eof_ = false;
  return true;
}

// ---------------------------------------------------------------------------
// TextOutput

TextOutput::TextOutput() : buffer_(new char[kBufferSize]) {}

TextOutput::~TextOutput() {
  if (file_ != nullptr) Close();
}

bool TextOutput::Open(const char* path, Mode mode) {
  if (file_ != nullptr) Close();
  len_ = 0;
  text_.clear();
  to_string_ = false;
  replace_.reset();
  if (mode == Mode::kReplace) {
    replace_ = std::make_unique<ReplaceFile>();
    failed_ = false;
    system_error_ = 0;
    if (!replace_->Open(path)) Failed();
    return !failed_;
  }
  file_ = std::fopen(path, mode == Mode::kAppend ? "ab" : "wb");
  failed_ = false;
  system_error_ = 0;
  if (file_ == nullptr) Failed();
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  return file_ != nullptr;
}

void TextOutput::Failed() {
  if (!failed_) system_error_ = errno;
  failed_ = true;
}

void TextOutput::FlushBuffer() {
  if (len_ == 0) return;
  if (to_string_) {
    text_.append(buffer_.get(), len_);
  } else if (failed_ || (file_ == nullptr && replace_ == nullptr)) {
    failed_ = true;
  } else if (replace_ != nullptr) {
    if (!replace_->Write(buffer_.get(), len_)) Failed();
  } else if (std::fwrite(buffer_.get(), 1, len_, file_) != len_) {
    Failed();
  }
  len_ = 0;
}

void TextOutput::Write(std::string_view text) {
  while (!text.empty()) {
    if (len_ == kBufferSize) FlushBuffer();
    const std::size_t n = std::min(text.size(), kBufferSize - len_);
    std::memcpy(buffer_.get() + len_, text.data(), n);
    len_ += n;
    text.remove_prefix(n);
  }
}

void TextOutput::WriteInteger(long value) {
  char* at = Reserve(24);
  len_ = std::to_chars(at, at + 24, value).ptr - buffer_.get();
}

void TextOutput::WriteFixed(double value, int precision) {
  if (precision < 0) precision = 6;
  // Sign, up to 309 digits before the point, the point and the decimals.
  const std::size_t need = 320 + static_cast<std::size_t>(precision);
  if (need <= kBufferSize) {
    char* at = Reserve(need);
    len_ = std::to_chars(at, at + need, value, std::chars_format::fixed, precision).ptr -
           buffer_.get();
    return;
  }
  std::string text(need, '\0');
  const auto result = std::to_chars(text.data(), text.data() + need, value,
                                    std::chars_format::fixed, precision);
  Write(std::string_view(text.data(), result.ptr - text.data()));
}

namespace {

constexpr std::uint64_t kPowersOfTen[] = {1u,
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

using u128 = unsigned __int128;

// Sixteen '0' characters, as the bytes of a 128-bit word.
constexpr u128 kZeroCharacters =
    (static_cast<u128>(0x3030303030303030u) << 64) | 0x3030303030303030u;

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

// The "%.*g" text of value (see RoundToSignificant) at out, returning its
// end; null for the values RoundToSignificant leaves out. `significant`
// lies in 1..16; out must have room for 40 bytes (digits are stored
// sixteen at a time, the text is shorter).
template <int kDigits>
[[gnu::always_inline]] inline char* FormatGeneralExactly(char* out, double value,
                                                         int significant) {
  if constexpr (kDigits > 0) significant = kDigits;
  std::uint64_t quotient;
  int exponent;
  if (!RoundToSignificant<kDigits>(value, significant, &quotient, &exponent)) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The quotient has exactly `significant` digits: the last ones of two
  // groups of eight. They stay in a register, one character a byte, the
  // first digit in the lowest byte, and are stored sixteen bytes at a time
  // wherever they go (reading back bytes just stored in two halves would
  // stall the store buffer).
  const int unused = 8 * (16 - significant);
  const u128 digits = SixteenDigitText(quotient) >> unused;
  // Digits without the trailing zeros: the highest byte that is not '0'
  // (the first digit never is).
  const u128 marks = digits ^ (kZeroCharacters >> unused);
  const std::uint64_t marks_high = static_cast<std::uint64_t>(marks >> 64);
  const int top_bit = marks_high != 0 ? 127 - std::countl_zero(marks_high)
                                      : 63 - std::countl_zero(static_cast<std::uint64_t>(marks));
  const int count = top_bit / 8 + 1;
  *out = '-';  // kept for negative values, without a branch
  out += bits >> 63;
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

}  // namespace

namespace {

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

}  // namespace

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
      int k = 15;
      while (n % 10 == 0) {  // n >= 10^14: ends before the first digit
        n /= 10;
        --k;
      }
      // The k digits, the first in the lowest byte, stored sixteen at a
      // time (out has room: at most 7 bytes come before them).
      const u128 digits = SixteenDigitText(n) >> (8 * (16 - k));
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

void TextOutput::WriteGeneral(double value, int significant) {
  if (significant < 0) significant = 6;
  if (char* const end = FormatGeneralQuickly(Reserve(40), value, significant)) {
    len_ = static_cast<std::size_t>(end - buffer_.get());
    return;
  }
  // At most one digit before the point in exponent form, or up to
  // `significant` digits and four leading zeros in fixed form.
  const std::size_t need = 32 + static_cast<std::size_t>(significant);
  if (need <= kBufferSize) {
    char* at = Reserve(need);
    len_ = std::to_chars(at, at + need, value, std::chars_format::general, significant).ptr -
           buffer_.get();
    return;
  }
  std::string text(need, '\0');
  const auto result = std::to_chars(text.data(), text.data() + need, value,
                                    std::chars_format::general, significant);
  Write(std::string_view(text.data(), result.ptr - text.data()));
}

void TextOutput::WriteGeneralRun(const double* values, int n, int significant) {
  // The numbers of data rows: formatted in this loop, without a call each.
  for (int i = 0; i < n; ++i) {
    char* const end = FormatGeneralQuickly(Reserve(41), values[i], significant);
    if (end == nullptr) {
      WriteGeneral(values[i], significant);
      Put(' ');
      continue;
    }
    *end = ' ';
    len_ = static_cast<std::size_t>(end + 1 - buffer_.get());
  }
}

bool TextOutput::Flush() {
  FlushBuffer();
  if (file_ != nullptr && !failed_ && std::fflush(file_) != 0) Failed();
  return !failed_;
}

bool TextOutput::Close() {
  if (to_string_) return true;
  Flush();
  if (replace_ != nullptr) {
    if (!replace_->is_open() || !replace_->Commit()) Failed();
    replace_.reset();
  } else if (file_ != nullptr) {
    if (std::fclose(file_) != 0) Failed();
    file_ = nullptr;
  } else {
    failed_ = true;
  }
  return !failed_;
}

const std::string& TextOutput::text() {
  if (to_string_) FlushBuffer();
  return text_;
}

void TextOutput::ClearText() {
  if (!to_string_) return;
  len_ = 0;
  text_.clear();
}

// ---------------------------------------------------------------------------
// Tokens

void ThrowReadError(std::string message, TextInput& in) {
  FileTools::Error error(std::move(message), &in, nullptr);
  const std::uint64_t read = in.Position();
  error.offset = read > 0 ? static_cast<std::int64_t>(read - 1) : 0;
  throw error;
}

namespace {

// The first byte of [p, last) that is not a separator, or last.
inline const char* SkipSeparatorRun(const char* p, const char* last) {
  while (p < last && ClassOf(static_cast<unsigned char>(*p)) == kSeparator) ++p;
  return p;
}

// The first byte of [p, last) that is not a word character, or last.
// Sixteen bytes at a time where the vector unit allows: a byte ends a word
// when it lies outside 0x21..0x7E (as a signed byte: below 0x21, or 0x7F)
// or is one of the word-breaking printables, the same classes as the table.
inline const char* WordRunEnd(const char* p, const char* last) {
#if defined(__SSE2__)
  while (last - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto is = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)), is(0x7F)),
                     _mm_or_si128(is(kWordBreakingPrintables[0]), is(kWordBreakingPrintables[1]))),
        _mm_or_si128(
            _mm_or_si128(_mm_or_si128(is(kWordBreakingPrintables[2]), is(kWordBreakingPrintables[3])),
                         _mm_or_si128(is(kWordBreakingPrintables[4]), is(kWordBreakingPrintables[5]))),
            _mm_or_si128(is(kWordBreakingPrintables[6]), is(kWordBreakingPrintables[7]))));
    static_assert(sizeof kWordBreakingPrintables == 8, "the comma and seven specials");
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < last && ClassOf(static_cast<unsigned char>(*p)) == kWord) ++p;
  return p;
}

// The classes of the 64 bytes from p on, as bit masks (bit i for p[i]).
// digit and zero mark "0".."9" and "0", hex_mark "x" and "X": enough to
// see that words begin as plain decimals.
struct BlockClasses {
  std::uint64_t separator;
  std::uint64_t word;
  std::uint64_t digit;
  std::uint64_t zero;
  std::uint64_t hex_mark;
};
constexpr std::size_t kBlockBytes = 64;

// The number of bits set, without relying on a population-count
// instruction that the baseline instruction set lacks.
inline int CountBits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The common block of a data file holds nothing but digits, points, minus
// signs, blanks and line ends: its words are the runs of the first three,
// its separators the rest, and it holds no special, no "0" that could
// begin a hexadecimal number (there is no "x"). Returns false for any
// other block, leaving *block alone.
inline bool ClassifyNumericBlock(const char* p, BlockClasses* block) {
#if defined(__SSE2__)
  std::uint64_t numeric = 0;
  std::uint64_t blank = 0;
  std::uint64_t digits = 0;
  for (std::size_t part = 0; part < kBlockBytes; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part));
    const __m128i value = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value);
    const auto is = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)) & 0xFFFFu);
    };
    numeric |= bits(_mm_or_si128(digit, _mm_or_si128(is('.'), is('-')))) << part;
    blank |= bits(_mm_or_si128(is(' '), is('\n'))) << part;
    digits |= bits(digit) << part;
  }
  if ((numeric | blank) != ~std::uint64_t{0}) return false;
  *block = BlockClasses{blank, numeric, digits, 0, 0};
  return true;
#else
  (void)p;
  (void)block;
  return false;
#endif
}

inline BlockClasses ClassifyBlock(const char* p) {
  BlockClasses block{0, 0, 0, 0, 0};
  if (ClassifyNumericBlock(p, &block)) return block;
#if defined(__SSE2__)
  for (std::size_t part = 0; part < kBlockBytes; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part));
    __m128i separator = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)),
                                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
    const auto is = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(is(kSpecials[0]), is(kSpecials[1])),
                     _mm_or_si128(is(kSpecials[2]), is(kSpecials[3]))),
        _mm_or_si128(_mm_or_si128(is(kSpecials[4]), is(kSpecials[5])), is(kSpecials[6])));
    static_assert(sizeof kSpecials == 8, "seven specials");
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)) & 0xFFFFu);
    };
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    block.separator |= bits(separator) << part;
    block.word |= bits(_mm_or_si128(separator, special)) << part;
    block.digit |= bits(digit) << part;
    block.zero |= bits(is('0')) << part;
    block.hex_mark |= bits(_mm_or_si128(is('x'), is('X'))) << part;
  }
  block.word = ~block.word;
#else
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    const CharClass kind = ClassOf(static_cast<unsigned char>(p[i]));
    block.separator |= std::uint64_t{kind == kSeparator} << i;
    block.word |= std::uint64_t{kind == kWord} << i;
    block.digit |= std::uint64_t{IsDigit(p[i])} << i;
    block.zero |= std::uint64_t{p[i] == '0'} << i;
    block.hex_mark |= std::uint64_t{Lower(p[i]) == 'x'} << i;
  }
#endif
  return block;
}

// Takes the words of a classified block one after the other from byte *at
// on, as long as more are wanted (*count): each word that lies wholly in
// the block goes to take(word, end), the byte offsets of its first byte and
// of the byte after it, which returns whether it took it; *at then stands
// past the word and the one separator after it, and *count is one less.
// Returns true when the block is done with (*at is kBlockBytes: only
// separators remained) or enough words were taken; false where the caller's
// own path must go on from *at: at a special before the next word, at a word
// take refused, or at a word as long as the block. A word that runs on past
// the block leaves *at at its first byte, where the next block begins.
template <class Take>
inline bool TakeBlockWords(const BlockClasses& block, std::uint64_t starts, std::uint64_t ends,
                           int* count, std::size_t* at, Take&& take) {
  const std::uint64_t specials = ~block.word & ~block.separator;
  while (*count > 0 && *at < kBlockBytes) {
    const std::uint64_t before_at = (std::uint64_t{1} << *at) - 1;
    if (starts == 0) {  // only separators and specials remain
      if ((specials & ~before_at) != 0) return false;
      *at = kBlockBytes;
      return true;
    }
    const std::size_t word = static_cast<std::size_t>(__builtin_ctzll(starts));
    if ((specials & ~before_at & ((std::uint64_t{1} << word) - 1)) != 0) {
      return false;  // a special before the word
    }
    if (ends == 0) {  // the word runs on past the block
      *at = word;
      return word != 0;  // unless it is as long as the block
    }
    const std::size_t end = static_cast<std::size_t>(__builtin_ctzll(ends));
    if (!take(word, end)) {
      *at = word;
      return false;
    }
    *at = end + ((block.separator >> end) & 1);
    starts &= starts - 1;
    ends &= ends - 1;
    --*count;
  }
  return true;
}

// The first "*" or "/" in [p, last), or last: the only bytes that matter
// inside a comment.
inline const char* CommentMark(const char* p, const char* last) {
  while (p < last && *p != '*' && *p != '/') ++p;
  return p;
}

}  // namespace

int SkipSeparatorsAndGet(TextInput& in) {
  for (;;) {
    const std::string_view run = in.Buffered();
    const char* const first = run.data();
    const char* const last = first + run.size();
    const char* const p = SkipSeparatorRun(first, last);
    in.Skip(static_cast<std::size_t>(p - first));
    const int c = in.Get();  // refills the buffer when the run reached its end
    if (p < last || c == TextInput::kEof || ClassOf(c) != kSeparator) return c;
  }
}

int SkipSpaceAndGet(char* scratch, TextInput& in) {
  for (;;) {
    const int c = SkipSeparatorsAndGet(in);
    if (c != '/') return c;
    const int next = in.Get();
    if (next == '*') {
      SkipComment(scratch, in);
      continue;
    }
    if (next != TextInput::kEof) in.Unget();
    return c;
  }
}

// Comments nest: "/*" inside a comment opens another level, and after an
// inner level closes the enclosing one goes on as if its last character
// were the "*" of the inner "/*". So "/*/**//" is one complete comment.
// The levels are counted, not recursed into. Only "*" and "/" can change
// anything, so the text between them is skipped by a search.
void SkipComment(char* /*scratch*/, TextInput& in) {
  long depth = 1;
  int previous = ' ';
  for (;;) {
    const std::string_view run = in.Buffered();
    const char* const first = run.data();
    const char* const mark = CommentMark(first, first + run.size());
    if (mark != first) {
      in.Skip(static_cast<std::size_t>(mark - first));
      previous = ' ';
    }
    const int c = in.Get();
    if (c == TextInput::kEof) Fail(kUnexpectedEofInComment, in);
    if (previous == '*' && c == '/') {
      if (--depth == 0) return;
      previous = '*';
    } else if (previous == '/' && c == '*') {
      ++depth;
      previous = ' ';
    } else {
      previous = c;
    }
  }
}

std::string_view ReadTokenView(char* scratch, TextInput& in) {
  for (;;) {
    int c = SkipSeparatorsAndGet(in);
    if (c == TextInput::kEof) {
      scratch[0] = '\0';
      return std::string_view(scratch, 0);
    }
    if (ClassOf(c) == kSpecial) {
      scratch[0] = static_cast<char>(c);
      scratch[1] = '\0';
      const int next = in.Get();
      if (next == TextInput::kEof) return std::string_view(scratch, 1);
      if (c == '/' && next == '*') {
        SkipComment(scratch, in);
        continue;
      }
      if (c == '[' && next == '~') {
        scratch[1] = '~';
        scratch[2] = '\0';
        return std::string_view(scratch, 2);
      }
      in.Unget();
      return std::string_view(scratch, 1);
    }
    // A word: copied run by run up to the byte that ends it. A separator
    // that ends it is consumed, a special is left for the next token.
    std::size_t n = 0;
    scratch[n++] = static_cast<char>(c);
    for (;;) {
      const std::string_view run = in.Buffered();
      const char* const first = run.data();
      const char* const last = first + run.size();
      const char* const end = WordRunEnd(first, last);
      const std::size_t length = static_cast<std::size_t>(end - first);
      if (length > kScratchSize - 1 - n) Fail(kTokenTooLong, in);
      std::memcpy(scratch + n, first, length);
      n += length;
      in.Skip(length);
      c = in.Get();  // the byte after the run, refilling when needed
      if (c == TextInput::kEof) break;
      const CharClass kind = ClassOf(c);
      if (kind == kSeparator) break;  // consumed with the word
      if (kind == kSpecial) {
        in.Unget();
        break;
      }
      if (n == kScratchSize - 1) Fail(kTokenTooLong, in);
      scratch[n++] = static_cast<char>(c);
    }
    scratch[n] = '\0';
    return std::string_view(scratch, n);
  }
}

std::string ReadToken(char* scratch, TextInput& in) {
  return std::string(ReadTokenView(scratch, in));
}

// ---------------------------------------------------------------------------
// Tags
//
// ReadTag reads one token and decides by it:
//   ""    end of input: TagEnd, or an error while a block is open;
//   "["   (or any token while `continuing`): a bracketed item. The keyword
//         follows (or is the token itself when continuing). After it, past
//         separators and comments, one character decides: "]" closes a TagOpen,
//         "=" brings a value token and then another character ("]"
//         closes, anything else is pushed back and the item is continued),
//         anything else is pushed back and the TagOpen is continued.
//   "[~"  an end tag: the name must match the innermost open block, then
//         "]" must follow;
//   other a TagWord.
// The format-version statement is consumed here and the next item read
// instead, in a loop, so that any number of them may stand anywhere.
namespace {

inline bool Is(std::string_view token, const char* text) { return token == text; }

// Completes the item begun by token. False when the item was a
// format-version statement that has been consumed.
bool FinishTag(char* scratch, const char* blockdef, TextInput& in, bool continuing,
               std::string_view token, TTag* tag) {
  if (Is(token, "]")) Fail(kStrayCloseBracket, in);
  if (token.empty()) {
    if (blockdef != nullptr) Fail(kUnexpectedEof, in);
    tag->kind = TagEnd;
    return true;
  }
  if (continuing || Is(token, "[")) {
    const std::string_view keyword = continuing ? token : ReadTokenView(scratch, in);
    if (keyword.empty()) Fail(kUnexpectedEof, in);
    if (IsSpecialChar(keyword[0])) Fail(kUnexpectedSpecial, in);
    tag->name.assign(keyword);
    int c = SkipSpaceAndGet(scratch, in);
    if (c == TextInput::kEof) Fail(kUnexpectedEof, in);
    if (c == ']') {
      tag->kind = TagOpen;
      tag->continued = false;
      return true;
    }
    if (c != '=') {
      in.Unget();
      tag->kind = TagOpen;
      tag->continued = true;
      return true;
    }
    const std::string_view value = ReadTokenView(scratch, in);
    if (value.empty()) Fail(kUnexpectedEof, in);
    if (IsSpecialChar(value[0])) Fail(kUnexpectedSpecial, in);
    tag->kind = TagValue;
    tag->value.assign(value);
    c = SkipSpaceAndGet(scratch, in);
    tag->continued = c != ']';
    if (tag->continued && c != TextInput::kEof) in.Unget();
    if (!continuing && FileTools::strcasecmp(tag->name.c_str(), kFormatVersionKeyword) == 0) {
      if (tag->continued) Fail(kIllegalFormatOfVersion, in);
      if (ParseNumber(scratch, in, tag->value) > kHighestFormatVersion) {
        Fail(kIllegalFormatVersion, in);
      }
      return false;
    }
    return true;
  }
  if (Is(token, "[~")) {
    const std::string_view name = ReadTokenView(scratch, in);
    if (blockdef == nullptr) Fail(kEndTagOutsideBlock, in);
    if (FileTools::strcasecmp(name.data(), blockdef) != 0) Fail(kUnexpectedEndTag, in);
    if (!Is(ReadTokenView(scratch, in), "]")) Fail(kExpectedBracket, in);
    tag->kind = TagEnd;
    return true;
  }
  tag->kind = TagWord;
  tag->name.assign(token);
  return true;
}

}  // namespace

TTag ReadTag(char* scratch, const char* blockdef, TextInput& in, bool continuing) {
  TTag tag;
  while (!FinishTag(scratch, blockdef, in, continuing, ReadTokenView(scratch, in), &tag)) {
    tag = TTag();
  }
  return tag;
}

namespace {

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

}  // namespace

namespace {

// The general path of ReadNumberItem, kept out of line so that the common
// case of a plain number does not set up its frame.
[[gnu::noinline]] double ReadNumberItemGenerally(char* scratch, const char* blockdef,
                                                 TextInput& in) {
  const std::string_view token = ReadTokenView(scratch, in);
  if (!token.empty() && !IsSpecialChar(token[0])) return ParseNumber(scratch, in, token);
  TTag tag;
  if (!FinishTag(scratch, blockdef, in, false, token, &tag)) tag = ReadTag(scratch, blockdef, in, false);
  return ReadNumberWord(scratch, tag, in);
}

}  // namespace

double ReadNumberItem(char* scratch, const char* blockdef, TextInput& in) {
  // Most numbers are plain decimals lying wholly inside the input's buffer:
  // convert them there. When the conversion stops exactly where the word
  // ends, the result is what the general path gives; anything else (a
  // special, a comment, "inf", hexadecimal, a value out of range, a word
  // running on past the number or reaching the end of the buffer) takes the
  // general path below.
  const std::string_view buffered = in.Buffered();
  const char* const first = buffered.data();
  const char* const last = first + buffered.size();
  const char* p = first;
  while (p < last && ClassOf(static_cast<unsigned char>(*p)) == kSeparator) ++p;
  if (p < last && (IsDigit(*p) || *p == '.' || (*p == '-' && p + 1 < last && (IsDigit(p[1]) || p[1] == '.')))) {
    double value;
    std::from_chars_result result{ParsePlainDecimal(p, last, &value), std::errc()};
    if (result.ptr == nullptr) result = std::from_chars(p, last, value);
    if (result.ec == std::errc() && result.ptr < last && result.ptr - p < kScratchSize) {
      const CharClass next = ClassOf(static_cast<unsigned char>(*result.ptr));
      if (next != kWord) {
        in.Skip(static_cast<std::size_t>(result.ptr - first) + (next == kSeparator ? 1 : 0));
        return value;
      }
    }
  }
  return ReadNumberItemGenerally(scratch, blockdef, in);
}

void SkipNumberItems(char* scratch, const char* blockdef, TextInput& in, int count) {
  // Words lying wholly inside the buffer, each ended by a byte that is not
  // a word character, are checked there, one after the other. Anything else
  // (a special, a comment, a word reaching the end of the buffer, a word
  // that is no number) goes the way of ReadNumberItem, which then gives the
  // failure, or the value that is dropped.
  const TPlainNumberChecker wide = ActivePlainNumberChecker();
  while (count > 0) {
    const std::string_view buffered = in.Buffered();
    const char* const first = buffered.data();
    const char* const last = first + buffered.size();
    const char* p = first;
    // Block by block: the classes of 64 bytes at once, then the words found
    // in them by bit arithmetic, so that finding one word does not wait for
    // loads that depend on where the previous one ended. A word that runs
    // past the block starts the next block. The processor's wide checker,
    // where there is one, takes the blocks of plain numeric text first.
    bool plain = true;
    while (plain && count > 0 && static_cast<std::size_t>(last - p) >= kBlockBytes) {
      if (wide != nullptr) {
        const TPlainNumberRun run = wide(p, last, count);
        p += run.bytes;
        count -= run.numbers;
        if (count == 0 || static_cast<std::size_t>(last - p) < kBlockBytes) break;
      }
      const BlockClasses block = ClassifyBlock(p);
      // Bit i of starts: a word begins at p[i]; bit i of ends: a word ended
      // just before p[i]. They alternate, so the n-th start pairs with the
      // n-th end. A word at p[0] counts as beginning there: p stands at the
      // beginning of a token or after a separator.
      std::uint64_t starts = block.word & ~(block.word << 1);
      std::uint64_t ends = ~block.word & (block.word << 1);
      const std::uint64_t specials = ~block.word & ~block.separator;
      std::size_t at = 0;
      // The common case: every word that ends inside the block is a plain
      // decimal (it begins with a digit and not with "0x"), no special lies
      // before the last of them, and all of them are wanted. The words are
      // then taken at once, MatchNumber's first case for each of them.
      if (ends != 0) {
        const std::size_t last_end = 63 - static_cast<std::size_t>(__builtin_clzll(ends));
        const std::uint64_t complete = (std::uint64_t{1} << last_end) - 1;
        const std::uint64_t complete_starts = starts & complete;
        const int words = CountBits(ends);
        if (words <= count && (complete_starts & ~block.digit) == 0 &&
            (complete_starts & block.zero & (block.hex_mark >> 1)) == 0 &&
            (specials & complete) == 0) {
          count -= words;
          at = last_end + ((block.separator >> last_end) & 1);
          starts &= ~complete;
          ends = 0;
        }
      }
      plain = TakeBlockWords(block, starts, ends, &count, &at,
                             [p](std::size_t word, std::size_t end) {
                               bool negative;
                               std::size_t digits;
                               return MatchNumber(std::string_view(p + word, end - word),
                                                  &negative, &digits) != NumberForm::kNone;
                             });
      p += at;
    }
    for (; count > 0; --count) {
      const char* const word = SkipSeparatorRun(p, last);
      if (word == last || ClassOf(static_cast<unsigned char>(*word)) != kWord) break;
      const char* const end = WordRunEnd(word, last);
      bool negative;
      std::size_t digits;
      if (end == last || end - word >= kScratchSize ||
          MatchNumber(std::string_view(word, static_cast<std::size_t>(end - word)), &negative,
                      &digits) == NumberForm::kNone) {
        break;
      }
      p = end + (ClassOf(static_cast<unsigned char>(*end)) == kSeparator ? 1 : 0);
    }
    in.Skip(static_cast<std::size_t>(p - first));
    if (count == 0) return;
    ReadNumberItem(scratch, blockdef, in);
    --count;
  }
}

namespace {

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

}  // namespace

void ReadNumberItems(char* scratch, const char* blockdef, TextInput& in, double* values,
                     int count) {
  // As SkipNumberItems: words lying wholly inside a block of 64 bytes, well
  // inside the buffer, are found by bit arithmetic and converted where they
  // lie when they are plain decimals; anything else (a special, a comment,
  // a word reaching past the block, a word that is not a plain decimal)
  // goes to ReadNumberItem, which gives the value or the failure.
  const TPlainNumberReader wide = ActivePlainNumberReader();
  while (count > 0) {
    const std::string_view buffered = in.Buffered();
    const char* const first = buffered.data();
    const char* const last = first + buffered.size();
    const char* p = first;
    bool plain = true;
    // Room for a sixteen-byte load at any word of the block. The
    // processor's wide reader, where there is one, takes the blocks of plain
    // numeric text first.
    while (plain && count > 0 && static_cast<std::size_t>(last - p) >= kBlockBytes + 32) {
      if (wide != nullptr) {
        const TPlainNumberRun run = wide(p, last, values, count);
        p += run.bytes;
        values += run.numbers;
        count -= run.numbers;
        if (count == 0 || static_cast<std::size_t>(last - p) < kBlockBytes + 32) break;
      }
      const BlockClasses block = ClassifyBlock(p);
      std::uint64_t starts = block.word & ~(block.word << 1);
      std::uint64_t ends = ~block.word & (block.word << 1);
      std::size_t at = 0;
      plain = TakeBlockWords(block, starts, ends, &count, &at,
                             [p, &block, &values](std::size_t word, std::size_t end) {
        const bool negative = p[word] == '-';
        const std::size_t from = word + (negative ? 1 : 0);
        const std::uint64_t span =
            ((std::uint64_t{1} << end) - 1) & ~((std::uint64_t{1} << from) - 1);
        const std::uint64_t others = span & ~block.digit;
        const int point = others == 0 ? static_cast<int>(end - from)
                                      : __builtin_ctzll(others) - static_cast<int>(from);
        double value;
        if (from == end || (others & (others - 1)) != 0 ||
            (others != 0 && p[from + static_cast<std::size_t>(point)] != '.') ||
            !PlainWordValue(p + from, static_cast<int>(end - from), point, &value)) {
          return false;
        }
        // The sign without a branch: data is negative as often as not.
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits |= static_cast<std::uint64_t>(negative) << 63;
        std::memcpy(values++, &bits, sizeof bits);
        return true;
      });
      p += at;
    }
    in.Skip(static_cast<std::size_t>(p - first));
    if (count == 0) return;
    *values++ = ReadNumberItem(scratch, blockdef, in);
    --count;
  }
}

std::string ExpectBlockStart(char* /*scratch*/, const TTag& tag, TextInput& in,
                             const char* keyword) {
  if (keyword != nullptr) {
    if (tag.kind != TagOpen || FileTools::strcasecmp(tag.name.c_str(), keyword) != 0) {
      Fail(std::string("[") + keyword + "] expected", in);
    }
  } else if (tag.kind != TagOpen) {
    Fail(kStartOfBlockExpected, in);
  }
  return tag.name;
}

void ExpectBlockEnd(char* /*scratch*/, const TTag& tag, TextInput& in) {
  if (tag.kind != TagEnd) Fail(kEndTagExpected, in);
}

namespace {

bool IsValueOf(const TTag& tag, const char* keyword) {
  return tag.kind == TagValue && FileTools::strcasecmp(tag.name.c_str(), keyword) == 0;
}

}  // namespace

std::string ReadStringValue(char* /*scratch*/, const TTag& tag, TextInput& in,
                            const char* keyword, const char* required) {
  if (!IsValueOf(tag, keyword)) {
    Fail(std::string("[") + keyword + " = <string>] expected" +
             (tag.kind == TagEnd ? std::string() : tag.name),
         in);
  }
  if (required == nullptr) return tag.value;
  if (FileTools::strcasecmp(tag.value.c_str(), required) != 0) {
    Fail(std::string("[") + keyword + " = " + required + "] expected", in);
  }
  return std::string();
}

int ReadIntegerValue(char* scratch, const TTag& tag, TextInput& in, const char* keyword) {
  if (!IsValueOf(tag, keyword)) Fail(std::string("[") + keyword + " = <integer>] expected", in);
  return ParseInteger(scratch, in, tag.value);
}

double ReadNumberValue(char* scratch, const TTag& tag, TextInput& in, const char* keyword) {
  if (!IsValueOf(tag, keyword)) Fail(std::string("[") + keyword + " = <number>] expected", in);
  return ParseNumber(scratch, in, tag.value);
}

double ReadNumberWord(char* scratch, const TTag& tag, TextInput& in) {
  if (tag.kind != TagWord) Fail(kNumberTokenExpected, in);
  return ParseNumber(scratch, in, tag.name);
}

int ParseInteger(char* /*scratch*/, TextInput& in, std::string_view text) {
  std::int32_t value;
  if (!ScanInteger(text, &value)) Fail(kIntegerExpected, in);
  return value;
}

double ParseNumber(char* /*scratch*/, TextInput& in, std::string_view text) {
  double value;
  if (!ScanNumber(text, &value)) Fail(kNumberExpected, in);
  return value;
}

std::string CopyString(char* /*scratch*/, const char* text) { return std::string(text); }

// ---------------------------------------------------------------------------
// Formatted writing

namespace {
constexpr const char kWriterFile[] = "Working/FileHandler/ParseTools.cpp";
}  // namespace

void OpenBracket(char* /*scratch*/, TextOutput& out, bool bracket) {
  if (bracket) out.Put('[');
}

void CloseBracket(char* /*scratch*/, TextOutput& out, bool bracket, bool line_end) {
  if (!bracket) return;
  out.Put(']');
  if (line_end) out.Newline();
}

namespace {

// A TagValue item whose value text write_value puts straight into out.
template <class WriteValue>
void WriteValueItem(char* scratch, TextOutput& out, const char* name, bool bracket,
                    WriteValue write_value) {
  OpenBracket(scratch, out, bracket);
  out.Write(name);
  out.Write(bracket ? " = " : "=");
  write_value();
  if (!bracket) out.Put(' ');
  CloseBracket(scratch, out, bracket, true);
}

}  // namespace

void WriteItem(char* scratch, TagKind kind, const char* name, const char* value, TextOutput& out,
               bool bracket) {
  switch (kind) {
    case TagValue:
      WriteValueItem(scratch, out, name, bracket, [&] { out.Write(value); });
      return;
    case TagOpen:
      OpenBracket(scratch, out, bracket);
      out.Write(name);
      if (!bracket) out.Put(' ');
      CloseBracket(scratch, out, bracket, true);
      return;
    case TagWord:
      out.Write(name);
      out.Put(' ');
      return;
    case TagEnd:
      FatalAssert(bracket, "bracket", kWriterFile, __LINE__);
      if (name == nullptr) return;
      out.Write("[~");
      out.Write(name);
      out.Put(']');
      out.Newline();
      return;
    case TagFormatVersion:
      FatalAssert(bracket, "bracket", kWriterFile, __LINE__);
      out.Write(kFormatVersionStatement);
      out.Newline();
      out.Newline();
      return;
  }
  FatalAssert(false, "known tag kind", kWriterFile, __LINE__);
}

void WriteFormatVersion(char* scratch, TextOutput& out) {
  WriteItem(scratch, TagFormatVersion, nullptr, nullptr, out, true);
}

void WriteNewline(char* /*scratch*/, TextOutput& out) { out.Newline(); }

void WriteOpenTag(char* scratch, TextOutput& out, const char* name, bool bracket) {
  WriteItem(scratch, TagOpen, name, nullptr, out, bracket);
}

void WriteEndTag(char* scratch, TextOutput& out, const char* name) {
  WriteItem(scratch, TagEnd, name, nullptr, out, true);
}

void WriteStringValue(char* scratch, TextOutput& out, const char* name, const char* value,
                      bool bracket) {
  WriteItem(scratch, TagValue, name, value, out, bracket);
}

void WriteIntegerValue(char* scratch, TextOutput& out, const char* name, int value, bool bracket) {
  char text[16];
  *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
  WriteItem(scratch, TagValue, name, text, out, bracket);
}

void WriteNumberValue(char* scratch, TextOutput& out, const char* name, double value,
                      int precision, bool bracket) {
  WriteValueItem(scratch, out, name, bracket, [&] { out.WriteFixed(value, precision); });
}
