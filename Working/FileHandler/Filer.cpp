#include "Working/FileHandler/Filer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/DataObject/Labels.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/Exceptions/FatalAssert.h"
#include "Working/FileHandler/FilerInternals.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/KQmessage/KQML.h"

namespace {

constexpr char kFilerFile[] = "Working/FileHandler/Filer.cpp";

// Messages.
constexpr char kNoLabelsInInputs[] = "No labels in inputs";
constexpr char kRowsMissing[] = "DataSet header without Rows";
constexpr char kUnexpectedEof[] = "Unexpected end of file";
constexpr char kLabelListExpected[] = "Label list expected";

constexpr int kLabelPrecision = 9;

using Layout = DataSetShape;

// Owns a table until it is handed out.
using TablePtr = std::unique_ptr<Data>;

// Steps shared by the readers: the DataSet start tag, the header, the Data
// start tag. Returns SUCCESS or the header's BAD_FORMAT.
int ReadPrologue(char* scratch, TextInput& in, Layout* layout, std::string* dataset_name,
                 std::string* data_name) {
  const std::string name =
      ExpectBlockStart(scratch, ReadTag(scratch, nullptr, in, false), in, "DATASET");
  if (dataset_name != nullptr) *dataset_name = name;
  int expected = 0;
  int generated = 0;
  TTag tag;
  const int code = ReadDataSetHeader(scratch, in, &layout->inputs, &expected, &generated,
                                     &layout->error, &layout->rows, &tag);
  if (code != SUCCESS) return code;
  if (layout->rows < 0) ThrowReadError(kRowsMissing, in);
  *data_name = ExpectBlockStart(scratch, tag, in, "DATA");
  layout->labels1 = expected == dataset_file::kLabelsCount;
  layout->labels2 = generated == dataset_file::kLabelsCount;
  layout->expected = expected > 0 ? expected : 0;
  layout->generated = generated > 0 ? generated : 0;
  layout->first = layout->inputs != 0 || layout->expected != 0 || layout->labels1;
  layout->second = layout->generated != 0 || layout->error != 0 || layout->labels2;
  return SUCCESS;
}

// Reads a label list into list. With split_at, and while *split_at is
// still -1, the bytes from its "[" to its "]" are watched for bytes outside
// printable ASCII, which separate label words: *split_at becomes the offset
// of the first one. The list is read the same either way.
void ReadLabelListInto(char* scratch, TextInput& in, TLabelList* list,
                       std::int64_t* split_at = nullptr) {
  const int c = SkipSpaceAndGet(scratch, in);
  if (c == TextInput::kEof) ThrowReadError(kUnexpectedEof, in);
  if (c != '[') ThrowReadError(kLabelListExpected, in);
  const bool watch = split_at != nullptr && *split_at < 0;
  if (watch) in.BeginWatch();
  const int next = SkipSpaceAndGet(scratch, in);
  if (next != ']') {
    if (next == TextInput::kEof) ThrowReadError(kUnexpectedEof, in);
    in.Unget();
    for (;;) {
      const TTag tag = ReadTag(scratch, nullptr, in, true);
      if (tag.kind == TagEnd) ThrowReadError(kUnexpectedEof, in);
      const double value = tag.kind == TagValue ? ParseNumber(scratch, in, tag.value) : 1.0;
      list->AddLabel(tag.name.c_str(), value);
      if (!tag.continued) break;
    }
  }
  if (watch) *split_at = in.EndWatch();
}

// Reads one row: all its numbers (Inputs, ExpectedOutputs, GeneratedOutputs,
// Error, each group into its array, or checked and dropped where the array
// is null),
// then the first table's label list and the second table's, each into its
// list or dropped. The arrays hold the layout's column counts.
void ReadRowInto(char* scratch, TextInput& in, const char* block, const Layout& layout,
                 double* inputs, double* expected, double* generated, double* errors,
                 TLabelList* list1, TLabelList* list2, std::int64_t* split_at) {
  auto read_numbers = [&](double* values, int n) {
    if (values == nullptr) {  // checked, not converted
      SkipNumberItems(scratch, block, in, n);
      return;
    }
    ReadNumberItems(scratch, block, in, values, n);
  };
  read_numbers(inputs, layout.inputs);
  read_numbers(expected, layout.expected);
  read_numbers(generated, layout.generated);
  read_numbers(errors, layout.error);
  if (layout.labels1) {
    TLabelList dropped;
    ReadLabelListInto(scratch, in, list1 != nullptr ? list1 : &dropped, split_at);
  }
  if (layout.labels2) {
    TLabelList dropped;
    ReadLabelListInto(scratch, in, list2 != nullptr ? list2 : &dropped, split_at);
  }
}

// Reads the n numbers of a row (all its groups, in file order) into values.
// The first row sizes the vector as its numbers arrive, so that a header
// that declares more columns than the file holds fails on the first missing
// number instead of asking for storage for all of them; later rows reuse it
// and are read in one run.
void ReadRowNumbers(char* scratch, TextInput& in, const char* block, std::int64_t n,
                    std::vector<double>& values) {
  if (values.size() == static_cast<std::size_t>(n)) {
    constexpr std::int64_t kRun = 1 << 30;
    for (std::int64_t at = 0; at < n; at += kRun) {
      ReadNumberItems(scratch, block, in, values.data() + at,
                      static_cast<int>(std::min(kRun, n - at)));
    }
    return;
  }
  values.clear();
  for (std::int64_t i = 0; i < n; ++i) values.push_back(ReadNumberItem(scratch, block, in));
}

// Creates the tables the layout calls for, with `slots` slots, and hands
// them to the results at once (the caller owns them from here on). Storage
// for the rows is taken in one step, but only for as many rows as the rest
// of the file can hold (each number takes at least one byte and a
// separator, each label list at least "[]"), so a header that promises
// more rows than the file holds costs nothing before the reading fails.
void CreateTables(const Layout& layout, int slots, const TextInput& in, Data** first,
                  Data** second) {
  const std::int64_t row_bytes =
      std::max<std::int64_t>(1, std::int64_t{layout.inputs} + layout.expected + layout.generated +
                                    layout.error + 2 * (layout.labels1 + layout.labels2));
  const std::int64_t remaining =
      std::max<std::int64_t>(0, in.Size() - static_cast<std::int64_t>(in.Position()));
  const int reserve =
      static_cast<int>(std::min<std::int64_t>(slots, remaining / row_bytes + 1));
  if (layout.first) {
    *first = new Data(slots, layout.inputs, layout.expected, layout.labels1);
    (*first)->Reserve(reserve);
  }
  if (layout.second) {
    *second = new Data(slots, layout.generated, layout.error, layout.labels2);
    (*second)->Reserve(reserve);
  }
}

// Whether the tables may be created before any row is read. Each table
// gives slot 0 its storage at once; a row wider than the rest of the file
// can hold (at least a byte per number) that would cost real memory for it
// (above 1 MiB) waits until the file has shown the first row.
bool MayCreateBeforeRows(const Layout& layout, const TextInput& in) {
  constexpr std::int64_t kCheapRow = 1 << 20;
  const std::int64_t numbers =
      std::int64_t{layout.inputs} + layout.expected + layout.generated + layout.error;
  if (numbers * static_cast<std::int64_t>(sizeof(double)) <= kCheapRow) return true;
  if (in.Size() < 0) return false;
  return numbers <= in.Size() - static_cast<std::int64_t>(in.Position());
}

// Reads count rows (the order of ReadRowInto) into new tables of count
// slots, handed to *first and *second as CreateTables does. The tables are
// created (and the results set) before the first row is read, so a failing
// row leaves them in the results; only a row width too costly for the rest
// of the file (MayCreateBeforeRows) waits for the first row to be complete.
void ReadRows(char* scratch, TextInput& in, const char* block, int count, const Layout& layout,
              Data** first, Data** second, int assert_line1, int assert_line2) {
  if (count == 0 || (!layout.first && !layout.second)) {  // rows hold nothing
    CreateTables(layout, count, in, first, second);
    return;
  }
  const bool created = MayCreateBeforeRows(layout, in);
  if (created) CreateTables(layout, count, in, first, second);
  // One row's numbers: inputs, expected outputs, generated outputs, errors.
  const std::int64_t numbers =
      std::int64_t{layout.inputs} + layout.expected + layout.generated + layout.error;
  std::vector<double> values;
  for (int row = 0; row < count; ++row) {
    ReadRowNumbers(scratch, in, block, numbers, values);
    const double* const inputs = values.data();
    const double* const expected = inputs + layout.inputs;
    const double* const generated = expected + layout.expected;
    const double* const errors = generated + layout.generated;
    TLabelList list1;
    TLabelList list2;
    if (layout.labels1) ReadLabelListInto(scratch, in, &list1);
    if (layout.labels2) ReadLabelListInto(scratch, in, &list2);
    if (row == 0) {
      if (!created) CreateTables(layout, count, in, first, second);
      if (layout.labels1) {
        FatalAssert(*first != nullptr, "PtrDatFileData1 != NULL", kFilerFile, assert_line1);
      }
      if (layout.labels2) {
        FatalAssert(*second != nullptr, "PtrDatFileData2 != NULL", kFilerFile, assert_line2);
      }
    }
    if (layout.first) (*first)->AppendRow(inputs, expected, std::move(list1));
    if (layout.second) (*second)->AppendRow(generated, errors, std::move(list2));
  }
}

void ExpectEnd(char* scratch, TextInput& in, const char* block) {
  ExpectBlockEnd(scratch, ReadTag(scratch, block, in, false), in);
}

}  // namespace

