/*
 * Opens the files a job reads, mapping "-" to /dev/stdin, and turns a failed open into the
 * system's reason; LineAtOffset places a byte offset by reading the file again and counting line
 * feeds.
 */
#include "Working/DataImport/InputFiles.h"

#include <cerrno>
#include <cstring>

#include "Working/FileHandler/ParseTools.h"

bool OpenInputFile(TextInput& in, const std::string& path, std::string* reason) {
  errno = 0;
  if (in.Open(path == "-" ? "/dev/stdin" : path.c_str())) return true;
  *reason = std::strerror(errno != 0 ? errno : EIO);
  return false;
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

long long LineAtOffset(const std::string& path, std::uint64_t offset) {
  TextInput in;
  // Standard input cannot be read a second time, so it gives 0.
  if (path == "-" || !in.Open(path.c_str())) return 0;
  long long line = 1;
  while (in.Position() < offset) {
    if (in.Get() == TextInput::kEof) break;
    in.Unget();
    std::string_view block = in.Buffered();
    if (block.size() > offset - in.Position()) block = block.substr(0, offset - in.Position());
    for (const char c : block) line += c == '\n';
    in.Skip(block.size());
  }
  return line;
}
