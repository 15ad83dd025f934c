/*
 * Implements the ring-ordered table declared in Data.h. An append picks its slot with
 * NextAppendSlot, extends the numeric blocks and label chunks only as far as that slot through
 * GrowToHold and Allocate, and then updates first, last and the row count in AdvanceRing; the
 * chosen slot always becomes the new last. Accessors by slot test the slot with IsValidRow before
 * touching storage, and the throwing ones report misuse through Refuse before changing anything.
 * The cursor methods move MbrNdxCurrentRow around the same ring and share CopyCurrentRowOut, which
 * reads through the column selections installed by SetInputSelection or SetSelection.
 */
#include "Working/DataObject/Data.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "Working/Exceptions/Exceptions.h"
#include "Working/Exceptions/FatalAssert.h"

namespace {

// Given to FatalAssert as the file in which a failed assertion sits.
constexpr char kDataFile[] = "Working/DataObject/Data.cpp";

// The table's messages. The first four are the documented ones; the rest
// refuse calls that have no meaning on the table at hand.
constexpr char kBadParameter[] = "Bad Parameter";
constexpr char kInvalidRow[] = "Invalid Data Row";
constexpr char kInvalidInputColumn[] = "Invalid Input Data Column";
constexpr char kInvalidOutputColumn[] = "Invalid Output Data Column";
constexpr char kBlockFault[] = "Data Block Fault";
constexpr char kNoLabels[] = "Table Has No Labels";
constexpr char kNoSlots[] = "Table Has No Row Slots";
constexpr char kNoDataRows[] = "No Data Rows";
constexpr char kInvalidColumnCount[] = "Invalid Column Count";
constexpr char kInvalidLabelName[] = "Invalid Label Name";

// Label list chunks: chunk 0 holds slots 0 .. 15, chunk k >= 1 the slots
// from 16 * 2^(k-1) up to twice that.
constexpr std::size_t kFirstChunk = 16;

// First slot of chunk k: 0, 16, 32, 64 for k = 0, 1, 2, 3, so each chunk k >= 1 is as long as all
// chunks before it together.
std::size_t ChunkStart(std::size_t k) { return k == 0 ? 0 : kFirstChunk << (k - 1); }

// Inverse of ChunkStart: slot 40 gives 40 / 16 = 2, bit_width 2, chunk 2, which starts at 32; slot
// 100 gives 6, bit_width 3, chunk 3 starting at 64.
std::size_t ChunkOf(std::size_t slot) {
  return slot < kFirstChunk ? 0 : static_cast<std::size_t>(std::bit_width(slot / kFirstChunk));
}

// Every refusal carries kBadParameter as its category and no details; [[noreturn]] lets the check
// helpers throw without an else branch.
[[noreturn]] void Refuse(const char* message, const char* origin) {
  throw TException(message, kBadParameter, origin, nullptr);
}

// Half-open test against the block's elements. std::less gives a total order even for pointers
// into other objects, where the built-in < is unspecified; a null p or an empty block yields
// false.
template <class Block>
bool PointsInto(const Block& block, const double* p) {
  if (p == nullptr || block.empty()) return false;
  const std::less<const double*> before;
  return !before(p, block.data()) && before(p, block.data() + block.size());
}

}  // namespace

// The ring starts empty with first, last and cursor at 0, so slot 0 already passes IsValidRow.
Data::Data(int slots, int inputs, int outputs, bool labels)
    : MbrNdxRows(slots), MbrNdxDataRows(0), MbrLngInputs(inputs), MbrLngOutputs(outputs),
      MbrBlnLabels(labels), MbrNdxFirstRow(0), MbrNdxLastRow(0), MbrNdxCurrentRow(0),
      MbrLngSelectedInputs(0), MbrLngSelectedOutputs(0), allocated_rows_(0) {
  // Only slot 0 gets storage now: it is readable (as zeros) even before the
  // first row arrives. Everything else grows with AppendRow.
  if (MbrNdxRows > 0) {
    // Allocates exactly one row: wanted is max(0 + 1, 2 * 0) = 1, capped by the slot count.
    GrowToHold(0);
    if (MbrLngInputs > 0) {
      FatalAssert(!MbrDyaRtpInputs.empty(), "MbrDyaRtpInputs != 0", kDataFile, 107);
    }
    if (MbrLngOutputs > 0) {
      FatalAssert(!MbrDyaRtpOutputs.empty(), "MbrDyaRtpOutputs != 0", kDataFile, 126);
    }
  }
}

