// One-line messages that say where a file went wrong:
//
//   Mapcoords: items.dat: line 7: number-expected
//   Mapcoords: items.dat: No such file or directory
//
// Readers remember only the byte offset of a failure (FileTools::Error's
// offset, DataSetRowReader's offsets), which costs them nothing; the line
// is worked out here, when a message is written, by counting the line ends
// in the file up to that offset. The texts below leave out the tool's name:
// the tool puts "Tool: " in front.
#ifndef MAPTAG_WORKING_FILEHANDLER_FILEMESSAGES_H_
#define MAPTAG_WORKING_FILEHANDLER_FILEMESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

class DataSetRowReader;
struct DataSetShape;
namespace FileTools {
class Error;
}

// The line (counting from 1) that holds byte offset of the file: 1 + the
// line feeds before it. 0 when it cannot be told: the file cannot be
// opened, is not a regular file (a pipe or a device cannot be read again),
// or offset is negative.
long long LineOfOffset(const std::string& file, std::int64_t offset);

// "FILE: line L: message", L being LineOfOffset; "FILE: byte B: message"
// (B counting from 1) when the line cannot be told; "FILE: message" when
// offset is negative.
std::string FileLineMessage(std::string_view file, std::int64_t offset, std::string_view message);

// "FILE: " and the system's reason for the errno value, e.g. "No such file
// or directory"; "FILE: cannot be opened" for 0.
std::string FileReasonMessage(std::string_view file, int system_error);

// The message for a FileTools::Error that names its file: FileReasonMessage
// when it carries the system's reason, FileLineMessage otherwise. An error
// that names no file gives its bare message.
std::string FileErrorMessage(const FileTools::Error& error);

// Why DataSetRowReader::Open failed on file with code: FileReasonMessage
// for OPEN_FAILED, the line of a malformed header for BAD_FORMAT.
std::string DataSetOpenMessage(const DataSetRowReader& reader, std::string_view file, int code);

// For a reader that needs the file to hold one table: "" when shape has a
// first table and no second, otherwise "FILE: " and what it holds instead.
std::string DataSetTablesMessage(std::string_view file, const DataSetShape& shape);

// The warning for a label list whose byte at offset lies outside printable
// ASCII and so splits the label there:
//   "FILE: line L: bytes outside printable ASCII split this label;
//    Mapimport keeps such labels whole"   (one line)
std::string SplitLabelWarning(std::string_view file, std::int64_t offset);

#endif  // MAPTAG_WORKING_FILEHANDLER_FILEMESSAGES_H_
