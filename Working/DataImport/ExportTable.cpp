/*
 * Writes a DataSet file or a Kohonen network file out as a CSV table. ExportTable builds an
 * Exporter whose Run loads any input names or scaling, peeks at the input's first tag to choose
 * the map path or the DataSet path, and turns any TExportFailure into the result's failure text.
 * The DataSet path reads rows on the calling thread into ExportBlocks, formats them through
 * BlockPipeline on the configured threads and writes them in order. The map path writes one line
 * per cell through the shared line_ buffer. Both open the table only after the input has been
 * checked, and commit it at the end.
 */
#include "Working/DataImport/ExportTable.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Working/DataImport/BlockPipeline.h"
#include "Working/DataImport/Scaling.h"
#include "Working/DataObject/LabelText.h"
#include "Working/DataObject/Labels.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/KohonenMapCheck.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// Compared case-insensitively with the name of the input's first opening tag, to tell a network
// file from a DataSet file.
constexpr char kNetworkKeyword[] = "NeuralNetwork";

// Thrown by every Exporter step and caught only in Run, which copies the message into the result.
struct TExportFailure {
  std::string message;
};

// A field needs quoting when it holds a comma, a quote or either line-break byte; every other
// field is written bare.
bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(",\"\n\r") != std::string_view::npos;
}

void AppendField(std::string& line, std::string_view field) {
  if (!NeedsQuotes(field)) {
    line.append(field);
    return;
  }
  // The quoted form doubles each inner quote, so a"b becomes "a""b".
  line.push_back('"');
  for (const char c : field) {
    if (c == '"') line.push_back('"');
    line.push_back(c);
  }
  line.push_back('"');
}

// A label's name for the list column: decoded, except for the bytes that
// the list itself uses, and a "%" that would read as the start of one.
void AppendListName(std::string& line, const char* name) {
  // The name is decoded first and then only ';', '=' and an ambiguous '%' are re-encoded, so the
  // list still splits: a name that decodes to a;b is written a%3Bb, and a literal %41 becomes
  // %2541, so it cannot decode to another byte when read back.
  const std::string text = DecodeLabel(name);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool looks_encoded = c == '%' && i + 2 < text.size() &&
                               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                               std::isxdigit(static_cast<unsigned char>(text[i + 2]));
    if (c == ';' || c == '=' || looks_encoded) {
      // The byte is written as '%' followed by the hex digits of its high and low four bits, so
      // ';' (0x3B) gives %3B.
      char text[4] = {'%', "0123456789ABCDEF"[(c >> 4) & 15], "0123456789ABCDEF"[c & 15], 0};
      line.append(text, 3);
    } else {
      line.push_back(c);
    }
  }
}

// One row of the table as it is written: fields after the first get a
// comma before them.
struct RowText {
  explicit RowText(std::string* text) : text(text) {}
  // Called before each field. Only the row's first call adds nothing, so the fields come out
  // comma-separated with no leading comma.
  void Comma() {
    if (!first) text->push_back(',');
    first = false;
  }
  std::string* text;
  bool first = true;
};

// Rows of a DataSet file on their way to the table: their numbers, group
// after group (inputs, expected outputs, generated outputs, errors), and
// their label columns, each group's columns written ahead with a comma
// before each; then the rows' text.
struct ExportBlock {
  // The number of rows in this block: at most block_rows, and fewer for the last block.
  int rows = 0;
  // Holds rows times columns values. Each row is laid out as inputs, expected, generated and
  // error, the order in which ReadRow fills them.
  std::vector<double> numbers;
  // Label text formatted on the reading thread; each group's text starts with its own comma.
  std::string labels;
  std::vector<std::size_t> label_ends;  // two a row: the ends of its groups
  // Table text made by FormatBlock on some thread and written out by the pipeline's done callback.
  std::string text;
};

