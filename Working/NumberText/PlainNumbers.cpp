#include "Working/NumberText/PlainNumbers.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Working/NumberText/DigitWords.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MAPTAG_PLAIN_NUMBERS_AVX512 1
#endif

namespace {

std::atomic<bool> off{false};

#ifdef MAPTAG_PLAIN_NUMBERS_AVX512

constexpr std::size_t kBlock = 64;
constexpr std::size_t kRoom = kBlock + 32;  // a sixteen-byte load past any word of a block

// Byte shuffles that take the digits of a word of `length` bytes (1..16)
// with its point at byte `point` (length when it has none) and set them
// right-aligned in sixteen bytes, the point left out and zeros before the
// first digit (index 0x80 gives a zero byte).
struct alignas(16) Shuffle {
  unsigned char lane[16];
};
struct ShuffleTable {
  Shuffle of[17][17];
};
constexpr ShuffleTable kShuffles = [] {
  ShuffleTable table{};
  for (int length = 1; length <= 16; ++length) {
    for (int point = 0; point <= length; ++point) {
      const int digits = length - (point < length ? 1 : 0);
      for (int j = 0; j < 16; ++j) {
        const int i = j - (16 - digits);  // the digit this lane takes
        table.of[length][point].lane[j] =
            i < 0 ? 0x80 : static_cast<unsigned char>(i < point ? i : i + 1);
      }
    }
  }
  return table;
}();

// The byte classes of the 64 bytes at p: false when the block holds any
// byte but digits, points, minus signs, blanks and line ends.
struct NumericBlock {
  std::uint64_t digit;
  std::uint64_t point;
  std::uint64_t minus;
  std::uint64_t blank;
};

#define MAPTAG_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2,popcnt")))

MAPTAG_AVX512_TARGET inline bool ClassifyAvx512(const char* p, NumericBlock* block) {
  const __m512i bytes = _mm512_loadu_si512(p);
  block->digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')),
                                        _mm512_set1_epi8(9));
  block->point = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('.'));
  block->minus = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-'));
  block->blank = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' ')) |
                 _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
  return (block->digit | block->point | block->minus | block->blank) == ~std::uint64_t{0};
}

MAPTAG_AVX512_TARGET TPlainNumberRun ReadAvx512(const char* p, const char* last, double* values,
                                                int count) {
  const char* const start = p;
  int done = 0;
  const __m128i zero_characters = _mm_set1_epi8('0');
  const __m128i tens = _mm_set1_epi16(0x010A);        // 10, 1
  const __m128i hundreds = _mm_set1_epi32(0x00010064);  // 100, 1
  const __m128i ten_thousands = _mm_set1_epi32(0x00012710);  // 10000, 1
  bool stop = false;
  while (!stop && done < count && static_cast<std::size_t>(last - p) >= kRoom) {
    NumericBlock block;
    if (!ClassifyAvx512(p, &block)) break;
    const std::uint64_t word = block.digit | block.point | block.minus;
    std::uint64_t starts = word & ~(word << 1);
    std::uint64_t ends = ~word & (word << 1);
    std::size_t at = kBlock;  // past the block, when only blanks remain
    while (done < count) {
      if (starts == 0) break;
      const std::size_t from_word = _tzcnt_u64(starts);
      if (ends == 0) {  // the word runs on past the block: the next block starts with it
        at = from_word;
        stop = from_word == 0;  // as long as the block
        break;
      }
      const std::size_t end = _tzcnt_u64(ends);
      const std::size_t negative = (block.minus >> from_word) & 1;
      const std::size_t from = from_word + negative;
      const std::uint64_t span = _bzhi_u64(~std::uint64_t{0} << from, static_cast<unsigned>(end));
      const std::uint64_t points = block.point & span;
      const int length = static_cast<int>(end - from);
      // The point's byte in the word, or length when there is none.
      const int point = static_cast<int>(_tzcnt_u64(points | (std::uint64_t{1} << end)) - from);
      // "0." and up to sixteen decimals: the digits after the point.
      const bool zero_point = length > 16 && point == 1 && p[from] == '0' && length <= 18;
      const int skipped = zero_point ? 2 : 0;
      const int digits_length = length - skipped;
      const int digits_point = zero_point ? digits_length : point;
      const bool plain = (block.minus & span) == 0 && (points & (points - 1)) == 0 &&
                         length > (points != 0 ? 1 : 0) && digits_length <= 16;
      if (!plain) {
        at = from_word;
        stop = true;
        break;
      }
      double magnitude;
      if (points == 0 && length <= 8) {
        // A short integer, such as a map coordinate: one word of digits
        // moved to the top, no vector work and no division on the way to
        // its value.
        std::uint64_t text;
        std::memcpy(&text, p + from, sizeof text);
        // Bytes past the word may borrow from the bytes above them, which
        // the shift drops.
        magnitude = static_cast<double>(
            EightDigitValue((text - 0x3030303030303030u) << (8 * (8 - length))));
      } else {
        const __m128i text =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + skipped));
        const __m128i shuffle = _mm_load_si128(
            reinterpret_cast<const __m128i*>(&kShuffles.of[digits_length][digits_point]));
        const __m128i aligned = _mm_shuffle_epi8(_mm_sub_epi8(text, zero_characters), shuffle);
        const __m128i fours =
            _mm_madd_epi16(_mm_maddubs_epi16(aligned, tens), hundreds);  // four digits a lane
        const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), ten_thousands);
        const std::uint64_t halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
        const std::uint64_t integer = (halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32);
        if (integer > (std::uint64_t{1} << 53)) {
          at = from_word;
          stop = true;
          break;
        }
        const int decimals = point < length ? length - 1 - point : 0;
        magnitude = static_cast<double>(integer) / kExactPowersOfTen[decimals];
      }
      std::uint64_t bits;
      std::memcpy(&bits, &magnitude, sizeof bits);
      bits |= static_cast<std::uint64_t>(negative) << 63;  // the sign, without a branch
      std::memcpy(values + done, &bits, sizeof bits);
      ++done;
      at = end + ((block.blank >> end) & 1);
      starts = _blsr_u64(starts);
      ends = _blsr_u64(ends);
    }
    p += at;
  }
  return {done, static_cast<std::size_t>(p - start)};
}

