// What the two halves of the network file reader share (NetworkFile.cpp
// reads the network's own blocks, NetworkConnections.cpp its connection
// blocks); internal to the file handler, not installed.
#ifndef MAPTAG_WORKING_FILEHANDLER_NETWORKFILEINTERNALS_H_
#define MAPTAG_WORKING_FILEHANDLER_NETWORKFILEINTERNALS_H_

#include <string>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/ParseTools.h"

namespace network_file {

constexpr char kTooComplicated[] = "Too complicated statement";

// What the structures a file asks for cost, for the allowance. Each heap
// block is charged a typical allocator overhead on top of its size.
constexpr double kBlockOverhead = 16.0;

[[noreturn]] inline void Fail(const char* message, TextInput& in) { ThrowReadError(message, in); }

inline bool Is(const std::string& text, const char* keyword) {
  return FileTools::strcasecmp(text.c_str(), keyword) == 0;
}
inline bool IsValue(const TTag& tag, const char* keyword) {
  return tag.kind == TagValue && Is(tag.name, keyword);
}
inline bool IsOpen(const TTag& tag, const char* keyword) {
  return tag.kind == TagOpen && Is(tag.name, keyword);
}

}  // namespace network_file

#endif  // MAPTAG_WORKING_FILEHANDLER_NETWORKFILEINTERNALS_H_