Data::~Data() = default;

// A negative slot, or any slot of a table with no slots, is invalid. Wrapped (last < first, only
// once full), the valid slots are first .. end and 0 .. last; with 5 slots, first 1 and last 0,
// all five are valid.
bool Data::IsValidRow(int slot) const {
  if (slot < 0 || slot >= MbrNdxRows) return false;
  if (MbrNdxFirstRow <= MbrNdxLastRow) return slot >= MbrNdxFirstRow && slot <= MbrNdxLastRow;
  return slot >= MbrNdxFirstRow || slot <= MbrNdxLastRow;
}

void Data::GrowToHold(int slot) {
  if (slot < allocated_rows_) return;
  // Doubling keeps appends amortised constant; the slot count caps it.
  const std::int64_t wanted = std::max<std::int64_t>(slot + std::int64_t{1}, 2 * std::int64_t{allocated_rows_});
  // Example: with 16 rows allocated, slot 16 asks for max(17, 32) = 32 rows, fewer if the table
  // has fewer slots; 64-bit arithmetic keeps 2 * allocated_rows_ from overflowing int.
  Allocate(static_cast<std::size_t>(std::min<std::int64_t>(wanted, MbrNdxRows)));
}

// Counts beyond the slot count are cut to it; a count not above the current storage does nothing.
void Data::Reserve(int rows) {
  if (rows > allocated_rows_) Allocate(static_cast<std::size_t>(std::min(rows, MbrNdxRows)));
}

// resize keeps existing values and zero-fills new rows, but may move the block, which is why
// AppendRow stages arguments pointing into it before growing.
void Data::Allocate(std::size_t rows) {
  if (rows <= static_cast<std::size_t>(allocated_rows_)) return;
  if (const std::size_t width = Width(MbrLngInputs); width > 0) {
    MbrDyaRtpInputs.reserve(rows * width);
    MbrDyaRtpInputs.resize(rows * width, 0.0);
    FatalAssert(MbrDyaRtpInputs.size() == rows * width, "RtpNewInputRow != 0", kDataFile, 113);
  }
  if (const std::size_t width = Width(MbrLngOutputs); width > 0) {
    MbrDyaRtpOutputs.reserve(rows * width);
    MbrDyaRtpOutputs.resize(rows * width, 0.0);
    FatalAssert(MbrDyaRtpOutputs.size() == rows * width, "RtpNewOutputRow != 0", kDataFile, 132);
  }
  if (MbrBlnLabels) {
    // Whole chunks, the last one cut at the slot count; earlier chunks stay
    // where they are, so lists already handed out never move.
    while (ChunkStart(MbrDyaLabels.size()) < rows) {
      // Example with 40 slots and rows 40: chunks of 16, 16, then min(64, 40) - 32 = 8 slots;
      // chunk 3 would start at 64, so the loop stops. Chunks are whole, so labels may cover more
      // slots than allocated_rows_.
      const std::size_t k = MbrDyaLabels.size();
      const std::size_t start = ChunkStart(k);
      const std::size_t length =
          std::min(ChunkStart(k + 1), static_cast<std::size_t>(MbrNdxRows)) - start;
      MbrDyaLabels.push_back(std::make_unique<TLabelList[]>(length));
    }
  }
  allocated_rows_ = static_cast<int>(rows);
}

// No checks: the caller has verified that the table is labelled and that the slot has storage.
TLabelList& Data::LabelsAt(int slot) {
  const std::size_t k = ChunkOf(static_cast<std::size_t>(slot));
  return MbrDyaLabels[k][static_cast<std::size_t>(slot) - ChunkStart(k)];
}

