// Eight decimal digits in one 64-bit word, one digit a byte, the first
// digit in the lowest byte (as they lie in memory on little-endian
// machines): shared by the number readers of the file handler.
#ifndef MAPTAG_WORKING_FILEHANDLER_DIGITWORDS_H_
#define MAPTAG_WORKING_FILEHANDLER_DIGITWORDS_H_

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

#endif  // MAPTAG_WORKING_FILEHANDLER_DIGITWORDS_H_
