#include "Working/DataImport/ExportTable.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

constexpr char kNetworkKeyword[] = "NeuralNetwork";

struct TExportFailure {
  std::string message;
};

bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(",\"\n\r") != std::string_view::npos;
}

void AppendField(std::string& line, std::string_view field) {
  if (!NeedsQuotes(field)) {
    line.append(field);
    return;
  }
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
  const std::string text = DecodeLabel(name);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool looks_encoded = c == '%' && i + 2 < text.size() &&
                               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                               std::isxdigit(static_cast<unsigned char>(text[i + 2]));
    if (c == ';' || c == '=' || looks_encoded) {
      char text[4] = {'%', "0123456789ABCDEF"[(c >> 4) & 15], "0123456789ABCDEF"[c & 15], 0};
      line.append(text, 3);
    } else {
      line.push_back(c);
    }
  }
}

class Exporter {
 public:
  explicit Exporter(const TExportSettings& settings) : settings_(settings) {}
  TExportResult Run();

 private:
  void LoadNames();
  bool IsNetworkFile();
  void OpenTable();
  void Commit();
  void AppendHeader(std::string_view name, int count);
  void AppendInputNames(int count);
  void AppendLabelHeader(const char* prefix);
  void AppendNumbers(const double* values, int count);
  void AppendInputs(const double* values, int count);
  void AppendLabels(const TLabelList& list);
  void EndLine();
  void ExportDataSet();
  void ExportMap();

  const TExportSettings& settings_;
  TScaling scaling_;
  bool named_ = false;
  bool unscale_ = false;
  TextOutput out_;
  std::string line_;
  bool first_field_ = true;
  long long rows_ = 0;
  std::int64_t split_label_at_ = -1;
};

void Exporter::LoadNames() {
  const std::string& file = !settings_.unscale_file.empty() ? settings_.unscale_file
                                                            : settings_.names_file;
  if (file.empty()) return;
  std::string failure;
  if (!LoadScaling(file, &scaling_, &failure)) throw TExportFailure{failure};
  named_ = true;
  unscale_ = !settings_.unscale_file.empty();
}