const TLabelList& Data::LabelsAt(int slot) const {
  const std::size_t k = ChunkOf(static_cast<std::size_t>(slot));
  return MbrDyaLabels[k][static_cast<std::size_t>(slot) - ChunkStart(k)];
}

bool Data::PointsIntoStorage(const double* p) const {
  return PointsInto(MbrDyaRtpInputs, p) || PointsInto(MbrDyaRtpOutputs, p);
}

void Data::CheckRow(int slot, const char* origin) const {
  if (!IsValidRow(slot)) Refuse(kInvalidRow, origin);
}

void Data::CheckLabelled(const char* origin) const {
  if (!MbrBlnLabels) Refuse(kNoLabels, origin);
}

void Data::CheckStoredRows(const char* origin) const {
  if (MbrNdxDataRows <= 0) Refuse(kNoDataRows, origin);
}

// ---- Storing rows ----------------------------------------------------------

int Data::NextAppendSlot() const {
  // Empty: slot 0. Filling: slots 0 .. DataRows-1 are taken, so DataRows is next. Full: the slot
  // after last, which is first, the oldest row, so it gets overwritten.
  if (MbrNdxDataRows == 0) return 0;
  if (MbrNdxDataRows < MbrNdxRows) return MbrNdxDataRows;
  return MbrNdxLastRow + 1 == MbrNdxRows ? 0 : MbrNdxLastRow + 1;
}

// Leaves last equal to the slot NextAppendSlot just returned, so it must follow that call. The
// first row keeps first and last at 0; a full table with 5 slots moves first 4 and last 3 to 0 and
// 4.
void Data::AdvanceRing() {
  if (MbrNdxDataRows == 0) {
    MbrNdxDataRows = 1;
  } else if (MbrNdxDataRows < MbrNdxRows) {
    ++MbrNdxDataRows;
    MbrNdxLastRow = MbrNdxDataRows - 1;
  } else {
    MbrNdxFirstRow = MbrNdxFirstRow + 1 == MbrNdxRows ? 0 : MbrNdxFirstRow + 1;
    MbrNdxLastRow = MbrNdxLastRow + 1 == MbrNdxRows ? 0 : MbrNdxLastRow + 1;
  }
}

// A null part leaves the slot as it was: zeros in fresh storage, the old values when overwriting.
void Data::CopyRowIn(int slot, const double* inputs, const double* outputs) {
  // memmove: a caller may hand back a row of this very slot.
  if (inputs != nullptr && MbrLngInputs > 0) {
    std::memmove(InputRow(slot), inputs, Width(MbrLngInputs) * sizeof(double));
  }
  if (outputs != nullptr && MbrLngOutputs > 0) {
    std::memmove(OutputRow(slot), outputs, Width(MbrLngOutputs) * sizeof(double));
  }
}

// Delegates to the moving overload with a private copy, so the caller's list stays intact; on an
// unlabelled table the copy stays empty.
void Data::AppendRow(const double* inputs, const double* outputs, const TLabelList* labels) {
  // Copy the list first: it may be the list of the slot this row overwrites.
  TLabelList copy;
  if (MbrBlnLabels && labels != nullptr) copy = *labels;
  AppendRow(inputs, outputs, std::move(copy));
}

void Data::AppendRow(const double* inputs, const double* outputs, TLabelList&& labels) {
  FatalAssert(MbrNdxDataRows <= MbrNdxRows, "MbrNdxDataRows <= MbrNdxRows", kDataFile, 671);
  // Refused before the list is taken over or the ring changes.
  if (MbrNdxRows <= 0) Refuse(kNoSlots, "Data::AppendRow");
  // Taken over first, in case it is the list of the slot this row overwrites.
  TLabelList list = MbrBlnLabels ? std::move(labels) : TLabelList();
  // Chosen before AdvanceRing, which depends on the old ring state.
  const int slot = NextAppendSlot();
  std::vector<double> staged_inputs;
  std::vector<double> staged_outputs;
  // Only growth can reallocate the blocks; without it the pointers stay valid and CopyRowIn's
  // memmove handles overlap.
  if (slot >= allocated_rows_) {
    // Growing moves the storage; rows taken from it must be saved first.
    if (PointsIntoStorage(inputs)) {
      staged_inputs.assign(inputs, inputs + Width(MbrLngInputs));
      inputs = staged_inputs.data();
    }
    if (PointsIntoStorage(outputs)) {
      staged_outputs.assign(outputs, outputs + Width(MbrLngOutputs));
      outputs = staged_outputs.data();
    }
    GrowToHold(slot);
  }
  // Runs only after growth succeeds, so a failed allocation never leaves the ring claiming a slot
  // without storage.
  AdvanceRing();
  CopyRowIn(slot, inputs, outputs);
  if (MbrBlnLabels) LabelsAt(slot) = std::move(list);
}