int LoadDataSet(char* scratch, const char* name, Data** first, Data** second,
                TKQstructure* options) {
  delete options;
  TextInput in;
  if (!in.Open(name)) return OPEN_FAILED;
  return FileTools::NamingFile(name, [&] { return LoadDataSet(scratch, in, first, second); });
}

int LoadDataSet(char* scratch, TextInput& in, Data** first, Data** second) {
  *first = nullptr;
  *second = nullptr;
  Layout layout;
  std::string dataset_name;
  std::string data_name;
  const int code = ReadPrologue(scratch, in, &layout, &dataset_name, &data_name);
  if (code != SUCCESS) return code;
  ReadRows(scratch, in, data_name.c_str(), layout.rows, layout, first, second, 202, 215);
  ExpectEnd(scratch, in, data_name.c_str());
  ExpectEnd(scratch, in, dataset_name.c_str());
  ExpectEnd(scratch, in, nullptr);
  return SUCCESS;
}

namespace {

// LoadData on top of a LoadDataSet call.
template <typename Load>
int LoadOneTable(Data** first, Load load) {
  Data* second_table = nullptr;
  struct Drop {
    Data*& table;
    ~Drop() { delete table; }
  } drop{second_table};
  const int code = load(first, &second_table);
  if (code != SUCCESS) return code;
  return second_table != nullptr ? BAD_FORMAT : SUCCESS;
}

}  // namespace

