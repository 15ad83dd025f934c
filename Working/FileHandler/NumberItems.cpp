// The bulk number readers (ParseTools.h): the numbers of data rows, read
// and checked where they lie in the input's buffer, 64 bytes at a time,
// with the general path of the tag reader behind them.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Working/FileHandler/ParseTools.h"
#include "Working/FileHandler/TokenizerInternals.h"
#include "Working/NumberText/NumberText.h"
#include "Working/NumberText/PlainDecimals.h"
#include "Working/NumberText/PlainNumbers.h"

using number_text::IsDigit;
using number_text::Lower;
using number_text::ParsePlainDecimal;
using number_text::PlainWordValue;
using tokenizer::CharClass;
using tokenizer::ClassOf;
using tokenizer::FinishTag;
using tokenizer::IsSpecialChar;
using tokenizer::kSeparator;
using tokenizer::kSpecials;
using tokenizer::kWord;
using tokenizer::SkipSeparatorRun;
using tokenizer::WordRunEnd;

namespace {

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