void Data::AppendRows(const double* const* inputs, const double* const* outputs, int n,
                      const TLabelList* labels) {
  // n of 0 or less appends nothing; a throw part way leaves the earlier rows stored.
  for (int i = 0; i < n; ++i) {
    AppendRow(inputs != nullptr ? inputs[i] : nullptr, outputs != nullptr ? outputs[i] : nullptr,
              labels != nullptr ? &labels[i] : nullptr);
  }
}

void Data::SetRow(int slot, const double* inputs, const double* outputs,
                  const TLabelList* labels) {
  CheckRow(slot, "Data::SetRow");
  CopyRowIn(slot, inputs, outputs);
  if (MbrBlnLabels) {
    TLabelList& target = LabelsAt(slot);
    if (labels == nullptr) {
      target.Clear();
    } else {
      target = *labels;
    }
  }
}

// ---- Access by slot --------------------------------------------------------

double Data::GetInputDatum(int slot, int column) const {
  // The slot is checked before the column, so a call wrong in both reports an invalid row.
  CheckRow(slot, "Data::GetInputDatum");
  if (column < 0 || column >= MbrLngInputs) Refuse(kInvalidInputColumn, "Data::GetInputDatum");
  return InputRow(slot)[column];
}

double Data::GetOutputDatum(int slot, int column) const {
  CheckRow(slot, "Data::GetOutputDatum");
  if (column < 0 || column >= MbrLngOutputs) Refuse(kInvalidOutputColumn, "Data::GetOutputDatum");
  return OutputRow(slot)[column];
}

void Data::SetInputDatum(int slot, int column, double value) {
  CheckRow(slot, "Data::SetInputDatum");
  if (column < 0 || column >= MbrLngInputs) Refuse(kInvalidInputColumn, "Data::SetInputDatum");
  InputRow(slot)[column] = value;
}

void Data::SetOutputDatum(int slot, int column, double value) {
  CheckRow(slot, "Data::SetOutputDatum");
  if (column < 0 || column >= MbrLngOutputs) Refuse(kInvalidOutputColumn, "Data::SetOutputDatum");
  OutputRow(slot)[column] = value;
}

// The slot check applies even on an unlabelled table, which then yields null.
TLabelList* Data::GetLabels(int slot) {
  CheckRow(slot, "Data::GetLabels");
  return MbrBlnLabels ? &LabelsAt(slot) : nullptr;
}

const TLabelList* Data::GetLabels(int slot) const {
  CheckRow(slot, "Data::GetLabels");
  return MbrBlnLabels ? &LabelsAt(slot) : nullptr;
}

void Data::SetLabels(int slot, const TLabelList* labels) {
  CheckRow(slot, "Data::SetLabels");
  CheckLabelled("Data::SetLabels");
  TLabelList& target = LabelsAt(slot);
  if (labels == nullptr) {
    target.Clear();
  } else {
    target = *labels;  // safe when labels is this or another slot's list
  }
}

void Data::ClearLabels(int slot) {
  CheckRow(slot, "Data::ClearLabels");
  CheckLabelled("Data::ClearLabels");
  LabelsAt(slot).Clear();
}