bool Exporter::IsNetworkFile() {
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

void Exporter::AppendHeader(std::string_view name, int count) {
  for (int i = 1; i <= count; ++i) {
    if (!first_field_) line_.push_back(',');
    first_field_ = false;
    line_.append(name);
    line_ += std::to_string(i);
  }
}

void Exporter::AppendInputNames(int count) {
  if (!named_) {
    AppendHeader("input", count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (!first_field_) line_.push_back(',');
    first_field_ = false;
    AppendField(line_, scaling_.names[i]);
  }
}

void Exporter::AppendLabelHeader(const char* prefix) {
  for (const char* name : {"labels", "strongest"}) {
    const bool all = name[0] == 'l';
    if (all ? settings_.labels == TLabelColumns::kStrongest
            : settings_.labels == TLabelColumns::kAll) {
      continue;
    }
    if (!first_field_) line_.push_back(',');
    first_field_ = false;
    line_ += prefix;
    line_ += name;
  }
}

void Exporter::AppendNumbers(const double* values, int count) {
  if (count <= 0) return;
  // Formatted in place: room for a comma and 32 bytes each, cut to size.
  const std::size_t start = line_.size();
  line_.resize(start + 33 * static_cast<std::size_t>(count));
  char* p = line_.data() + start;
  for (int i = 0; i < count; ++i) {
    *p = ',';
    p += first_field_ ? 0 : 1;
    first_field_ = false;
    p = FormatShortest(p, values[i]);
  }
  line_.resize(static_cast<std::size_t>(p - line_.data()));
}

void Exporter::AppendInputs(const double* values, int count) {
  if (!unscale_) {
    AppendNumbers(values, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (!first_field_) line_.push_back(',');
    first_field_ = false;
    AppendUnscaled(line_, scaling_, i, values[i]);
  }
}

void Exporter::AppendLabels(const TLabelList& list) {
  if (settings_.labels != TLabelColumns::kStrongest) {
    if (!first_field_) line_.push_back(',');
    first_field_ = false;
    std::string text;
    for (int i = 0; i < list.count; ++i) {
      if (i > 0) text.push_back(';');
      AppendListName(text, list.labels[i].name);
      if (list.labels[i].value != 1.0) {
        text.push_back('=');
        AppendShortest(text, list.labels[i].value);
      }
    }
    AppendField(line_, text);
  }
  if (settings_.labels != TLabelColumns::kAll) {
    if (!first_field_) line_.push_back(',');
    first_field_ = false;
    int strongest = -1;
    for (int i = 0; i < list.count; ++i) {
      if (strongest < 0 || list.labels[i].value > list.labels[strongest].value) strongest = i;
    }
    if (strongest >= 0) AppendField(line_, DecodeLabel(list.labels[strongest].name));
  }
}

void Exporter::EndLine() {
  line_.push_back('\n');
  out_.Write(line_);
  line_.clear();
  first_field_ = true;
}

void Exporter::ExportDataSet() {
  const std::string& file = settings_.input;
  char scratch[kScratchSize];
  DataSetRowReader reader(scratch);
  try {
    const int code = reader.Open(file.c_str());
    if (code != SUCCESS) throw TExportFailure{DataSetOpenMessage(reader, file, code)};
    const DataSetShape& shape = reader.Shape();
    if (named_ && scaling_.Columns() != shape.inputs) {
      const std::string& names = unscale_ ? settings_.unscale_file : settings_.names_file;
      throw TExportFailure{file + " has " + std::to_string(shape.inputs) +
                           " input columns, the scaling in " + names + " has " +
                           std::to_string(scaling_.Columns())};
    }
    OpenTable();
    AppendInputNames(shape.inputs);
    AppendHeader("output", shape.expected);
    if (shape.labels1) AppendLabelHeader("");
    AppendHeader("generated", shape.generated);
    if (shape.labels2) AppendLabelHeader("generated_");
    AppendHeader("error", shape.error);
    EndLine();
    std::vector<double> inputs(shape.inputs), expected(shape.expected),
        generated(shape.generated), errors(shape.error);
    TLabelList labels1;
    TLabelList labels2;
    for (int row = 0; row < shape.rows; ++row) {
      labels1.Clear();
      labels2.Clear();
      reader.ReadRow(inputs.data(), expected.data(), generated.data(), errors.data(), &labels1,
                     &labels2);
      AppendInputs(inputs.data(), shape.inputs);
      AppendNumbers(expected.data(), shape.expected);
      if (shape.labels1) AppendLabels(labels1);
      AppendNumbers(generated.data(), shape.generated);
      if (shape.labels2) AppendLabels(labels2);
      AppendNumbers(errors.data(), shape.error);
      EndLine();
      ++rows_;
    }
    reader.Finish();
  } catch (const FileTools::Error& e) {
    split_label_at_ = reader.SplitLabelOffset();
    throw TExportFailure{FileErrorMessage(e)};
  }
  split_label_at_ = reader.SplitLabelOffset();
  Commit();
}

void Exporter::ExportMap() {
  const std::string& file = settings_.input;
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> loaded;
  try {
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
  const int n = map->layers[1]->numNeurons;
  const int m = map->layers[2]->numNeurons;
  TBasicConnections* set = map->priv_conns_index[2][1];
  if (named_ && scaling_.Columns() != n) {
    const std::string& names = unscale_ ? settings_.unscale_file : settings_.names_file;
    throw TExportFailure{file + " has " + std::to_string(n) + " inputs, the scaling in " + names +
                         " has " + std::to_string(scaling_.Columns())};
  }
  OpenTable();
  AppendHeader("coord", dims);
  AppendInputNames(n);
  EndLine();
  std::vector<int> coordinates(dims);
  std::vector<double> coordinate_values(dims);
  std::vector<double> vector(n);
  for (int cell = 0; cell < m; ++cell) {
    map->IndexToCoordinates(coordinates.data(), cell);
    for (int k = 0; k < dims; ++k) coordinate_values[k] = coordinates[k];
    for (int j = 0; j < n; ++j) vector[j] = set->IsValid(j, cell) ? *set->GetWeightPtr(j, cell) : 0.0;
    AppendNumbers(coordinate_values.data(), dims);
    AppendInputs(vector.data(), n);
    EndLine();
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
    result.rows = rows_;
  } catch (const TExportFailure& failure) {
    result.failure = failure.message;
  }
  if (split_label_at_ >= 0) result.warning = SplitLabelWarning(settings_.input, split_label_at_);
  return result;
}

}  // namespace

TExportResult ExportTable(const TExportSettings& settings) {
  Exporter exporter(settings);
  return exporter.Run();
}