int LoadData(char* scratch, const char* name, Data** first) {
  return LoadOneTable(first, [&](Data** f, Data** s) {
    return LoadDataSet(scratch, name, f, s, nullptr);
  });
}

int LoadData(char* scratch, TextInput& in, Data** first) {
  return LoadOneTable(first, [&](Data** f, Data** s) { return LoadDataSet(scratch, in, f, s); });
}

int LoadDataBlock(char* scratch, const char* name, long* offset, int count, Data** first,
                  Data** second) {
  if (offset == nullptr || *offset < 0 || count < 0) return BAD_ARGUMENT;
  TextInput in;
  if (!in.Open(name)) return OPEN_FAILED;
  return FileTools::NamingFile(
      name, [&] { return LoadDataBlock(scratch, in, offset, count, first, second); });
}

int LoadDataBlock(char* scratch, TextInput& in, long* offset, int count, Data** first,
                  Data** second) {
  if (offset == nullptr || *offset < 0 || count < 0) return BAD_ARGUMENT;
  *first = nullptr;
  *second = nullptr;
  Layout layout;
  std::string data_name;
  const int code = ReadPrologue(scratch, in, &layout, nullptr, &data_name);
  if (code != SUCCESS) return code;
  const std::uint64_t start = in.Position();
  if (!in.SeekTo(start + static_cast<std::uint64_t>(*offset))) return BAD_ARGUMENT;
  ReadRows(scratch, in, data_name.c_str(), count, layout, first, second, 326, 339);
  *offset = static_cast<long>(in.Position() - start);
  return SUCCESS;
}

