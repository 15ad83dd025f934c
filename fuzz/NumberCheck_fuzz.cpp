// libFuzzer target: The number check against the parser (see NumberCheckEntry).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  maptag_fuzz::RunOrAbort(maptag_fuzz::NumberCheckEntry, data, size);
  return 0;
}
