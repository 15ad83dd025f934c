// Runs of numbers in the "%.15g" form of the DataSet files, each followed
// by a blank (internal to the library, not installed). The text is
// FormatGeneralQuickly's (the C library's, byte for byte); where the
// processor has the 512-bit vector unit, eight numbers at a time are
// rounded to their digits and the digits made text together.
#ifndef MAPTAG_WORKING_NUMBERTEXT_GENERALRUNS_H_
#define MAPTAG_WORKING_NUMBERTEXT_GENERALRUNS_H_

#include <cstddef>

namespace number_text {

// The most bytes FormatFifteenRun writes for one number.
inline constexpr std::size_t kFifteenRunRoom = 41;

// Writes values[0..count) at out, each as "%.15g" and a blank, and
// returns the end. out must have room for count * kFifteenRunRoom bytes.
char* FormatFifteenRun(char* out, const double* values, int count);

// Whether FormatFifteenRun uses the vector unit on this processor.
bool FifteenRunVectorised();

}  // namespace number_text

#endif  // MAPTAG_WORKING_NUMBERTEXT_GENERALRUNS_H_