int LoadDataBlock(char* scratch, const char* name, long* offset, int count, Data** first) {
  Data* second_table = nullptr;
  struct Drop {
    Data*& table;
    ~Drop() { delete table; }
  } drop{second_table};
  return LoadDataBlock(scratch, name, offset, count, first, &second_table);
}

int ReadDataSetHeader(char* scratch, TextInput& in, int* inputs, int* expected_outputs,
                      int* generated_outputs, int* error, int* rows, TTag* tag) {
  *inputs = *expected_outputs = *generated_outputs = *error = 0;
  *rows = -1;
  int position = 0;
  auto non_negative = [&](int value) {
    if (value < 0) ThrowReadError(kNoLabelsInInputs, in);
    return value;
  };
  for (*tag = ReadTag(scratch, nullptr, in, false); tag->kind == TagValue;
       *tag = ReadTag(scratch, nullptr, in, false)) {
    if (tag->continued) return BAD_FORMAT;
    const int value = FileTools::strcasecmp(tag->value.c_str(), dataset_file::kLabelsValue) == 0
                          ? dataset_file::kLabelsCount
                          : ParseInteger(scratch, in, tag->value);
    const char* keyword = tag->name.c_str();
    if (FileTools::strcasecmp(keyword, dataset_file::kInputsKeyword) == 0 && position <= 0) {
      *inputs = non_negative(value);
      position = 1;
    } else if (FileTools::strcasecmp(keyword, dataset_file::kExpectedOutputsKeyword) == 0 &&
               position <= 1) {
      *expected_outputs = value;
      position = 2;
    } else if (FileTools::strcasecmp(keyword, dataset_file::kGeneratedOutputsKeyword) == 0 &&
               position <= 2) {
      *generated_outputs = value;
      position = 3;
    } else if (FileTools::strcasecmp(keyword, dataset_file::kErrorKeyword) == 0 && position <= 3) {
      *error = non_negative(value);
      position = 4;
    } else if (FileTools::strcasecmp(keyword, dataset_file::kRowsKeyword) == 0) {
      *rows = non_negative(value);
    } else {
      return BAD_FORMAT;
    }
  }
  return SUCCESS;
}

TLabelList* ReadLabelList(char* scratch, TextInput& in) {
  auto list = std::make_unique<TLabelList>();
  ReadLabelListInto(scratch, in, list.get());
  return list.release();
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The header counts for one or two tables, or BAD_ARGUMENT.
int DeriveCounts(const Data* first, const Data* second, int* inputs, int* expected,
                 int* generated, int* error, int* rows) {
  *rows = -1;
  *inputs = *expected = *generated = *error = 0;
  if (first != nullptr) {
    *rows = first->GetNumRows();
    *inputs = first->GetNumInputs();
    *expected = first->GetNumOutputs();
    if (first->HasLabels()) {
      const int LngExpectedOutputs = *expected;
      FatalAssert(LngExpectedOutputs == 0, "LngExpectedOutputs == 0", kFilerFile, 498);
      *expected = dataset_file::kLabelsCount;
    }
  }
  if (second != nullptr) {
    if (first == nullptr) {
      *rows = second->GetNumRows();
    } else if (second->GetNumRows() != *rows) {
      return BAD_ARGUMENT;
    }
    *generated = second->GetNumInputs();
    *error = second->GetNumOutputs();
    if (second->HasLabels()) {
      const int LngCalculatedOutputs = *generated;
      FatalAssert(LngCalculatedOutputs == 0, "LngCalculatedOutputs == 0", kFilerFile, 513);
      *generated = dataset_file::kLabelsCount;
    }
  }
  return *rows < 0 ? BAD_ARGUMENT : SUCCESS;
}

// Column counts below zero mean none.
int Columns(int count) { return count > 0 ? count : 0; }

// A slot that the table cannot supply is refused by the table itself, with
// the accessor the row would have used first.
void RequireRow(const Data& table, int slot) {
  if (table.IsValidRow(slot)) return;
  if (table.GetNumInputs() > 0) table.GetInputDatum(slot, 0);
  if (table.HasLabels()) table.GetLabels(slot);
  if (table.GetNumOutputs() > 0) table.GetOutputDatum(slot, 0);
}

// The shape of a file that holds the given tables.
DataSetShape ShapeOf(const Data* first, const Data* second, int rows) {
  DataSetShape shape;
  shape.rows = rows;
  if (first != nullptr) {
    shape.first = true;
    shape.labels1 = first->HasLabels();
    shape.inputs = Columns(first->GetNumInputs());
    shape.expected = shape.labels1 ? 0 : Columns(first->GetNumOutputs());
  }
  if (second != nullptr) {
    shape.second = true;
    shape.labels2 = second->HasLabels();
    shape.generated = shape.labels2 ? 0 : Columns(second->GetNumInputs());
    shape.error = Columns(second->GetNumOutputs());
  }
  return shape;
}

// Hands every slot of the tables, in slot order, to emit as the row
// arrays and lists of dataset_file::WriteRowTo.
template <class Emit>
void EachRow(const Data* first, const Data* second, const DataSetShape& shape, Emit emit) {
  for (int slot = 0; slot < shape.rows; ++slot) {
    if (first != nullptr) RequireRow(*first, slot);
    if (second != nullptr) RequireRow(*second, slot);
    emit(shape.inputs > 0 ? first->InputRowData(slot) : nullptr,
         shape.expected > 0 ? first->OutputRowData(slot) : nullptr,
         shape.labels1 ? first->GetLabels(slot) : nullptr,
         shape.generated > 0 ? second->InputRowData(slot) : nullptr,
         shape.error > 0 ? second->OutputRowData(slot) : nullptr,
         shape.labels2 ? second->GetLabels(slot) : nullptr);
  }
}

int Finish(TextOutput& out) { return out.Close() ? SUCCESS : OPEN_FAILED; }

}  // namespace

