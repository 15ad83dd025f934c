// Writing DataSet files: the header, rows and trailer that SaveDataSet and
// the row writer share, and the row writer itself.
#include <memory>
#include <string_view>

#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/FilerInternals.h"
#include "Working/FileHandler/ParseTools.h"

namespace dataset_file {

namespace {

void WriteNumbers(TextOutput& out, const double* values, int n) {
  // Every numeric run in a row is written with kDataDigits.
  out.WriteGeneralRun(values, n, kDataDigits);
}

}  // namespace

void WriteRowTo(char* scratch, TextOutput& out, const DataSetShape& shape, const double* inputs,
                const double* expected, const TLabelList* list1, const double* generated,
                const double* errors, const TLabelList* list2) {
  // A label list is written after all numbers instead of in its column place when numbers would
  // follow it. labels1 moves when generated or error columns exist, and labels2 moves when error
  // columns exist.
  const bool defer1 = shape.labels1 && (shape.generated > 0 || shape.error > 0);
  const bool defer2 = shape.labels2 && shape.error > 0;
  // A null list pointer is written as this empty list.
  const TLabelList none;
  if (shape.first) {
    WriteNumbers(out, inputs, shape.inputs);
    // Two blanks separate the column groups. For example, with two inputs, labels1 and one error
    // column, a row is: the inputs, blanks, blanks, no generated numbers, blanks, the error, then
    // the labels.
    out.Write("  ");
    if (shape.labels1) {
      if (!defer1) WriteLabelList(scratch, out, list1 != nullptr ? *list1 : none);
    } else {
      WriteNumbers(out, expected, shape.expected);
    }
  }
  if (shape.second) {
    out.Write("  ");
    if (shape.labels2) {
      if (!defer2) WriteLabelList(scratch, out, list2 != nullptr ? *list2 : none);
    } else {
      WriteNumbers(out, generated, shape.generated);
    }
    out.Write("  ");
    WriteNumbers(out, errors, shape.error);
  }
  if (defer1) WriteLabelList(scratch, out, list1 != nullptr ? *list1 : none);
  if (defer2) WriteLabelList(scratch, out, list2 != nullptr ? *list2 : none);
  out.Newline();
}

void WriteHeaderTo(char* scratch, TextOutput& out, int inputs, int expected_outputs,
                   int generated_outputs, int error, int rows) {
  auto attribute = [&](const char* keyword, int value) {
    // A count equal to kLabelsCount is written as the word kLabelsValue instead of a number. Open
    // passes it for a table whose outputs are labels.
    if (value == kLabelsCount) {
      WriteStringValue(scratch, out, keyword, kLabelsValue, true);
    } else {
      WriteIntegerValue(scratch, out, keyword, value, true);
    }
  };
  // Attributes go in a fixed order, rows first, and the Data tag is left open for the rows.
  // WriteTrailerTo closes both tags in reverse order.
  WriteFormatVersion(scratch, out);
  WriteOpenTag(scratch, out, kDataSetKeyword, true);
  attribute(kRowsKeyword, rows);
  attribute(kInputsKeyword, inputs);
  attribute(kExpectedOutputsKeyword, expected_outputs);
  attribute(kGeneratedOutputsKeyword, generated_outputs);
  attribute(kErrorKeyword, error);
  WriteNewline(scratch, out);
  WriteOpenTag(scratch, out, kDataKeyword, true);
}

void WriteTrailerTo(char* scratch, TextOutput& out) {
  WriteEndTag(scratch, out, kDataKeyword);
  WriteNewline(scratch, out);
  WriteEndTag(scratch, out, kDataSetKeyword);
}

}  // namespace dataset_file

// ---------------------------------------------------------------------------
// Row by row

// The output is opened in replace mode: it appears at name only at Close;
// abandoned unclosed, it never does.
struct DataSetRowWriter::State {
  TextOutput out;
  DataSetShape shape;
};

DataSetRowWriter::DataSetRowWriter(char* scratch) : scratch_(scratch) {}

DataSetRowWriter::~DataSetRowWriter() = default;

int DataSetRowWriter::Open(const char* name, const DataSetShape& shape) {
  // Bad arguments return before state_ or the file is touched.
  if (shape.rows < 0 || (!shape.first && !shape.second)) return BAD_ARGUMENT;
  // state_ is replaced before the open, so after a failed open SystemError reports the output's
  // reason.
  state_ = std::make_unique<State>();
  state_->shape = shape;
  if (!state_->out.Open(name, TextOutput::Mode::kReplace)) return OPEN_FAILED;
  // A labels flag wins over the column counts. A table not in the shape gets 0 for its counts.
  const int expected =
      shape.labels1 ? dataset_file::kLabelsCount : (shape.first ? shape.expected : 0);
  const int generated =
      shape.labels2 ? dataset_file::kLabelsCount : (shape.second ? shape.generated : 0);
  dataset_file::WriteHeaderTo(scratch_, state_->out, shape.first ? shape.inputs : 0, expected,
                              generated, shape.second ? shape.error : 0, shape.rows);
  return SUCCESS;
}

void DataSetRowWriter::WriteRow(const double* inputs, const double* expected,
                                const TLabelList* labels1, const double* generated,
                                const double* errors, const TLabelList* labels2) {
  // WriteRow needs a state_ from a call to Open.
  dataset_file::WriteRowTo(scratch_, state_->out, state_->shape, inputs, expected, labels1,
                           generated, errors, labels2);
}

// The row is formatted with the open shape into the caller's text instead of the file.
// WriteRowText writes such text to the file as it stands.
void DataSetRowWriter::AppendRowText(TextOutput& text, const double* inputs, const double* expected,
                                     const TLabelList* labels1, const double* generated,
                                     const double* errors, const TLabelList* labels2) const {
  dataset_file::WriteRowTo(scratch_, text, state_->shape, inputs, expected, labels1, generated,
                           errors, labels2);
}

// Same as the overload above, with the caller's scratch in place of the one given at construction.
void DataSetRowWriter::AppendRowText(char* scratch, TextOutput& text, const double* inputs,
                                     const double* expected, const TLabelList* labels1,
                                     const double* generated, const double* errors,
                                     const TLabelList* labels2) const {
  dataset_file::WriteRowTo(scratch, text, state_->shape, inputs, expected, labels1, generated,
                           errors, labels2);
}

void DataSetRowWriter::WriteRowText(std::string_view text) { state_->out.Write(text); }

int DataSetRowWriter::SystemError() const {
  // Before any Open this reports 0.
  return state_ != nullptr ? state_->out.SystemError() : 0;
}

int DataSetRowWriter::Commit() {
  // The trailer must follow every row. Only a successful Close makes the file appear at name; a
  // failed close returns OPEN_FAILED.
  dataset_file::WriteTrailerTo(scratch_, state_->out);
  return state_->out.Close() ? SUCCESS : OPEN_FAILED;
}
