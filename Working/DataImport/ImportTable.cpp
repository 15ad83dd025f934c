/*
 * Turns a delimited text table into a DataSet file and, if asked, a file with the scaling it used.
 * ImportTable runs an Importer once. It opens the table or standard input, detects the delimiter
 * when none is given, and reads the first row (and, for detection, the second) to decide on a
 * header and name the columns. Each column is then given an input, label or ignored role. The
 * first pass checks every row, handles missing values and spools each kept row in binary form to
 * an unlinked temporary file while gathering per-column statistics. Scaling parameters and mean
 * fills are then fixed, and the second pass reads the spool back in blocks, scales and formats
 * them through BlockPipeline, and commits the DataSet file before writing the scaling file.
 */
#include "Working/DataImport/ImportTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Working/DataImport/BlockPipeline.h"
#include "Working/DataImport/TableReader.h"
#include "Working/DataObject/LabelText.h"
#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"

namespace {

// Longest field text quoted in a message.
constexpr std::size_t kQuotedText = 40;

// A failure of the job, carrying its whole message.
struct TImportFailure {
  std::string message;
};

// Rows in binary form in an unnamed temporary file, written in one pass
// and read back in the next, through buffers of a fixed size.
class RowSpool {
 public:
  // The 1 MiB buffer serves writing first and reading after Rewind; the two uses never overlap.
  RowSpool() : buffer_(kBufferSize) {
    std::error_code error;
    // When the system's temporary directory cannot be found, /tmp is used.
    std::string dir = std::filesystem::temp_directory_path(error).string();
    if (error) dir = "/tmp";
    std::string path = dir + "/mapimport-XXXXXX";
    // mkstemp fills in the X's in path and creates the file; on failure, Fail reports errno.
    fd_ = mkstemp(path.data());
    if (fd_ < 0) Fail();
    // The file is unlinked at once, so it has no name and its space is freed when the destructor
    // closes fd_.
    unlink(path.c_str());
  }
  ~RowSpool() {
    if (fd_ >= 0) close(fd_);
  }
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  // Copies into the buffer and writes the buffer to the file each time it fills, so a put larger
  // than the buffer takes several rounds.
  void Put(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      if (used_ == buffer_.size()) Flush();
      const std::size_t n = std::min(size, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
  }
  // Ends the writing; reading starts at the first byte.
  void Rewind() {
    // Flushing the last partial buffer first puts every byte in the file before reading starts.
    Flush();
    if (lseek(fd_, 0, SEEK_SET) != 0) Fail();
    // With used_ and filled_ both 0, the first Take refills from offset 0.
    used_ = filled_ = 0;
  }
  // Take must follow Rewind and ask for bytes in the same sizes and order in which they were put;
  // asking for more than was spooled fails.
  void Take(void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
      if (used_ == filled_) Refill();
      const std::size_t n = std::min(size, filled_ - used_);
      std::memcpy(bytes, buffer_.data() + used_, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;

  [[noreturn]] static void Fail() {
    // EIO is reported when errno holds no error.
    throw TImportFailure{std::string("temporary file: ") + std::strerror(errno != 0 ? errno : EIO)};
  }
  void Flush() {
    std::size_t done = 0;
    // write can store fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is retried, and a write of zero bytes counts as a failure.
    while (done < used_) {
      const ssize_t n = write(fd_, buffer_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail();
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }
  void Refill() {
    ssize_t n;
    // The read is retried on EINTR. Reaching the end of the file means more was asked for than was
    // spooled, and that is reported as EIO.
    do n = read(fd_, buffer_.data(), buffer_.size()); while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      Fail();
    }
    used_ = 0;
    filled_ = static_cast<std::size_t>(n);
  }

  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::size_t filled_ = 0;
};

// Rows from the spool on their way to the DataSet file: their lines, input
// values and encoded labels; then their text, or the first row whose
// scaled value is not finite.
struct ImportBlock {
  int rows = 0;
  // The source line of each row, used in the message when its scaled value is not finite.
  std::vector<long long> lines;
  // Rows times inputs values as spooled, with NaN where a missing value is to be filled.
  std::vector<double> values;
  std::string labels;
  std::vector<std::size_t> label_ends;  // one a label column and row
  TextOutput text;                      // a string output
  std::vector<double> inputs;           // a row's scaled values
  // A label list rebuilt for each row from that row's non-empty label columns.
  TLabelList list;
  // The work buffer passed to AppendRowText; each block has its own, so threads never share one.
  char scratch[kScratchSize];
  // The index of the row that stopped formatting, or -1 when every row formatted; failed_input
  // then gives that row's failing input.
  int failed_row = -1;
  int failed_input = 0;
};

// Every column starts as an input; --label and --ignore move columns into the other roles.
enum class TRole { kInput, kLabel, kIgnored };

struct TColumns {
  std::vector<std::string> names;  // every column's name
  std::vector<TRole> roles;
  std::vector<int> inputs;  // table columns of the inputs, in order
  std::vector<int> labels;  // table columns of the labels, in order
};

// A row kept as strings (the first row, read before the columns' roles
// were known), read as a TableReader's row is.
class KeptRow {
 public:
  KeptRow() = default;
  // Copies the text and line of every field, so the row stays readable after the reader moves on
  // to the next row.
  explicit KeptRow(const TableReader& reader) : line_(reader.RowLine()) {
    for (int i = 0; i < reader.Fields(); ++i) {
      fields_.emplace_back(reader.Field(i));
      lines_.push_back(reader.FieldLine(i));
    }
  }
  int Fields() const { return static_cast<int>(fields_.size()); }
  std::string_view Field(int i) const { return fields_[i]; }
  long long FieldLine(int i) const { return lines_[i]; }
  long long RowLine() const { return line_; }
  const std::vector<std::string>& Texts() const { return fields_; }

 private:
  std::vector<std::string> fields_;
  std::vector<long long> lines_;
  long long line_ = 0;
};

std::size_t EncodedLabelSize(std::string_view text) {
  std::size_t size = 0;
  // A plain byte stays one byte and any other becomes a three-byte escape, so three plain bytes
  // and one other take 6.
  for (const char c : text) size += IsPlainLabelByte(static_cast<unsigned char>(c)) ? 1 : 3;
  return size;
}

// A column's name in a message: control bytes shown as "?", so that the
// message stays one line.
std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // The bytes below space, and DEL, are the control bytes that get replaced.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

// "a text" quoted for a message: cut after kQuotedText bytes, control
// bytes shown as "?", so that the message stays one line.
std::string QuotedText(std::string_view text) {
  // A 50-byte text shows its first 40 bytes and then ..."; a text of 40 bytes or fewer is shown
  // whole.
  return "\"" + ShownName(text.substr(0, kQuotedText)) +
         (text.size() > kQuotedText ? "...\"" : "\"");
}

class Importer {
 public:
  explicit Importer(const TImportSettings& settings)
      : settings_(settings), file_(settings.table == "-" ? "standard input" : settings.table) {}

  TImportResult Run();

 private:
  // column counts from 0 here and is shown counting from 1. The column's name is added only once
  // names exist, since failures before that point have none.
  [[noreturn]] void FailAt(long long line, int column, const std::string& reason) const {
    std::string where = file_ + ": line " + std::to_string(line) + ", column " +
                        std::to_string(column + 1);
    if (column < static_cast<int>(columns_.names.size())) {
      where += " (" + ShownName(columns_.names[column]) + ")";
    }
    throw TImportFailure{where + ": " + reason};
  }
  [[noreturn]] void FailColumn(int column, const std::string& reason) const {
    throw TImportFailure{file_ + ": column " + std::to_string(column + 1) + " (" +
                         ShownName(columns_.names[column]) + "): " + reason};
  }

  void OpenTable();
  void ReadHeader();
  bool NamesAChosenColumn(const std::vector<std::string>& first) const;
  int FindColumn(const std::string& text) const;
  void AssignRoles();
  void LoadAppliedScaling();
  void FirstPass();
  template <class Row>
  void CheckRow(const Row& row);
  template <class Row>
  void SpoolRow(const Row& row);
  void ChooseParameters();
  void FormatBlock(const DataSetRowWriter& writer, ImportBlock& block) const;
  void SecondPass();
  // Table errors count columns from 1 and FailAt counts from 0, hence the - 1.
  void TableFailure(const TTableError& error) const { FailAt(error.line, error.column - 1, error.reason); }

  const TImportSettings& settings_;
  const std::string file_;
  TextInput in_;
  std::unique_ptr<TableReader> reader_;
  // Either the given delimiter or, when that is 0, the detected one.
  char delimiter_ = ',';
  KeptRow first_row_;
  bool first_is_data_ = false;
  bool second_pending_ = false;  // the reader holds the second row, not yet checked
  // A reused buffer for each label's encoded form while spooling.
  std::string label_text_;
  TColumns columns_;
  TScaling scaling_;
  // One statistics record per input, fed only with values that are present.
  std::vector<TColumnStatistics> statistics_;
  // The current row's input values; missing_ marks which of them were absent.
  std::vector<double> values_;
  std::vector<double> fill_;  // each input's mean, for --missing mean
  std::vector<std::uint8_t> missing_;
  std::unique_ptr<RowSpool> spool_;
  // rows_ counts the rows spooled, which are the rows that reach the DataSet file; dropped_ counts
  // rows skipped by --missing drop; filled_ counts missing values spooled to be filled.
  long long rows_ = 0;
  long long dropped_ = 0;
  long long filled_ = 0;
  // Notes gather here during the run; a failure replaces the whole result.
  TImportResult result_;
};

void Importer::OpenTable() {
  // "-" reads standard input through /dev/stdin.
  if (!in_.Open(settings_.table == "-" ? "/dev/stdin" : settings_.table.c_str())) {
    throw TImportFailure{FileReasonMessage(file_, in_.OpenError())};
  }
  delimiter_ = settings_.delimiter;
  if (delimiter_ == 0) {
    // Reading one byte and putting it back makes the input fill its first buffer, so Buffered has
    // a sample to inspect without consuming anything.
    const int c = in_.Get();
    if (c != TextInput::kEof) in_.Unget();
    // The input's first block is read whole unless the input ends first,
    // so a shorter block is all there is.
    constexpr std::size_t kSample = 64 * 1024;
    const std::string_view sample = in_.Buffered();
    // The second argument tells detection whether the sample is the whole input: a 10 KiB file
    // gives a 10 KiB sample that is complete.
    delimiter_ = DetectDelimiter(sample.substr(0, kSample), sample.size() < kSample);
  }
  reader_ = std::make_unique<TableReader>(in_, delimiter_);
}

// Reads the first row (and, to judge a header, the second) and names the
// columns.
void Importer::ReadHeader() {
  TableReader& reader = *reader_;
  // A table without even one row is refused here.
  if (!reader.ReadRow()) throw TImportFailure{file_ + ": the table is empty"};
  first_row_ = KeptRow(reader);
  const std::vector<std::string>& first = first_row_.Texts();
  bool header = settings_.header == THeaderChoice::kYes;
  bool second = false;
  // A fault in the second row is reported once the columns have names.
  bool second_failed = false;
  TTableError second_error;
  // Detection reads the second row now. When that row exists, the reader still holds it, and
  // FirstPass checks it without reading it again.
  if (settings_.header == THeaderChoice::kDetect) {
    try {
      second = reader.ReadRow();
    } catch (const TTableError& error) {
      second_failed = true;
      second_error = error;
    }
    std::vector<std::string> next;
    for (int i = 0; second && i < reader.Fields(); ++i) next.emplace_back(reader.Field(i));
    // A first row that looks like a header, or that names a --label or --ignore column, is taken
    // as a header; a one-row table is judged by its first row alone.
    header = LooksLikeHeader(first, second ? &next : nullptr) || NamesAChosenColumn(first);
  }
  const int count = static_cast<int>(first.size());
  for (int i = 0; i < count; ++i) {
    // Empty header fields, and every field of a table without a header, are named by their
    // position counting from 1, so a,,c gives a, 2, c.
    const bool named = header && !first[i].empty();
    columns_.names.push_back(named ? first[i] : std::to_string(i + 1));
  }
  first_is_data_ = !header;
  second_pending_ = second;
  // Thrown only now, so that FailAt can add the column's name to the second row's error.
  if (second_failed) TableFailure(second_error);
}

// True when a --label or --ignore names a field of the first row that is
// not a number: the row is then a header, whatever the rows below hold.
bool Importer::NamesAChosenColumn(const std::vector<std::string>& first) const {
  double value = 0;
  for (const auto* chosen : {&settings_.label_columns, &settings_.ignored_columns}) {
    for (const std::string& name : *chosen) {
      for (const std::string& field : first) {
        // A numeric field such as 3 does not count, since --label 3 can mean the third column.
        if (field == name && !ParseTableNumber(field, &value)) return true;
      }
    }
  }
  return false;
}

int Importer::FindColumn(const std::string& text) const {
  // Names are tried before positions: with columns x and 1, --label 1 picks the second column, the
  // one named 1.
  for (std::size_t i = 0; i < columns_.names.size(); ++i) {
    if (columns_.names[i] == text) return static_cast<int>(i);
  }
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number counts only when the whole text parses and lies between 1 and the column count, so 0,
  // 1.5 or 9 (with 5 columns) find nothing.
  if (error == std::errc() && end == text.data() + text.size() && number >= 1 &&
      number <= static_cast<long long>(columns_.names.size())) {
    return static_cast<int>(number - 1);
  }
  return -1;
}

void Importer::AssignRoles() {
  const int count = static_cast<int>(columns_.names.size());
  columns_.roles.assign(count, TRole::kInput);
  auto mark = [&](const std::vector<std::string>& chosen, TRole role, const char* option) {
    for (const std::string& text : chosen) {
      const int column = FindColumn(text);
      if (column < 0) {
        throw TImportFailure{file_ + ": " + option + " " + text +
                             ": no column of that name or number"};
      }
      // Naming a column twice for the same option is allowed; only a column claimed by both
      // options fails.
      if (columns_.roles[column] != TRole::kInput && columns_.roles[column] != role) {
        throw TImportFailure{file_ + ": column " + std::to_string(column + 1) + " (" +
                             ShownName(columns_.names[column]) +
                             ") is given to both --label and --ignore"};
      }
      columns_.roles[column] = role;
    }
  };
  mark(settings_.label_columns, TRole::kLabel, "--label");
  mark(settings_.ignored_columns, TRole::kIgnored, "--ignore");
  for (int i = 0; i < count; ++i) {
    if (columns_.roles[i] == TRole::kInput) columns_.inputs.push_back(i);
    if (columns_.roles[i] == TRole::kLabel) columns_.labels.push_back(i);
  }
  // A table with only label columns is allowed; one with neither inputs nor labels is not.
  if (columns_.inputs.empty() && columns_.labels.empty()) {
    throw TImportFailure{file_ + ": every column is ignored"};
  }
  // The per-input buffers are sized once here and reused for every row.
  values_.resize(columns_.inputs.size());
  missing_.resize(columns_.inputs.size());
  statistics_.resize(columns_.inputs.size());
}

void Importer::LoadAppliedScaling() {
  std::string failure;
  if (!LoadScaling(settings_.apply_file, &scaling_, &failure)) throw TImportFailure{failure};
  const int count = static_cast<int>(columns_.inputs.size());
  // An applied scaling must match the inputs in count and, below, in name and order.
  if (scaling_.Columns() != count) {
    throw TImportFailure{file_ + ": " + std::to_string(count) + " input columns, the scaling in " +
                         settings_.apply_file + " has " + std::to_string(scaling_.Columns())};
  }
  for (int k = 0; k < count; ++k) {
    const std::string& name = columns_.names[columns_.inputs[k]];
    if (name != scaling_.names[k]) {
      throw TImportFailure{file_ + ": input column " + std::to_string(k + 1) + " is " +
                           QuotedText(name) + ", the scaling in " + settings_.apply_file +
                           " has " + QuotedText(scaling_.names[k])};
    }
  }
}

// Checks one row's fields and reads its inputs into values_ and missing_
// (1 where a value is missing).
template <class Row>
void Importer::CheckRow(const Row& reader) {
  const int count = static_cast<int>(columns_.names.size());
  if (reader.Fields() != count) {
    // The failure is reported at the first field beyond the shorter of the two. A 5-field row in a
    // 3-column table points at column 4 on the line of its fourth field; a 2-field row points at
    // column 3 on the line of its last field.
    const int column = std::min(reader.Fields(), count);
    FailAt(reader.FieldLine(std::min(column, reader.Fields() - 1)), column,
           "ragged row: " + std::to_string(reader.Fields()) + " fields where the table has " +
               std::to_string(count));
  }
  bool any_missing = false;
  for (std::size_t k = 0; k < columns_.inputs.size(); ++k) {
    const int column = columns_.inputs[k];
    const std::string_view text = reader.Field(column);
    double value = 0;
    missing_[k] = 0;
    if (ParseTableNumber(text, &value)) {
      // A text that parses to NaN counts as missing; infinities are refused.
      if (std::isnan(value)) {
        missing_[k] = 1;
      } else if (!std::isfinite(value)) {
        FailAt(reader.FieldLine(column), column, "not a finite number: " + QuotedText(text));
      }
    } else if (IsMissingText(text)) {
      missing_[k] = 1;
    } else {
      FailAt(reader.FieldLine(column), column, "not a number: " + QuotedText(text));
    }
    values_[k] = value;
    if (missing_[k] != 0) {
      any_missing = true;
      // --missing refuse stops at the first missing value.
      if (settings_.missing == TMissingChoice::kRefuse) {
        FailAt(reader.FieldLine(column), column,
               "missing value (--missing drop or --missing mean imports it)");
      }
    }
  }
  for (const int column : columns_.labels) {
    // Every label column is checked, even in rows that are then dropped; an encoded label must fit
    // in kScratchSize - 1 bytes.
    if (EncodedLabelSize(reader.Field(column)) >= static_cast<std::size_t>(kScratchSize)) {
      FailAt(reader.FieldLine(column), column,
             "label longer than " + std::to_string(kScratchSize - 1) + " bytes once encoded");
    }
  }
  // Dropped rows are counted but are neither spooled nor added to the statistics.
  if (any_missing && settings_.missing == TMissingChoice::kDrop) {
    ++dropped_;
    return;
  }
  SpoolRow(reader);
}

// Spool record: the row's first line, its input values (NaN where one is
// missing) and, per label column, the encoded label's length and bytes.
template <class Row>
void Importer::SpoolRow(const Row& reader) {
  // Statistics are needed only to compute a scaling or a mean fill.
  const bool count = settings_.scale != TScaleMethod::kNone || settings_.missing == TMissingChoice::kMean;
  for (std::size_t k = 0; k < values_.size(); ++k) {
    if (missing_[k] != 0) {
      // FormatBlock later reads this NaN as a request for the column's mean fill.
      values_[k] = std::nan("");
      ++filled_;
    } else if (count) {
      // Only present values feed the statistics, so the mean ignores missing ones.
      statistics_[k].Add(values_[k]);
    }
  }
  const long long line = reader.RowLine();
  // The record layout, which SecondPass reads back in the same order: the line as a long long, the
  // inputs as doubles, then for each label column a 32-bit length and its bytes.
  spool_->Put(&line, sizeof line);
  spool_->Put(values_.data(), values_.size() * sizeof(double));
  for (const int column : columns_.labels) {
    label_text_.clear();
    AppendEncodedLabel(label_text_, reader.Field(column));
    const auto size = static_cast<std::uint32_t>(label_text_.size());
    spool_->Put(&size, sizeof size);
    spool_->Put(label_text_.data(), size);
  }
  ++rows_;
}

void Importer::FirstPass() {
  TableReader& reader = *reader_;
  spool_ = std::make_unique<RowSpool>();
  try {
    // Rows are checked in table order: the kept first row if it is data, then the second row the
    // reader still holds, then the rest.
    if (first_is_data_) CheckRow(first_row_);
    if (second_pending_) CheckRow(reader);
    while (reader.ReadRow()) CheckRow(reader);
  } catch (const TTableError& error) {
    TableFailure(error);
  }
  // Checked once the rows end, so a read failure is not mistaken for the end of the table.
  if (in_.ReadFailed()) throw TImportFailure{FileReasonMessage(file_, EIO)};
}

void Importer::ChooseParameters() {
  if (rows_ == 0) {
    // When no row was kept, the message says whether missing values caused every row to be
    // dropped.
    throw TImportFailure{file_ + (dropped_ > 0 ? ": every row has a missing value"
                                               : ": the table holds no rows")};
  }
  const int count = static_cast<int>(columns_.inputs.size());
  // Parameters are computed only when no scaling is applied; otherwise LoadAppliedScaling has
  // already filled scaling_.
  if (settings_.apply_file.empty()) {
    scaling_.method = settings_.scale;
    for (int k = 0; k < count; ++k) {
      const int column = columns_.inputs[k];
      double offset = 0;
      double factor = 1;
      statistics_[k].Parameters(settings_.scale, &offset, &factor);
      if (!std::isfinite(offset) || !std::isfinite(factor)) {
        FailColumn(column, "values too large to scale");
      }
      // A constant column gets a factor of 0 and is only noted, not refused.
      if (factor == 0) {
        result_.notes.push_back(file_ + ": column " + std::to_string(column + 1) + " (" +
                                ShownName(columns_.names[column]) +
                                ") is constant; its values become 0");
      }
      scaling_.names.push_back(columns_.names[column]);
      scaling_.offsets.push_back(offset);
      scaling_.factors.push_back(factor);
    }
  }
  if (settings_.missing == TMissingChoice::kMean) {
    for (int k = 0; k < count; ++k) {
      // A column that is missing in every kept row has no mean to fill with.
      if (statistics_[k].Count() == 0) FailColumn(columns_.inputs[k], "no values to take the mean of");
      fill_.push_back(statistics_[k].Mean());
    }
  }
  if (dropped_ > 0) {
    result_.notes.push_back(file_ + ": dropped " + std::to_string(dropped_) +
                            (dropped_ == 1 ? " row" : " rows") + " with missing values");
  }
  if (filled_ > 0) {
    result_.notes.push_back(file_ + ": filled " + std::to_string(filled_) +
                            (filled_ == 1 ? " missing value" : " missing values") +
                            " with the column's mean");
  }
}

void Importer::SecondPass() {
  const std::string& data_file = settings_.data_file;
  // DataSetShape counts rows in an int, so more than INT32_MAX rows cannot be written.
  if (rows_ > INT32_MAX) throw TImportFailure{file_ + ": more rows than a DataSet file holds"};
  const int count = static_cast<int>(columns_.inputs.size());
  DataSetShape shape;
  shape.first = true;
  shape.inputs = count;
  shape.labels1 = !columns_.labels.empty();
  shape.rows = static_cast<int>(rows_);

  TextOutput scaling_out;
  // The scaling file is opened before the data file is written, so a bad path fails before the
  // long pass; its text is written only after the data file commits.
  if (!settings_.scaling_file.empty() &&
      !scaling_out.Open(settings_.scaling_file.c_str(), TextOutput::Mode::kReplace)) {
    throw TImportFailure{FileReasonMessage(settings_.scaling_file, scaling_out.SystemError())};
  }
  char scratch[kScratchSize];
  DataSetRowWriter writer(scratch);
  if (writer.Open(data_file.c_str(), shape) != SUCCESS) {
    throw TImportFailure{FileReasonMessage(data_file, writer.SystemError())};
  }
  // Rewind switches the spool from writing to reading.
  spool_->Rewind();
  // The spool is read here, in blocks, the rows scaled and formatted on
  // every thread and written here in order.
  const int block_rows = std::max(1, kPipelineBlockNumbers / (count + 1));
  BlockPipeline<ImportBlock> blocks(
      settings_.threads, [&](ImportBlock& block) { FormatBlock(writer, block); },
      [&](ImportBlock& block) {
        // A failure found while formatting is thrown here, on this thread, for the first such
        // block in push order. It leaves Fill or Drain, and the data file is not committed.
        if (block.failed_row >= 0) {
          FailAt(block.lines[block.failed_row], columns_.inputs[block.failed_input],
                 "the scaled value is not finite");
        }
        // Block text is written in push order and then cleared so the block can be reused.
        writer.WriteRowText(block.text.text());
        block.text.ClearText();
      });
  const std::size_t label_columns = columns_.labels.size();
  for (long long row = 0; row < rows_;) {
    ImportBlock& block = blocks.Fill();
    block.rows = static_cast<int>(std::min<long long>(block_rows, rows_ - row));
    block.lines.resize(block.rows);
    block.values.resize(static_cast<std::size_t>(block.rows) * count);
    block.labels.clear();
    block.label_ends.clear();
    for (int i = 0; i < block.rows; ++i) {
      // These reads must mirror SpoolRow's layout exactly, or every later record is misread.
      spool_->Take(&block.lines[i], sizeof(long long));
      spool_->Take(block.values.data() + static_cast<std::size_t>(i) * count,
                   static_cast<std::size_t>(count) * sizeof(double));
      for (std::size_t l = 0; l < label_columns; ++l) {
        std::uint32_t size = 0;
        spool_->Take(&size, sizeof size);
        const std::size_t start = block.labels.size();
        block.labels.resize(start + size);
        spool_->Take(block.labels.data() + start, size);
        // One end is pushed per label column and row, empty labels included, so FormatBlock can
        // index by row * label_columns + l.
        block.label_ends.push_back(block.labels.size());
      }
    }
    row += block.rows;
    blocks.Push();
  }
  blocks.Drain();
  // The DataSet file is committed only after every block was written and none failed.
  if (writer.Commit() != SUCCESS) {
    throw TImportFailure{FileReasonMessage(data_file, writer.SystemError())};
  }
  if (!settings_.scaling_file.empty()) {
    scaling_out.Write(ScalingText(scaling_));
    if (!scaling_out.Close()) {
      throw TImportFailure{FileReasonMessage(settings_.scaling_file, scaling_out.SystemError())};
    }
  }
  result_.rows = rows_;
  result_.inputs = count;
}

// Scales a block's rows and writes their text; stops at the first row
// whose scaled value is not finite.
void Importer::FormatBlock(const DataSetRowWriter& writer, ImportBlock& block) const {
  const int count = static_cast<int>(columns_.inputs.size());
  const std::size_t label_columns = columns_.labels.size();
  block.failed_row = -1;
  block.inputs.resize(count);
  double* inputs = block.inputs.data();
  // A reused string that gives each label a terminated copy for AddLabel.
  std::string name;
  for (int row = 0; row < block.rows; ++row) {
    const double* values = block.values.data() + static_cast<std::size_t>(row) * count;
    for (int k = 0; k < count; ++k) {
      // NaN here marks a spooled missing value, which is replaced by its column's mean from fill_.
      const double value = std::isnan(values[k]) ? fill_[k] : values[k];
      inputs[k] = scaling_.Scale(k, value);
      // Scaling can overflow even for a finite input. The block stops at the first such value, and
      // the done callback reports its line.
      if (!std::isfinite(inputs[k])) {
        block.failed_row = row;
        block.failed_input = k;
        return;
      }
    }
    block.list.Clear();
    for (std::size_t l = 0; l < label_columns; ++l) {
      const std::size_t end = block.label_ends[row * label_columns + l];
      // A block's first label starts at 0 and each later one at the previous end; with 2 label
      // columns, row 1's second label spans label_ends[2] to label_ends[3].
      const std::size_t begin = row * label_columns + l == 0 ? 0 : block.label_ends[row * label_columns + l - 1];
      // An empty label adds nothing to the list.
      if (end > begin) {
        name.assign(block.labels, begin, end - begin);
        block.list.AddLabel(name.c_str(), 1.0);
      }
    }
    // A null pointer tells the writer that a part is absent: there are no inputs, or no labels,
    // and outputs are never passed.
    writer.AppendRowText(block.scratch, block.text, count > 0 ? inputs : nullptr, nullptr,
                         label_columns > 0 ? &block.list : nullptr, nullptr, nullptr, nullptr);
  }
}

TImportResult Importer::Run() {
  try {
    // The inner try turns table syntax errors from opening and from the header into messages that
    // give the file and column.
    try {
      OpenTable();
      ReadHeader();
    } catch (const TTableError& error) {
      TableFailure(error);
    }
    // The steps must run in this order: roles need the names, the applied scaling needs the roles,
    // and the passes need both.
    AssignRoles();
    if (!settings_.apply_file.empty()) LoadAppliedScaling();
    FirstPass();
    ChooseParameters();
    SecondPass();
  } catch (const TImportFailure& failure) {
    // Any notes or counts gathered before the failure are discarded; only the message is returned.
    result_ = TImportResult();
    result_.failure = failure.message;
  }
  return result_;
}

}  // namespace

TImportResult ImportTable(const TImportSettings& settings) {
  // A fresh Importer for each call keeps no state between imports.
  Importer importer(settings);
  return importer.Run();
}