void Data::AppendLabel(int slot, double value, const char* name) {
  // Checks run slot, labels, then name, so the first failing one names the error.
  CheckRow(slot, "Data::AppendLabel");
  CheckLabelled("Data::AppendLabel");
  if (name == nullptr) Refuse(kInvalidLabelName, "Data::AppendLabel");
  LabelsAt(slot).AddLabel(name, value);
}

void Data::GetInputRow(int slot, double* row) const {
  CheckRow(slot, "Data::GetInputRow");
  if (row != nullptr && MbrLngInputs > 0) std::copy_n(InputRow(slot), Width(MbrLngInputs), row);
}

void Data::GetOutputRow(int slot, double* row) const {
  CheckRow(slot, "Data::GetOutputRow");
  if (row != nullptr && MbrLngOutputs > 0) {
    std::copy_n(OutputRow(slot), Width(MbrLngOutputs), row);
  }
}

// Validates every entry before returning, so callers that install the result change nothing on
// failure; n 2 with columns {0, 5} and limit 3 refuses on the 5.
std::vector<int> Data::CheckedColumns(int n, const int* columns, int limit, const char* message,
                                      const char* origin) {
  if (n < 0 || (n > 0 && columns == nullptr)) Refuse(kInvalidColumnCount, origin);
  for (int i = 0; i < n; ++i) {
    if (columns[i] < 0 || columns[i] >= limit) Refuse(message, origin);
  }
  return std::vector<int>(columns, columns + n);
}

void Data::GetInputRow(int slot, double* row, int n, const int* columns) const {
  CheckRow(slot, "Data::GetInputRow");
  // Called for its checks only; the returned copy is discarded and the caller's array is read
  // below.
  CheckedColumns(n, columns, MbrLngInputs, kInvalidInputColumn, "Data::GetInputRow");
  if (row == nullptr) return;
  const double* source = InputRow(slot);
  for (int i = 0; i < n; ++i) row[i] = source[columns[i]];
}

void Data::GetOutputRow(int slot, double* row, int n, const int* columns) const {
  CheckRow(slot, "Data::GetOutputRow");
  CheckedColumns(n, columns, MbrLngOutputs, kInvalidOutputColumn, "Data::GetOutputRow");
  if (row == nullptr) return;
  const double* source = OutputRow(slot);
  for (int i = 0; i < n; ++i) row[i] = source[columns[i]];
}

int Data::GetBlock(double** inputs, double** outputs, int start, int end) const {
  // Only start is checked. Clipping end to last keeps every slot of an ascending walk from a valid
  // start among the stored rows, so the per-row checks below pass.
  if (!IsValidRow(start)) Refuse(kBlockFault, "Data::GetBlock");
  end = std::min(end, MbrNdxLastRow);
  int count = 0;
  // count doubles as the index into the caller's arrays; a null array passes null rows, which copy
  // nothing.
  for (int slot = start; slot <= end; ++slot, ++count) {
    GetInputRow(slot, inputs != nullptr ? inputs[count] : nullptr);
    GetOutputRow(slot, outputs != nullptr ? outputs[count] : nullptr);
  }
  return count;
}

const double* Data::InputRowData(int slot) const {
  FatalAssert(IsValidRow(slot), "IsValidRow(slot)", kDataFile, __LINE__);
  return MbrLngInputs > 0 ? InputRow(slot) : nullptr;
}

const double* Data::OutputRowData(int slot) const {
  FatalAssert(IsValidRow(slot), "IsValidRow(slot)", kDataFile, __LINE__);
  return MbrLngOutputs > 0 ? OutputRow(slot) : nullptr;
}

// ---- Cursor ----------------------------------------------------------------

void Data::Rewind() { MbrNdxCurrentRow = MbrNdxLastRow; }