// Run does not reset rows_, line_ or out_, so each Exporter serves a single export.
class Exporter {
 public:
  explicit Exporter(const TExportSettings& settings) : settings_(settings) {}
  TExportResult Run();

 private:
  void LoadNames();
  bool IsNetworkFile();
  void OpenTable();
  void Commit();
  void AppendHeader(RowText& line, std::string_view name, int count) const;
  void AppendInputNames(RowText& line, int count) const;
  void AppendLabelHeader(RowText& line, const char* prefix) const;
  static void AppendNumbers(RowText& line, const double* values, int count);
  void AppendInputs(RowText& line, const double* values, int count) const;
  void AppendLabels(RowText& line, const TLabelList& list) const;
  void WriteLine();
  void FormatBlock(const DataSetShape& shape, ExportBlock& block) const;
  void ExportDataSet();
  void ExportMap();

  // This is a reference, so the settings must outlive the Exporter, as they do inside ExportTable.
  const TExportSettings& settings_;
  TScaling scaling_;
  // Set when a names file or an unscale file was loaded. Inputs then take their names from
  // scaling_, and the input counts must match.
  bool named_ = false;
  // Only the unscale file turns input values back into their original units.
  bool unscale_ = false;
  TextOutput out_;
  // A reused buffer for the header and for the map's rows; WriteLine empties it after each write.
  std::string line_;
  long long rows_ = 0;
  // The DataSet reader's offset of a split label, or -1 when there is none. It is read even after
  // a failure, so that Run can still warn.
  std::int64_t split_label_at_ = -1;
};

void Exporter::LoadNames() {
  // When both files are given, the unscale file wins, since it supplies both the names and the
  // units.
  const std::string& file = !settings_.unscale_file.empty() ? settings_.unscale_file
                                                            : settings_.names_file;
  // With no file, inputs are headed input1, input2, and so on.
  if (file.empty()) return;
  std::string failure;
  if (!LoadScaling(file, &scaling_, &failure)) throw TExportFailure{failure};
  named_ = true;
  unscale_ = !settings_.unscale_file.empty();
}

bool Exporter::IsNetworkFile() {
  // A separate input used only to peek at the first tag; the DataSet reader opens the file again.
  TextInput in;
  if (!in.Open(settings_.input.c_str())) {
    throw TExportFailure{FileReasonMessage(settings_.input, in.OpenError())};
  }
  char scratch[kScratchSize];
  try {
    const TTag tag = ReadTag(scratch, nullptr, in, false);
    return tag.kind == TagOpen && FileTools::strcasecmp(tag.name.c_str(), kNetworkKeyword) == 0;
  } catch (const FileTools::Error&) {
    return false;  // the DataSet reader says what is wrong
  }
}

void Exporter::OpenTable() {
  if (!out_.Open(settings_.table.c_str(), TextOutput::Mode::kReplace)) {
    throw TExportFailure{FileReasonMessage(settings_.table, out_.SystemError())};
  }
}

void Exporter::Commit() {
  if (!out_.Close()) throw TExportFailure{FileReasonMessage(settings_.table, out_.SystemError())};
}

void Exporter::AppendHeader(RowText& line, std::string_view name, int count) const {
  // For example, the name output with a count of 3 gives output1,output2,output3, each with its
  // comma.
  for (int i = 1; i <= count; ++i) {
    line.Comma();
    line.text->append(name);
    *line.text += std::to_string(i);
  }
}

void Exporter::AppendInputNames(RowText& line, int count) const {
  if (!named_) {
    AppendHeader(line, "input", count);
    return;
  }
  // scaling_.names has one entry per input here, because callers compared Columns() with this
  // count first.
  for (int i = 0; i < count; ++i) {
    line.Comma();
    AppendField(*line.text, scaling_.names[i]);
  }
}

