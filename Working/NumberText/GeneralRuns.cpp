#include "Working/NumberText/GeneralRuns.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "Working/NumberText/NumberWriting.h"

// GCC 12 warns, wrongly, of the deliberately undefined vector that its own
// 512-bit intrinsics start from; the warning would fall on its header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace number_text {

namespace {

// One number the quick way, or to_chars' way where that does not cover it.
// Whole numbers below 10^15 (grid coordinates, counts) are their integer's
// digits in this form; zero is "0" or "-0".
inline char* FifteenOne(char* out, double value) {
  char* end = nullptr;
  const bool whole_range = value > -1e15 && value < 1e15;  // false for NaN
  if (whole_range && value == static_cast<double>(static_cast<long long>(value))) {
    end = out;
    if (value == 0 && std::signbit(value)) *end++ = '-';
    end = std::to_chars(end, end + 16, static_cast<long long>(value)).ptr;
  }
  if (end == nullptr) end = FormatGeneralQuickly(out, value, 15);
  if (end == nullptr) end = std::to_chars(out, out + 32, value, std::chars_format::general, 15).ptr;
  *end = ' ';
  return end + 1;
}

#if defined(__x86_64__)

// The two tables RoundEight looks up, padded to 24 entries for Lookup24.
struct PaddedTable {
  double entries[24];
};
template <std::size_t kSize>
constexpr PaddedTable Padded(const double (&table)[kSize]) {
  PaddedTable padded{};
  for (std::size_t i = 0; i < 24 && i < kSize; ++i) padded.entries[i] = table[i];
  return padded;
}
alignas(64) constexpr PaddedTable kNextPowers = Padded(kTenAtLeast);
alignas(64) constexpr PaddedTable kScales = Padded(kExactPowersOfTen);

// table[index] in each lane, for indexes 0..23, from registers (a gather
// is slow on some processors).
__attribute__((target("avx512f"))) inline __m512d Lookup24(const PaddedTable& table,
                                                           __m512i index) {
  const __m512d low = _mm512_permutex2var_pd(_mm512_load_pd(table.entries), index,
                                             _mm512_load_pd(table.entries + 8));
  const __m512d high = _mm512_permutexvar_pd(index, _mm512_load_pd(table.entries + 16));
  return _mm512_mask_blend_pd(_mm512_cmpge_epi64_mask(index, _mm512_set1_epi64(16)), low, high);
}

// Eight numbers rounded to fifteen digits at once, as RoundToSignificant
// rounds them, for the values from 2^-11 up to 10^15 (the others are left
// to it: bit l of the result is clear for them). The scale comes as in
// RoundToSignificant's quick path (the estimate of floor(log10(value)) and
// one comparison). Then y = value * 10^q, with 10^q a double (q <= 22),
// is held exactly as p + e: p the rounded product, e its error, which a
// fused multiply-add gives exactly. With q0 = floor(p) and f = p - q0
// (exact: f holds the bits of p below its point), y = q0 + f + e where
// f + e < 1 (f <= 1 - ulp(p), |e| <= ulp(p) / 2). Rounding y to an
// integer, ties to even: up when f + e > 1/2, or f + e = 1/2 and q0 odd,
// which is compared exactly as f - 1/2 against -e (f - 1/2 is exact: f is
// a multiple of ulp(p) below 1). When f + e < 0 (f = 0, e < 0), y lies
// just below q0 and rounds to it: again no step up. q0 outside
// [10^14, 10^15) (p rounded up to 10^15, or a wrong scale) leaves the
// value to RoundToSignificant.
__attribute__((target("avx512f,avx512dq,avx512bw"))) unsigned RoundEight(
    const double* values, __m512i* rounded, __m512i* power) {
  const __m512d value = _mm512_loadu_pd(values);
  const __m512i bits = _mm512_castpd_si512(value);
  const __m512i biased = _mm512_and_si512(_mm512_srli_epi64(bits, 52), _mm512_set1_epi64(0x7FF));
  // 2^-11 <= value < 2^52: the quick path's range.
  __mmask8 covered = _mm512_cmpge_epi64_mask(biased, _mm512_set1_epi64(1012)) &
                     _mm512_cmple_epi64_mask(biased, _mm512_set1_epi64(1074));
  const __m512d magnitude = _mm512_abs_pd(value);
  const __m512i binary = _mm512_sub_epi64(biased, _mm512_set1_epi64(1023));
  const __m512i estimate =
      _mm512_srai_epi64(_mm512_mullo_epi64(binary, _mm512_set1_epi64(315653)), 20);
  const __m512i index = _mm512_min_epi64(
      _mm512_max_epi64(_mm512_add_epi64(estimate, _mm512_set1_epi64(1 - kTenAtLeastFirst)),
                       _mm512_setzero_si512()),
      _mm512_set1_epi64(static_cast<long long>(std::size(kTenAtLeast)) - 1));
  const __m512d next_power = Lookup24(kNextPowers, index);
  const __mmask8 above = _mm512_cmp_pd_mask(magnitude, next_power, _CMP_GE_OQ);
  const __m512i exponent = _mm512_mask_add_epi64(estimate, above, estimate, _mm512_set1_epi64(1));
  const __m512i q = _mm512_sub_epi64(_mm512_set1_epi64(14), exponent);
  covered &= _mm512_cmpge_epi64_mask(q, _mm512_setzero_si512()) &
             _mm512_cmple_epi64_mask(q, _mm512_set1_epi64(22));
  const __m512i q_index = _mm512_min_epi64(_mm512_max_epi64(q, _mm512_setzero_si512()),
                                           _mm512_set1_epi64(22));
  const __m512d scale = Lookup24(kScales, q_index);
  const __m512d p = _mm512_mul_pd(magnitude, scale);
  const __m512d e = _mm512_fmsub_pd(magnitude, scale, p);
  const __m512d q0 = _mm512_roundscale_pd(p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  covered &= _mm512_cmp_pd_mask(q0, _mm512_set1_pd(1e14), _CMP_GE_OQ) &
             _mm512_cmp_pd_mask(q0, _mm512_set1_pd(1e15), _CMP_LT_OQ);
  const __m512d f_less_half = _mm512_sub_pd(_mm512_sub_pd(p, q0), _mm512_set1_pd(0.5));
  const __m512d minus_e = _mm512_sub_pd(_mm512_setzero_pd(), e);
  const __m512i whole = _mm512_cvttpd_epi64(q0);
  const __mmask8 odd = _mm512_test_epi64_mask(whole, _mm512_set1_epi64(1));
  const __mmask8 up = _mm512_cmp_pd_mask(f_less_half, minus_e, _CMP_GT_OQ) |
                      (_mm512_cmp_pd_mask(f_less_half, minus_e, _CMP_EQ_OQ) & odd);
  __m512i result = _mm512_mask_add_epi64(whole, up, whole, _mm512_set1_epi64(1));
  const __mmask8 carried = _mm512_cmpeq_epi64_mask(result, _mm512_set1_epi64(1000000000000000));
  *rounded = _mm512_mask_mov_epi64(result, carried, _mm512_set1_epi64(100000000000000));
  *power = _mm512_mask_add_epi64(exponent, carried, exponent, _mm512_set1_epi64(1));
  return covered;
}

// For DigitsEight: part p's 16-bit lane i takes lane 8 p + i / 4.
struct SpreadTable {
  std::int16_t lanes[4][32];
};
constexpr SpreadTable MakeSpreadTable() {
  SpreadTable table{};
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < 32; ++i) table.lanes[part][i] = static_cast<std::int16_t>(8 * part + i / 4);
  }
  return table;
}
alignas(64) constexpr SpreadTable kSpreadTable = MakeSpreadTable();
constexpr const std::int16_t (&kSpread)[4][32] = kSpreadTable.lanes;