// With one row the cursor stays on first. Unwrapped, stepping past last returns to first; wrapped,
// the table is full and every slot valid, so the step just wraps at the slot count, 4 to 0 with 5
// slots.
void Data::GetNextRow(double* inputs, double* outputs, TLabelList** labels) {
  CheckStoredRows("Data::GetNextRow");
  if (MbrNdxDataRows == 1) {
    MbrNdxCurrentRow = MbrNdxFirstRow;
  } else if (MbrNdxFirstRow <= MbrNdxLastRow) {
    MbrNdxCurrentRow = MbrNdxCurrentRow + 1 > MbrNdxLastRow ? MbrNdxFirstRow : MbrNdxCurrentRow + 1;
  } else {
    MbrNdxCurrentRow = MbrNdxCurrentRow + 1 >= MbrNdxRows ? 0 : MbrNdxCurrentRow + 1;
  }
  CopyCurrentRowOut(inputs, outputs, labels, MbrDyaSelectedInputs == nullptr);
}

// Mirror of GetNextRow: stepping before first goes to last, or, wrapped, 0 goes to the final slot.
// No labels are handed out.
void Data::GetPreviousRow(double* inputs, double* outputs) {
  CheckStoredRows("Data::GetPreviousRow");
  if (MbrNdxDataRows == 1) {
    MbrNdxCurrentRow = MbrNdxFirstRow;
  } else if (MbrNdxFirstRow <= MbrNdxLastRow) {
    MbrNdxCurrentRow = MbrNdxCurrentRow - 1 < MbrNdxFirstRow ? MbrNdxLastRow : MbrNdxCurrentRow - 1;
  } else {
    MbrNdxCurrentRow = MbrNdxCurrentRow - 1 < 0 ? MbrNdxRows - 1 : MbrNdxCurrentRow - 1;
  }
  CopyCurrentRowOut(inputs, outputs, nullptr, false);
}

void Data::GetCurrentRow(double* inputs, double* outputs, TLabelList** labels) {
  // CheckRow rather than CheckStoredRows: on an empty table with slots, cursor 0 is valid and the
  // row reads as zeros.
  CheckRow(MbrNdxCurrentRow, "Data::GetCurrentRow");
  CopyCurrentRowOut(inputs, outputs, labels, true);
}

// No checks of its own: callers have placed the cursor on a valid slot, and selection entries were
// range-checked when installed. With a selection the buffer needs room for the selection's count.
void Data::CopyCurrentRowOut(double* inputs, double* outputs, TLabelList** labels,
                             bool give_labels) {
  const int slot = MbrNdxCurrentRow;
  const double* input_row = InputRow(slot);
  const double* output_row = OutputRow(slot);
  if (inputs != nullptr) {
    if (MbrDyaSelectedInputs == nullptr) {
      std::copy_n(input_row, Width(MbrLngInputs), inputs);
    } else {
      for (int i = 0; i < MbrLngSelectedInputs; ++i) inputs[i] = input_row[MbrDyaSelectedInputs[i]];
    }
  }
  if (outputs != nullptr) {
    // An output selection counts only together with an input selection.
    if (MbrDyaSelectedInputs == nullptr || MbrDyaSelectedOutputs == nullptr) {
      std::copy_n(output_row, Width(MbrLngOutputs), outputs);
    } else {
      for (int i = 0; i < MbrLngSelectedOutputs; ++i) {
        outputs[i] = output_row[MbrDyaSelectedOutputs[i]];
      }
    }
  }
  if (give_labels && labels != nullptr) {
    *labels = MbrBlnLabels ? &LabelsAt(slot) : nullptr;
  }
}

// ---- Column selections -----------------------------------------------------

namespace {

// An empty selection becomes null, the no-selection mark the cursor tests, so n = 0 removes it.
std::unique_ptr<int[]> Install(const std::vector<int>& columns) {
  if (columns.empty()) return nullptr;
  std::unique_ptr<int[]> copy(new int[columns.size()]);
  std::copy(columns.begin(), columns.end(), copy.get());
  return copy;
}

}  // namespace

// Checked before anything is replaced, so a refused call keeps the previous selection.
void Data::SetInputSelection(int n, const int* columns) {
  const std::vector<int> checked =
      CheckedColumns(n, columns, MbrLngInputs, kInvalidInputColumn, "Data::SetInputSelection");
  MbrDyaSelectedInputs = Install(checked);
  MbrLngSelectedInputs = n;
}