void Exporter::AppendLabelHeader(RowText& line, const char* prefix) const {
  // The labels column is written unless only the strongest is wanted, and the strongest column
  // unless only the whole list is; kBoth writes both.
  for (const char* name : {"labels", "strongest"}) {
    // The two names differ in their first letter, which picks the setting to test.
    const bool all = name[0] == 'l';
    if (all ? settings_.labels == TLabelColumns::kStrongest
            : settings_.labels == TLabelColumns::kAll) {
      continue;
    }
    line.Comma();
    *line.text += prefix;
    *line.text += name;
  }
}

void Exporter::AppendNumbers(RowText& line, const double* values, int count) {
  if (count <= 0) return;
  // Formatted in place: room for a comma and 32 bytes each, cut to size.
  std::string& text = *line.text;
  const std::size_t start = text.size();
  // Three numbers, for example, grow the text by 99 bytes; the final resize then trims whatever
  // FormatShortest left unused.
  text.resize(start + 33 * static_cast<std::size_t>(count));
  char* p = text.data() + start;
  for (int i = 0; i < count; ++i) {
    *p = ',';
    p += line.first ? 0 : 1;
    line.first = false;
    p = FormatShortest(p, values[i]);
  }
  text.resize(static_cast<std::size_t>(p - text.data()));
}