MAPTAG_AVX512_TARGET TPlainNumberRun CheckAvx512(const char* p, const char* last, int count) {
  const char* const start = p;
  int done = 0;
  while (done < count && static_cast<std::size_t>(last - p) >= kRoom) {
    NumericBlock block;
    if (!ClassifyAvx512(p, &block)) break;
    const std::uint64_t word = block.digit | block.point | block.minus;
    const std::uint64_t starts = word & ~(word << 1);
    const std::uint64_t ends = ~word & (word << 1);
    // A word is a number when it begins with a digit, or with "-" or "."
    // and a digit, or with "-." and a digit (there is no "x" here, so no
    // hexadecimal). A byte past the word is a blank, never a digit.
    const std::uint64_t number = block.digit | ((block.minus | block.point) & (block.digit >> 1)) |
                                 (block.minus & (block.point >> 1) & (block.digit >> 2));
    const int complete = static_cast<int>(_mm_popcnt_u64(ends));
    int take = complete < count - done ? complete : count - done;
    const std::uint64_t refused = starts & ~number;
    bool stop = false;
    std::size_t at = kBlock;
    if (refused != 0) {
      const std::size_t first_refused = _tzcnt_u64(refused);
      const int before = static_cast<int>(
          _mm_popcnt_u64(_bzhi_u64(starts, static_cast<unsigned>(first_refused))));
      if (before < take) {
        take = before;
        stop = true;
        at = first_refused;
      }
    }
    if (!stop) {
      if (take > 0 && take == count - done) {
        // Past the last word taken and the one separator after it.
        const std::size_t end = _tzcnt_u64(_pdep_u64(std::uint64_t{1} << (take - 1), ends));
        at = end + ((block.blank >> end) & 1);
      } else if (_mm_popcnt_u64(starts) > complete) {  // a word runs on past the block
        at = 63 - static_cast<std::size_t>(__builtin_clzll(starts));  // the last start
        stop = at == 0;  // as long as the block
      }
    }
    done += take;
    p += at;
    if (stop) break;
  }
  return {done, static_cast<std::size_t>(p - start)};
}

bool ProcessorRunsAvx512() {
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }();
  return runs;
}

#endif  // MAPTAG_PLAIN_NUMBERS_AVX512

}  // namespace

TPlainNumberReader ActivePlainNumberReader() {
#ifdef MAPTAG_PLAIN_NUMBERS_AVX512
  if (!off.load(std::memory_order_relaxed) && ProcessorRunsAvx512()) return ReadAvx512;
#endif
  return nullptr;
}

TPlainNumberChecker ActivePlainNumberChecker() {
#ifdef MAPTAG_PLAIN_NUMBERS_AVX512
  if (!off.load(std::memory_order_relaxed) && ProcessorRunsAvx512()) return CheckAvx512;
#endif
  return nullptr;
}

TPlainNumbersOffForTesting::TPlainNumbersOffForTesting() : previous_(off.exchange(true)) {}

TPlainNumbersOffForTesting::~TPlainNumbersOffForTesting() { off.store(previous_); }
