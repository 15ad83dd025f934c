// Runs of plain decimals in data text, converted or checked 64 bytes at a
// time with the processor's widest byte instructions.
//
// Internal to the library (not installed): the file handler's
// ReadNumberItems and SkipNumberItems hand their buffered text to the
// active reader first and go on with their own path where it stops. A
// reader takes only what that path would take the same way (the same
// values, bit for bit, and the same position after each number), so it
// changes speed only. Tests may switch the readers off with
// TPlainNumbersOffForTesting, to check both paths on one machine.
#ifndef MAPTAG_WORKING_NUMBERTEXT_PLAINNUMBERS_H_
#define MAPTAG_WORKING_NUMBERTEXT_PLAINNUMBERS_H_

#include <cstddef>

// What a reader took: numbers, and bytes of text from the start.
struct TPlainNumberRun {
  int numbers = 0;
  std::size_t bytes = 0;
};

// Both readers start at p, at the beginning of a token or right after a
// separator, and stop after count numbers or before the first block of 64
// bytes that holds anything but digits, ".", "-", blanks and line ends,
// that ends less than 32 bytes before last, or whose next word is not
// wholly inside it or is not what the reader takes. After each number they
// stand past it and past the one separator that follows it, as
// ReadNumberItem does; blanks up to the next number are passed only while
// more numbers are wanted.
//
// The converting reader takes plain decimals ("-" optional, digits with at
// most one point, at least one digit) of at most sixteen digits, or of
// "0." and up to sixteen more, whose digits make an integer of at most
// 2^53, and stores their values in values[0..).
using TPlainNumberReader = TPlainNumberRun (*)(const char* p, const char* last, double* values,
                                               int count);
// The checking reader takes the words the number rule accepts: those that
// begin with a digit, or with "-", "." or "-." followed by a digit.
using TPlainNumberChecker = TPlainNumberRun (*)(const char* p, const char* last, int count);

// The readers for this processor, or null where it has none (and while a
// TPlainNumbersOffForTesting lives).
TPlainNumberReader ActivePlainNumberReader();
TPlainNumberChecker ActivePlainNumberChecker();

// For tests only: while an object lives, the readers above are null. Not
// to be created while files are read.
class TPlainNumbersOffForTesting {
 public:
  TPlainNumbersOffForTesting();
  ~TPlainNumbersOffForTesting();
  TPlainNumbersOffForTesting(const TPlainNumbersOffForTesting&) = delete;
  TPlainNumbersOffForTesting& operator=(const TPlainNumbersOffForTesting&) = delete;

 private:
  bool previous_;
};

#endif  // MAPTAG_WORKING_NUMBERTEXT_PLAINNUMBERS_H_