// The SixteenDigitText of eight numbers below 10^16 (lane l's at text +
// 16 l): each split into two halves of eight digits, each half into two
// fours (by 10^4, as SixteenDigitText divides), then each four into its
// digits in 16-bit lanes, with the same scaled reciprocals.
__attribute__((target("avx512f,avx512dq,avx512bw"))) void DigitsEight(__m512i numbers,
                                                                       char* text) {
  // Halves: x / 10^8 from the double quotient, corrected by one where it
  // rounded across a whole number (x < 2^53 is a double exactly).
  const __m512d x = _mm512_cvtepu64_pd(numbers);
  __m512i high = _mm512_cvttpd_epi64(_mm512_roundscale_pd(
      _mm512_mul_pd(x, _mm512_set1_pd(1e-8)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  const __m512i hundred_million = _mm512_set1_epi64(100000000);
  __m512i low = _mm512_sub_epi64(numbers, _mm512_mullo_epi64(high, hundred_million));
  const __mmask8 under = _mm512_cmplt_epi64_mask(low, _mm512_setzero_si512());
  high = _mm512_mask_sub_epi64(high, under, high, _mm512_set1_epi64(1));
  low = _mm512_mask_add_epi64(low, under, low, hundred_million);
  const __mmask8 over = _mm512_cmpge_epi64_mask(low, hundred_million);
  high = _mm512_mask_add_epi64(high, over, high, _mm512_set1_epi64(1));
  low = _mm512_mask_sub_epi64(low, over, low, hundred_million);
  // Fours: v / 10^4 = (v * 0xD1B71759) >> 45 for v < 10^8.
  const __m512i reciprocal = _mm512_set1_epi64(0xD1B71759);
  const __m512i ten_thousand = _mm512_set1_epi64(10000);
  const __m512i high_upper = _mm512_srli_epi64(_mm512_mul_epu32(high, reciprocal), 45);
  const __m512i high_lower = _mm512_sub_epi64(high, _mm512_mul_epu32(high_upper, ten_thousand));
  const __m512i low_upper = _mm512_srli_epi64(_mm512_mul_epu32(low, reciprocal), 45);
  const __m512i low_lower = _mm512_sub_epi64(low, _mm512_mul_epu32(low_upper, ten_thousand));
  // Lane l's four fours in its four 16-bit lanes, the first lowest.
  const __m512i fours = _mm512_or_si512(
      _mm512_or_si512(high_upper, _mm512_slli_epi64(high_lower, 16)),
      _mm512_or_si512(_mm512_slli_epi64(low_upper, 32), _mm512_slli_epi64(low_lower, 48)));
  // Each four times 4 in four 16-bit lanes (one for each digit); two
  // numbers to a register.
  const __m512i times_four = _mm512_slli_epi16(fours, 2);
  // The 16-bit factors of SixteenDigitText, lowest lane first, in every
  // group of four lanes.
  const __m512i first_prefix = _mm512_set1_epi64(static_cast<long long>(
      8389u | 5243ull << 16 | 13108ull << 32 | 0x8000ull << 48));
  const __m512i second_prefix = _mm512_set1_epi64(static_cast<long long>(
      (1u << 7) | (1ull << 11) << 16 | (1ull << 13) << 32 | 0x8000ull << 48));
  const __m512i ten = _mm512_set1_epi16(10);
  for (int part = 0; part < 4; ++part) {
    // 16-bit lane i of this part takes four number i / 4 of the part's
    // eight fours (16-bit lanes 8 part .. 8 part + 7 of fours).
    const __m512i pick = _mm512_loadu_si512(kSpread[part]);
    const __m512i spread = _mm512_permutexvar_epi16(pick, times_four);
    const __m512i prefixes =
        _mm512_mulhi_epu16(_mm512_mulhi_epu16(spread, first_prefix), second_prefix);
    const __m512i digits =
        _mm512_sub_epi16(prefixes, _mm512_slli_epi64(_mm512_mullo_epi16(prefixes, ten), 16));
    const __m256i bytes = _mm256_add_epi8(_mm512_cvtepi16_epi8(digits), _mm256_set1_epi8('0'));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 32 * part), bytes);
  }
}

__attribute__((target("avx512f,avx512dq,avx512bw"))) char* FifteenRunVector(char* out,
                                                                             const double* values,
                                                                             int count) {
  int i = 0;
  alignas(64) char text[128];
  alignas(64) std::int64_t power[8];
  for (; i + 8 <= count; i += 8) {
    __m512i rounded, exponent;
    const unsigned covered = RoundEight(values + i, &rounded, &exponent);
    DigitsEight(rounded, text);
    _mm512_store_si512(power, exponent);
    for (int l = 0; l < 8; ++l) {
      if ((covered >> l & 1) == 0) {
        out = FifteenOne(out, values[i + l]);
        continue;
      }
      std::uint64_t bits;
      std::memcpy(&bits, values + i + l, sizeof bits);
      u128 digits;
      std::memcpy(&digits, text + 16 * l, sizeof digits);
      out = WriteRoundedGeneral<15>(out, digits, static_cast<int>(power[l]), bits >> 63, 15);
      *out++ = ' ';
    }
  }
  for (; i < count; ++i) out = FifteenOne(out, values[i]);
  return out;
}

bool HasVectorUnit() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw");
}

#endif

}  // namespace

bool FifteenRunVectorised() {
#if defined(__x86_64__)
  static const bool vectorised = HasVectorUnit();
  return vectorised;
#else
  return false;
#endif
}

char* FormatFifteenRun(char* out, const double* values, int count) {
#if defined(__x86_64__)
  if (FifteenRunVectorised()) return FifteenRunVector(out, values, count);
#endif
  for (int i = 0; i < count; ++i) out = FifteenOne(out, values[i]);
  return out;
}

}  // namespace number_text

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
