// Pieces the number readers and writers share (internal to the library,
// not installed): eight decimal digits in one 64-bit word, one digit a
// byte, the first digit in the lowest byte (as they lie in memory on
// little-endian machines), sixteen digit characters in one 128-bit word,
// and the powers of ten a double holds exactly.
#ifndef MAPTAG_WORKING_NUMBERTEXT_DIGITWORDS_H_
#define MAPTAG_WORKING_NUMBERTEXT_DIGITWORDS_H_

#include <cstdint>

// The value of eight digits held as byte values 0..9, the first and most
// significant in the lowest byte: pairs, then fours, then the whole, each
// step all lanes at once.
inline std::uint64_t EightDigitValue(std::uint64_t v) {
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * 0x000F424000000064u) +
       (((v >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
      32;
  return v & 0xFFFFFFFFu;
}

// 10^0 .. 10^22, every one exactly a double: an integer below 2^53 divided
// by one of them is the correctly rounded value of the decimal.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

namespace number_text {

using u128 = unsigned __int128;

// Sixteen '0' characters, as the bytes of a 128-bit word.
inline constexpr u128 kZeroCharacters =
    (static_cast<u128>(0x3030303030303030u) << 64) | 0x3030303030303030u;

}  // namespace number_text

#endif  // MAPTAG_WORKING_NUMBERTEXT_DIGITWORDS_H_
