/*
 * Builds the one-line texts shown for file failures. Each starts with the file name, then gives a
 * line number, a byte position or the system's reason, then the message. The line number comes
 * from counting newlines in the file up to the failure offset. FileErrorMessage picks the form
 * from the fields a FileTools::Error carries.
 */
#include "Working/FileHandler/FileMessages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/Filer.h"

namespace {

constexpr char kSplitLabel[] =
    "bytes outside printable ASCII split this label; Mapimport keeps such labels whole";
constexpr char kCannotOpen[] = "cannot be opened";
constexpr char kBadHeader[] =
    "malformed DataSet header: an attribute unknown, out of order or not closed";
constexpr char kNoTable[] = "declares no columns and no labels";
constexpr char kSecondTable[] =
    "holds a second table (GeneratedOutputs or Error) where one is expected";

}  // namespace

long long LineOfOffset(const std::string& file, std::int64_t offset) {
  // Returns 0 for a negative offset, for a file that is not a regular file and for one that cannot
  // be opened. Callers then show a byte position instead.
  if (offset < 0) return 0;
  struct stat info;
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return 0;
  constexpr std::size_t kBlock = 64 * 1024;
  const std::unique_ptr<char[]> block(new char[kBlock]);
  long long line = 1;
  std::int64_t left = offset;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock));
    const std::size_t got = std::fread(block.get(), 1, want, in);
    line += std::count(block.get(), block.get() + got, '\n');
    if (got < want) break;
    left -= static_cast<std::int64_t>(got);
  }
  std::fclose(in);
  return line;
}

std::string FileLineMessage(std::string_view file, std::int64_t offset, std::string_view message) {
  std::string text(file);
  if (offset >= 0) {
    const long long line = LineOfOffset(text, offset);
    // offset is counted from zero, so offset 0 shows as "byte 1".
    text += line > 0 ? ": line " + std::to_string(line) : ": byte " + std::to_string(offset + 1);
  }
  text += ": ";
  text += message;
  return text;
}

std::string FileReasonMessage(std::string_view file, int system_error) {
  std::string text(file);
  text += ": ";
  // Without a system reason, the generic kCannotOpen text is used.
  text += system_error != 0 ? std::strerror(system_error) : kCannotOpen;
  return text;
}

std::string FileErrorMessage(const FileTools::Error& error) {
  // With no file name, the bare message is returned. A system error then takes precedence over a
  // position.
  if (error.file.empty()) return error.message;
  if (error.system_error != 0) return FileReasonMessage(error.file, error.system_error);
  return FileLineMessage(error.file, error.offset, error.message);
}

std::string DataSetOpenMessage(const DataSetRowReader& reader, std::string_view file, int code) {
  if (code == OPEN_FAILED) return FileReasonMessage(file, reader.OpenError());
  return FileLineMessage(file, reader.Offset(), kBadHeader);
}

std::string DataSetTablesMessage(std::string_view file, const DataSetShape& shape) {
  // An empty result means the shape is accepted: only the first table. Any second table gives
  // kSecondTable, and neither table gives kNoTable.
  if (shape.first && !shape.second) return "";
  std::string text(file);
  text += ": ";
  text += shape.second ? kSecondTable : kNoTable;
  return text;
}

std::string SplitLabelWarning(std::string_view file, std::int64_t offset) {
  return FileLineMessage(file, offset, kSplitLabel);
}