// A selection set with n = 0 is stored as null, so *columns is then null and *n is 0.
void Data::GetInputSelection(int* n, int** columns) const {
  if (n != nullptr) *n = MbrLngSelectedInputs;
  if (columns == nullptr) return;
  *columns = nullptr;
  if (MbrDyaSelectedInputs != nullptr) {
    *columns = new int[static_cast<std::size_t>(MbrLngSelectedInputs)];
    std::copy_n(MbrDyaSelectedInputs.get(), MbrLngSelectedInputs, *columns);
  }
}

void Data::SetSelection(int n_inputs, const int* input_columns, int n_outputs,
                        const int* output_columns) {
  const std::vector<int> inputs = CheckedColumns(n_inputs, input_columns, MbrLngInputs,
                                                 kInvalidInputColumn, "Data::SetSelection");
  const std::vector<int> outputs = CheckedColumns(n_outputs, output_columns, MbrLngOutputs,
                                                  kInvalidOutputColumn, "Data::SetSelection");
  MbrDyaSelectedInputs = Install(inputs);
  MbrLngSelectedInputs = n_inputs;
  MbrDyaSelectedOutputs = Install(outputs);
  MbrLngSelectedOutputs = n_outputs;
}

// ---- Copying ---------------------------------------------------------------

Data* Data::Clone() const {
  auto clone = std::make_unique<Data>(MbrNdxRows, MbrLngInputs, MbrLngOutputs, MbrBlnLabels);
  FatalAssert(clone != nullptr, "PtrDatClone != 0", kDataFile, 911);
  // Slots outside the valid range hold nothing but zeros, in the source as
  // in the fresh copy, so copying every slot that has storage up to the
  // newest one copies exactly the valid slots.
  if (MbrNdxRows > 0) {
    // Full: every slot. Otherwise slots 0 .. DataRows-1, and at least slot 0, which is writable
    // even in an empty table; 3 rows in 10 slots gives used 3.
    const int used = MbrNdxDataRows == MbrNdxRows ? MbrNdxRows : std::max(MbrNdxDataRows, 1);
    // The source has storage for these slots, since each appended slot was grown to, so the copies
    // stay in range.
    clone->GrowToHold(used - 1);
    std::copy_n(MbrDyaRtpInputs.begin(), static_cast<std::size_t>(used) * Width(MbrLngInputs),
                clone->MbrDyaRtpInputs.begin());
    std::copy_n(MbrDyaRtpOutputs.begin(), static_cast<std::size_t>(used) * Width(MbrLngOutputs),
                clone->MbrDyaRtpOutputs.begin());
    if (MbrBlnLabels) {
      for (int slot = 0; slot < used; ++slot) {
        clone->LabelsAt(slot) = LabelsAt(slot);
      }
    }
  }
  clone->MbrNdxDataRows = MbrNdxDataRows;
  clone->MbrNdxFirstRow = MbrNdxFirstRow;
  clone->MbrNdxLastRow = MbrNdxLastRow;
  clone->MbrNdxCurrentRow = MbrNdxCurrentRow;
  // A missing selection stays null in the clone, as the constructor left it.
  if (MbrDyaSelectedInputs != nullptr) {
    clone->MbrDyaSelectedInputs.reset(new int[static_cast<std::size_t>(MbrLngSelectedInputs)]);
    std::copy_n(MbrDyaSelectedInputs.get(), MbrLngSelectedInputs, clone->MbrDyaSelectedInputs.get());
    clone->MbrLngSelectedInputs = MbrLngSelectedInputs;
  }
  if (MbrDyaSelectedOutputs != nullptr) {
    clone->MbrDyaSelectedOutputs.reset(new int[static_cast<std::size_t>(MbrLngSelectedOutputs)]);
    std::copy_n(MbrDyaSelectedOutputs.get(), MbrLngSelectedOutputs,
                clone->MbrDyaSelectedOutputs.get());
    clone->MbrLngSelectedOutputs = MbrLngSelectedOutputs;
  }
  // The unique_ptr frees the clone if a copy throws; release hands ownership to the caller.
  return clone.release();
}
