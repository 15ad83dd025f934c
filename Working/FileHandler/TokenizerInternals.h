// What the tokenizer, the tag reader and the number readers of the text
// toolkit (ParseTools.h) share; internal to the file handler, not
// installed: the failure of malformed input, the character classes, the
// runs of separators and word characters in a buffer, and the completion
// of a tag whose first token has been read.
#ifndef MAPTAG_WORKING_FILEHANDLER_TOKENIZERINTERNALS_H_
#define MAPTAG_WORKING_FILEHANDLER_TOKENIZERINTERNALS_H_

#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Working/FileHandler/ParseTools.h"

namespace tokenizer {

[[noreturn]] inline void Fail(std::string message, TextInput& in) {
  ThrowReadError(std::move(message), in);
}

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

// Completes the item begun by token, the first token of a tag (see
// ReadTag). False when the item was a format-version statement that has
// been consumed.
bool FinishTag(char* scratch, const char* blockdef, TextInput& in, bool continuing,
               std::string_view token, TTag* tag);

}  // namespace tokenizer

#endif  // MAPTAG_WORKING_FILEHANDLER_TOKENIZERINTERNALS_H_