int WriteDataSetHeader(char* scratch, const char* name, int inputs, int expected_outputs,
                       int generated_outputs, int error, int rows) {
  if (rows < 0) return BAD_ARGUMENT;
  TextOutput out;
  if (!out.Open(name, TextOutput::Mode::kCreate)) return OPEN_FAILED;
  dataset_file::WriteHeaderTo(scratch, out, inputs, expected_outputs, generated_outputs, error,
                              rows);
  return Finish(out);
}

int WriteDataSetRows(char* scratch, const char* name, const Data* first, const Data* second,
                     TKQstructure* options) {
  delete options;
  int inputs, expected, generated, error, rows;
  const int code = DeriveCounts(first, second, &inputs, &expected, &generated, &error, &rows);
  if (code != SUCCESS) return code;
  TextOutput out;
  if (!out.Open(name, TextOutput::Mode::kAppend)) return OPEN_FAILED;
  const DataSetShape shape = ShapeOf(first, second, rows);
  EachRow(first, second, shape,
          [&](auto... row) { dataset_file::WriteRowTo(scratch, out, shape, row...); });
  return Finish(out);
}

int WriteDataSetTrailer(char* scratch, const char* name) {
  TextOutput out;
  if (!out.Open(name, TextOutput::Mode::kAppend)) return OPEN_FAILED;
  dataset_file::WriteTrailerTo(scratch, out);
  return Finish(out);
}

void WriteLabelList(char* scratch, TextOutput& out, const TLabelList& list) {
  OpenBracket(scratch, out, true);
  for (int i = 0; i < list.count; ++i) {
    const TLabel& label = list.labels[i];
    if (label.value == 1.0) {
      WriteItem(scratch, TagWord, label.name, nullptr, out, false);
    } else {
      WriteNumberValue(scratch, out, label.name, label.value, kLabelPrecision, false);
    }
  }
  CloseBracket(scratch, out, true, false);
  out.Put(' ');
}

int WriteDataSet(char* scratch, TextOutput& out, const Data* first, const Data* second) {
  int inputs, expected, generated, error, rows;
  const int code = DeriveCounts(first, second, &inputs, &expected, &generated, &error, &rows);
  if (code != SUCCESS) return code;
  const DataSetShape shape = ShapeOf(first, second, rows);
  dataset_file::WriteHeaderTo(scratch, out, inputs, expected, generated, error, rows);
  EachRow(first, second, shape,
          [&](auto... row) { dataset_file::WriteRowTo(scratch, out, shape, row...); });
  dataset_file::WriteTrailerTo(scratch, out);
  return SUCCESS;
}