void Exporter::AppendInputs(RowText& line, const double* values, int count) const {
  // Without an unscale file, the stored values are written as they are.
  if (!unscale_) {
    AppendNumbers(line, values, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    line.Comma();
    // Each input is unscaled with the parameters of its own column, i.
    AppendUnscaled(*line.text, scaling_, i, values[i]);
  }
}

void Exporter::AppendLabels(RowText& line, const TLabelList& list) const {
  if (settings_.labels != TLabelColumns::kStrongest) {
    line.Comma();
    // The list is built apart from the line so that the joined text is quoted as one field when it
    // needs quoting.
    std::string text;
    for (int i = 0; i < list.count; ++i) {
      if (i > 0) text.push_back(';');
      AppendListName(text, list.labels[i].name);
      if (list.labels[i].value != 1.0) {
        text.push_back('=');
        AppendShortest(text, list.labels[i].value);
      }
    }
    AppendField(*line.text, text);
  }
  if (settings_.labels != TLabelColumns::kAll) {
    line.Comma();
    // Strict greater-than keeps the first of several equal values. An empty list leaves strongest
    // at -1, which writes an empty field after the comma.
    int strongest = -1;
    for (int i = 0; i < list.count; ++i) {
      if (strongest < 0 || list.labels[i].value > list.labels[strongest].value) strongest = i;
    }
    if (strongest >= 0) AppendField(*line.text, DecodeLabel(list.labels[strongest].name));
  }
}

void Exporter::WriteLine() {
  // Every line, the header included, ends with a single line feed; line_ is then cleared for the
  // next row.
  line_.push_back('\n');
  out_.Write(line_);
  line_.clear();
}

// The rows of a block as table text, from their numbers and label columns.
void Exporter::FormatBlock(const DataSetShape& shape, ExportBlock& block) const {
  // The block is reused, so the text from its previous round is dropped first.
  block.text.clear();
  const int columns = shape.inputs + shape.expected + shape.generated + shape.error;
  auto labels = [&](RowText& line, int row, int group) {
    // A group's label text runs from the previous end (0 for the very first) to its own end; for
    // example, row 1 group 0 reads from label_ends[1] to label_ends[2].
    const std::size_t begin = row * 2 + group == 0 ? 0 : block.label_ends[row * 2 + group - 1];
    std::string_view text(block.labels.data() + begin, block.label_ends[row * 2 + group] - begin);
    if (line.first) text.remove_prefix(1);  // no comma before the first field
    line.text->append(text);
    line.first = false;
  };
  for (int row = 0; row < block.rows; ++row) {
    // The row's offset in the flat number array: row 3 with 10 columns starts at index 30.
    const double* numbers = block.numbers.data() + static_cast<std::size_t>(row) * columns;
    RowText line(&block.text);
    // The field order matches the header: inputs, outputs, labels, generated outputs, generated
    // labels, errors.
    AppendInputs(line, numbers, shape.inputs);
    AppendNumbers(line, numbers + shape.inputs, shape.expected);
    if (shape.labels1) labels(line, row, 0);
    AppendNumbers(line, numbers + shape.inputs + shape.expected, shape.generated);
    if (shape.labels2) labels(line, row, 1);
    AppendNumbers(line, numbers + shape.inputs + shape.expected + shape.generated, shape.error);
    block.text.push_back('\n');
  }
}

void Exporter::ExportDataSet() {
  const std::string& file = settings_.input;
  char scratch[kScratchSize];
  // The reader uses scratch as its work buffer, which lives for the whole function.
  DataSetRowReader reader(scratch);
  try {
    const int code = reader.Open(file.c_str());
    if (code != SUCCESS) throw TExportFailure{DataSetOpenMessage(reader, file, code)};
    const DataSetShape& shape = reader.Shape();
    // A names or unscale file must describe exactly the DataSet's input columns.
    if (named_ && scaling_.Columns() != shape.inputs) {
      const std::string& names = unscale_ ? settings_.unscale_file : settings_.names_file;
      throw TExportFailure{file + " has " + std::to_string(shape.inputs) +
                           " input columns, the scaling in " + names + " has " +
                           std::to_string(scaling_.Columns())};
    }
    // The table is opened only after the input and its scaling agree.
    OpenTable();
    RowText header(&line_);
    AppendInputNames(header, shape.inputs);
    AppendHeader(header, "output", shape.expected);
    if (shape.labels1) AppendLabelHeader(header, "");
    AppendHeader(header, "generated", shape.generated);
    if (shape.labels2) AppendLabelHeader(header, "generated_");
    AppendHeader(header, "error", shape.error);
    WriteLine();
    // The rows are read here, in blocks, formatted on every thread and
    // written here in order.
    const int columns = shape.inputs + shape.expected + shape.generated + shape.error;
    // Each block holds about kPipelineBlockNumbers numbers. For example, 15 columns give 8192 / 16
    // = 512 rows, and very wide rows still get one row per block.
    const int block_rows = std::max(1, kPipelineBlockNumbers / (columns + 1));
    // Formatting only reads shape and the Exporter's settings and scaling, so it can run on
    // several threads at once; out_ is written only by the done callback.
    BlockPipeline<ExportBlock> blocks(
        settings_.threads, [&](ExportBlock& block) { FormatBlock(shape, block); },
        [&](ExportBlock& block) { out_.Write(block.text); });
    // These lists are reused for every row and cleared before each read, so label lists are turned
    // into text here, on the reading thread, before the block is pushed.
    TLabelList labels1;
    TLabelList labels2;
    for (int row = 0; row < shape.rows;) {
      ExportBlock& block = blocks.Fill();
      // The last block takes what remains: 1000 rows in blocks of 512 give 512, then 488.
      block.rows = std::min(block_rows, shape.rows - row);
      // resize on a reused block keeps the capacity from earlier rounds, so steady rounds do not
      // reallocate.
      block.numbers.resize(static_cast<std::size_t>(block.rows) * columns);
      block.labels.clear();
      block.label_ends.clear();
      for (int i = 0; i < block.rows; ++i) {
        double* numbers = block.numbers.data() + static_cast<std::size_t>(i) * columns;
        labels1.Clear();
        labels2.Clear();
        reader.ReadRow(numbers, numbers + shape.inputs,
                       numbers + shape.inputs + shape.expected,
                       numbers + shape.inputs + shape.expected + shape.generated, &labels1,
                       &labels2);
        RowText line(&block.labels);
        // first is cleared so that every label group, even one that becomes the row's first field,
        // is stored with its leading comma; FormatBlock drops that comma where needed.
        line.first = false;
        if (shape.labels1) AppendLabels(line, labels1);
        // Two ends are pushed per row whatever the shape holds, so FormatBlock can index the
        // groups as row * 2 + group.
        block.label_ends.push_back(block.labels.size());
        if (shape.labels2) AppendLabels(line, labels2);
        block.label_ends.push_back(block.labels.size());
      }
      row += block.rows;
      blocks.Push();
    }
    // Every block is written before the reader is finished and the row count is recorded.
    blocks.Drain();
    rows_ = shape.rows;
    reader.Finish();
  } catch (const FileTools::Error& e) {
    // The split-label offset is taken before rethrowing, so Run can warn even when the export
    // failed.
    split_label_at_ = reader.SplitLabelOffset();
    throw TExportFailure{FileErrorMessage(e)};
  }
  split_label_at_ = reader.SplitLabelOffset();
  // Committed outside the try, since a commit failure already throws a TExportFailure.
  Commit();
}

void Exporter::ExportMap() {
  const std::string& file = settings_.input;
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded;
  try {
    // LoadNetwork can throw on malformed text or return null; both cases become failures.
    loaded.reset(LoadNetwork(scratch, file.c_str(), nullptr));
  } catch (const FileTools::Error& e) {
    throw TExportFailure{FileErrorMessage(e)};
  }
  if (loaded == nullptr) throw TExportFailure{file + ": cannot be read as a network"};
  std::string problem;
  // UsableKohonenMap checks the grid against the cells and the weights.
  TKohonenNetwork* map = UsableKohonenMap(loaded.get(), &problem);
  if (map == nullptr) throw TExportFailure{file + ": " + problem};
  const int dims = map->numDims;
  const int n = map->NumInputs();
  const int m = map->NumCells();
  if (named_ && scaling_.Columns() != n) {
    const std::string& names = unscale_ ? settings_.unscale_file : settings_.names_file;
    throw TExportFailure{file + " has " + std::to_string(n) + " inputs, the scaling in " + names +
                         " has " + std::to_string(scaling_.Columns())};
  }
  OpenTable();
  RowText header(&line_);
  // The map header is coord1..coordN, followed by the input names or input1..inputN.
  AppendHeader(header, "coord", dims);
  AppendInputNames(header, n);
  WriteLine();
  std::vector<int> coordinates(dims);
  std::vector<double> coordinate_values(dims);
  std::vector<double> vector(n);
  // Cells are written in index order, and the row count grows with each written line.
  for (int cell = 0; cell < m; ++cell) {
    map->IndexToCoordinates(coordinates.data(), cell);
    // The integer grid coordinates are copied into doubles so that AppendNumbers can format them.
    for (int k = 0; k < dims; ++k) coordinate_values[k] = coordinates[k];
    // Fills the cell's weight vector; AppendInputs unscales it when an unscale file was given.
    map->CodebookRowPresent(cell, vector.data());
    RowText line(&line_);
    AppendNumbers(line, coordinate_values.data(), dims);
    AppendInputs(line, vector.data(), n);
    WriteLine();
    ++rows_;
  }
  Commit();
}

TExportResult Exporter::Run() {
  TExportResult result;
  try {
    LoadNames();
    if (IsNetworkFile()) {
      ExportMap();
    } else {
      ExportDataSet();
    }
    // rows is set only when the export completed.
    result.rows = rows_;
  } catch (const TExportFailure& failure) {
    result.failure = failure.message;
  }
  // The split-label warning is given whether or not the export failed.
  if (split_label_at_ >= 0) result.warning = SplitLabelWarning(settings_.input, split_label_at_);
  return result;
}

}  // namespace

// Each call uses a fresh Exporter, so no state carries over between exports.
TExportResult ExportTable(const TExportSettings& settings) {
  Exporter exporter(settings);
  return exporter.Run();
}
