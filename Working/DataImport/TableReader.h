// Delimited text tables, as spreadsheets and statistics programs write them.
//
// A table is a sequence of rows, one a line, each a sequence of fields:
//   - comma-, semicolon- or tab-separated (RFC 4180): a field may be quoted
//     with '"', and then holds delimiters, line breaks and doubled quotes
//     ("" for one "); a quote inside an unquoted field is an ordinary byte;
//     after a closing quote only a delimiter or the end of the row may
//     follow;
//   - whitespace-separated: fields are runs of bytes other than blanks and
//     tabs; blanks at the start and end of a line are no fields; a field
//     may be quoted as above.
// Rows end with LF, CRLF or a lone CR; the last row needs no line end.
// Empty lines are skipped. A UTF-8 byte-order mark at the start is skipped.
//
// Rows are read one at a time into memory owned by the reader, so memory
// does not grow with the number of rows; a row may hold at most
// kMaxTableRowBytes bytes and kMaxTableColumns fields.
#ifndef MAPTAG_WORKING_DATAIMPORT_TABLEREADER_H_
#define MAPTAG_WORKING_DATAIMPORT_TABLEREADER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TextInput;

inline constexpr std::size_t kMaxTableRowBytes = 1 << 20;
inline constexpr int kMaxTableColumns = 1 << 16;

// The delimiter that stands for whitespace-separated columns.
inline constexpr char kWhitespaceDelimiter = ' ';

// Malformed table text: the reason, the line (from 1) where the faulty
// field begins and its column (from 1).
struct TTableError {
  std::string reason;
  long long line = 0;
  int column = 0;
};

class TableReader {
 public:
  // Reads rows from in, which must outlive the reader. delimiter is ',',
  // ';', '\t' or kWhitespaceDelimiter. A byte-order mark at the current
  // position of in is skipped.
  TableReader(TextInput& in, char delimiter);
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // Reads the next row: false at the end of the input. Throws TTableError
  // for an unclosed quote, text after a closing quote, or a row beyond the
  // limits above.
  bool ReadRow();

  // The fields of the row read last, quotes removed. Views are valid until
  // the next ReadRow.
  int Fields() const { return static_cast<int>(ends_.size()); }
  std::string_view Field(int i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1] + gap_;
    return std::string_view(base_ + begin, ends_[i] - begin);
  }
  // The line on which field i (or the row) begins.
  long long FieldLine(int i) const { return lines_.empty() ? row_line_ : lines_[i]; }
  long long RowLine() const { return row_line_; }

 private:
  bool ReadSimpleRow();
  void ReadFields();
  void ReadPlain();
  void ReadQuoted(int column);
  void EndField();
  void NewLineAfterCr();

  TextInput& in_;
  char delimiter_;
  bool whitespace_;
  bool stop_plain_[256];   // bytes that end an unquoted field
  // The fields of the row: from base_, each ending at its ends_, the next
  // beginning gap_ bytes later. A row on one line without quotes is read
  // where it lies in the input's buffer (gap_ 1: the delimiter); any other
  // row is gathered in text_ (gap_ 0).
  const char* base_ = nullptr;
  std::uint32_t gap_ = 0;
  std::string text_;
  std::vector<std::uint32_t> ends_;
  std::vector<long long> lines_;  // of each field; empty when all are on the row's line
  long long line_ = 1;
  long long row_line_ = 0;
};

// The delimiter of a table, judged from a sample of its first bytes
// (complete: the sample is the whole table; otherwise its last row may be
// cut off and is not judged). Of ',', '\t' and ';', the one that splits
// the sampled rows into the same number of fields, at least two, and into
// the most; failing that whitespace when it does so; failing that ','.
char DetectDelimiter(std::string_view sample, bool complete);

// True when text (with blanks and tabs around it removed) is a number:
// all of it as std::from_chars reads it, with an optional leading "+".
// *value receives it; beyond the range of a double it is infinite, or zero
// (or subnormal) for a value too small.
bool ParseTableNumber(std::string_view text, double* value);

// True for the texts that stand for a missing value: empty (or only
// blanks), "NA", "?", and the texts that read as NaN ("NaN", "nan").
bool IsMissingText(std::string_view text);

// Whether a table's first row is a header, judged from its first two rows
// (second null when the table has one row): a header when some field of
// the first row is neither a number nor a missing value while the field
// below it is a number; with one row, when no field of it is a number.
bool LooksLikeHeader(const std::vector<std::string>& first, const std::vector<std::string>* second);

#endif  // MAPTAG_WORKING_DATAIMPORT_TABLEREADER_H_