int SaveDataSet(char* scratch, const char* name, const Data* first, const Data* second,
                TKQstructure* options) {
  delete options;
  int inputs, expected, generated, error, rows;
  int code = DeriveCounts(first, second, &inputs, &expected, &generated, &error, &rows);
  if (code != SUCCESS) return code;

  // Written in one go (the same text as the three writers in turn) and put
  // in place only when complete.
  const DataSetShape shape = ShapeOf(first, second, rows);
  int system_error = 0;
  {
    DataSetRowWriter writer(scratch);
    code = writer.Open(name, shape);
    if (code == SUCCESS) {
      EachRow(first, second, shape, [&](auto... row) { writer.WriteRow(row...); });
      code = writer.Commit();
    }
    system_error = writer.SystemError();
  }
  if (code == OPEN_FAILED) errno = system_error;  // past the writer's clean-up
  return code;
}

// ---------------------------------------------------------------------------
// Row by row

struct DataSetRowReader::State {
  TextInput in;
  Layout layout;
  std::string name;
  std::string dataset_name;
  std::string data_name;
  std::int64_t split_label_at = -1;
};

DataSetRowReader::DataSetRowReader(char* scratch) : scratch_(scratch) {}
DataSetRowReader::~DataSetRowReader() = default;

int DataSetRowReader::Open(const char* name) {
  state_ = std::make_unique<State>();
  state_->name = name;
  if (!state_->in.Open(name)) return OPEN_FAILED;
  return FileTools::NamingFile(name, [this] {
    return ReadPrologue(scratch_, state_->in, &state_->layout, &state_->dataset_name,
                        &state_->data_name);
  });
}

const DataSetShape& DataSetRowReader::Shape() const { return state_->layout; }

void DataSetRowReader::ReadRow(double* inputs, double* expected, double* generated,
                               double* errors, TLabelList* labels1, TLabelList* labels2) {
  if (!state_->layout.first && !state_->layout.second) return;  // rows hold nothing
  State& state = *state_;
  FileTools::NamingFile(state.name.c_str(), [&] {
    ReadRowInto(scratch_, state.in, state.data_name.c_str(), state.layout, inputs, expected,
                generated, errors, labels1, labels2, &state.split_label_at);
  });
}

void DataSetRowReader::Finish() {
  FileTools::NamingFile(state_->name.c_str(), [this] {
    ExpectEnd(scratch_, state_->in, state_->data_name.c_str());
    ExpectEnd(scratch_, state_->in, state_->dataset_name.c_str());
    ExpectEnd(scratch_, state_->in, nullptr);
  });
}

bool DataSetRowReader::FileStatus(struct stat* status) const {
  return state_ != nullptr && state_->in.FileStatus(status);
}

int DataSetRowReader::OpenError() const { return state_->in.OpenError(); }

std::int64_t DataSetRowReader::Offset() const {
  const std::uint64_t read = state_->in.Position();
  return read > 0 ? static_cast<std::int64_t>(read - 1) : 0;
}

std::int64_t DataSetRowReader::SplitLabelOffset() const { return state_->split_label_at; }

std::uint64_t DataSetRowReader::Position() const { return state_->in.Position(); }

bool DataSetRowReader::SeekTo(std::uint64_t position) { return state_->in.SeekTo(position); }

int DataSetRowReader::PeekPastSpace(std::uint64_t mark, std::uint64_t* at, bool* over) {
  TextInput& in = state_->in;
  for (;;) {
    const int c = SkipSeparatorsAndGet(in);
    if (c == '/') {
      const std::uint64_t start = in.Position() - 1;
      const int next = in.Get();
      if (next == '*') {
        FileTools::NamingFile(state_->name.c_str(), [&] { SkipComment(scratch_, in); });
        if (start < mark && in.Position() > mark) *over = true;
        continue;
      }
      if (next != TextInput::kEof) in.Unget();
    }
    if (c != TextInput::kEof) in.Unget();
    *at = in.Position();
    return c;
  }
}
