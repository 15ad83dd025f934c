/*
 * Works out, writes and reads the per-column scaling of an import, and turns scaled values back
 * into original units. TColumnStatistics gathers a column's count, extremes, mean and squared
 * deviations one value at a time, and Parameters makes from them the offset and factor that
 * TScaling::Scale applies. SaveScaling writes ScalingText; LoadScaling reads a whole file, and
 * ParseScaling takes it in a fixed order: the scale line, the columns line, then exactly that many
 * column lines. AppendUnscaled inverts Scale for output by searching for the shortest decimal that
 * scales back to the stored value.
 */
#include "Working/DataImport/Scaling.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Working/DataImport/TableReader.h"
#include "Working/DataObject/LabelText.h"
#include "Working/FileHandler/FileMessages.h"
#include "Working/FileHandler/ParseTools.h"

namespace {

// Every written file starts with this line; ParseScaling skips it like any line whose first word
// begins with '#'.
constexpr char kComment[] = "# Mapimport scaling: a value x is stored as (x - offset) / factor\n";
constexpr char kScaleKeyword[] = "scale";
constexpr char kColumnsKeyword[] = "columns";
// Far more than any scaling file of kMaxTableColumns columns needs.
constexpr long kMostScalingBytes = 64L << 20;

// DataSet files hold numbers with this many significant digits.
constexpr int kDataSetDigits = 15;

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The whole word must be read and the result finite, so "1.5x", "inf" and "nan" are refused;
// from_chars takes no leading '+', so "+1" is refused too.
bool ReadNumber(std::string_view word, double* value) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *value);
  return error == std::errc() && end == word.data() + word.size() && std::isfinite(*value);
}

// Prints x with 15 significant digits and reads it back, giving the double a DataSet file would
// hold; 0.30000000000000004 becomes 0.3.
double RoundToDataSetDigits(double x) {
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, x, std::chars_format::general,
                                  kDataSetDigits).ptr;
  double value = x;
  std::from_chars(text, end, value);
  return value;
}

}  // namespace

const char* ScaleMethodName(TScaleMethod method) {
  switch (method) {
    case TScaleMethod::kZ: return "z";
    case TScaleMethod::kRange: return "range";
    case TScaleMethod::kNone: break;
  }
  return "none";
}

bool ParseScaleMethod(std::string_view text, TScaleMethod* method) {
  for (const TScaleMethod m : {TScaleMethod::kNone, TScaleMethod::kZ, TScaleMethod::kRange}) {
    if (text == ScaleMethodName(m)) {
      *method = m;
      return true;
    }
  }
  return false;
}

// Welford's update: the mean and the squared deviations stay accurate
// where sums of squares would cancel.
void TColumnStatistics::Add(double x) {
  if (count_ == 0) {
    smallest_ = largest_ = x;
  } else {
    if (x < smallest_) smallest_ = x;
    if (x > largest_) largest_ = x;
  }
  ++count_;
  sum_ += x;
  // delta is taken from the old mean and multiplied by the distance to the new one: for 1 then 3
  // the mean goes 1, 2 and squares 0, 2, so Deviation is sqrt(2 / 1).
  const double delta = x - mean_;
  mean_ += delta / static_cast<double>(count_);
  squares_ += delta * (x - mean_);
}

double TColumnStatistics::Mean() const {
  return count_ == 0 ? 0.0 : static_cast<double>(sum_ / static_cast<long double>(count_));
}

double TColumnStatistics::Deviation() const {
  return count_ < 2 ? 0.0 : std::sqrt(squares_ / static_cast<double>(count_ - 1));
}

void TColumnStatistics::Parameters(TScaleMethod method, double* offset, double* factor) const {
  switch (method) {
    case TScaleMethod::kZ:
      *offset = Mean();
      *factor = Deviation();
      break;
    // A constant column gives factor 0 here, as z does for fewer than two values, and Scale then
    // maps each value to 0.
    case TScaleMethod::kRange:
      *offset = Smallest();
      *factor = Largest() - Smallest();
      break;
    case TScaleMethod::kNone:
      *offset = 0;
      *factor = 1;
      break;
  }
}

void AppendShortest(std::string& out, double x) {
  char text[32];
  out.append(text, FormatShortest(text, x));
}

void AppendUnscaled(std::string& out, const TScaling& scaling, int column, double scaled) {
  const double offset = scaling.offsets[column];
  const double factor = scaling.factors[column];
  // Every value of a constant column was scaled to 0, so its one original value, the offset, is
  // written.
  if (factor == 0) {
    AppendShortest(out, offset);
    return;
  }
  const double value = scaled * factor + offset;
  const double target = RoundToDataSetDigits(scaled);
  if (std::isfinite(value)) {
    char text[32];
    // Tries 1 to 17 significant digits and keeps the first that scales back to target: if value is
    // 5.1000000000000005 and 5.1 scales to the same 15-digit value, two digits suffice and 5.1 is
    // written. With no match, or a value that is not finite, value itself is written.
    for (int digits = 1; digits <= 17; ++digits) {
      const char* end =
          std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
      double candidate = value;
      std::from_chars(text, end, candidate);
      if (RoundToDataSetDigits(scaling.Scale(column, candidate)) == target) {
        AppendShortest(out, candidate);
        return;
      }
    }
  }
  AppendShortest(out, value);
}

std::string ScalingText(const TScaling& scaling) {
  std::string text = kComment;
  text += kScaleKeyword;
  text += ' ';
  text += ScaleMethodName(scaling.method);
  text += '\n';
  text += kColumnsKeyword;
  text += ' ';
  text += std::to_string(scaling.Columns());
  text += '\n';
  for (int c = 0; c < scaling.Columns(); ++c) {
    const std::size_t start = text.size();
    // Encoding keeps blanks inside a name from splitting it into several words when ParseScaling
    // reads the line back.
    AppendEncodedLabel(text, scaling.names[c]);
    // A name must not read as a comment line.
    if (text.size() > start && text[start] == '#') text.replace(start, 1, "%23");
    text += ' ';
    AppendShortest(text, scaling.offsets[c]);
    text += ' ';
    AppendShortest(text, scaling.factors[c]);
    text += '\n';
  }
  return text;
}

bool SaveScaling(const std::string& path, const TScaling& scaling) {
  TextOutput out;
  if (!out.Open(path.c_str(), TextOutput::Mode::kReplace)) return false;
  out.Write(ScalingText(scaling));
  return out.Close();
}

bool ParseScaling(std::string_view text, TScaling* scaling, std::string* failure) {
  *scaling = TScaling();
  // Counts every line, comments and blank ones included, so messages point at lines of the file.
  long long line_number = 0;
  long long columns = -1;  // not yet read
  bool have_method = false;
  auto fail = [&](const std::string& reason) {
    *failure = "line " + std::to_string(line_number) + ": " + reason;
    return false;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words.front().front() == '#') continue;
    if (!have_method) {
      if (words.size() != 2 || words[0] != kScaleKeyword ||
          !ParseScaleMethod(words[1], &scaling->method)) {
        return fail("\"scale none\", \"scale z\" or \"scale range\" expected");
      }
      have_method = true;
    } else if (columns < 0) {
      // With other than two words the range is empty and from_chars reports an error, so the check
      // below refuses the line without touching words[1].
      const auto [stop, error] =
          std::from_chars(words.size() == 2 ? words[1].data() : nullptr,
                          words.size() == 2 ? words[1].data() + words[1].size() : nullptr,
                          columns);
      if (words.size() != 2 || words[0] != kColumnsKeyword || error != std::errc() ||
          stop != words[1].data() + words[1].size() || columns < 0 ||
          columns > kMaxTableColumns) {
        columns = -1;
        return fail("\"columns N\" expected, N from 0 to " + std::to_string(kMaxTableColumns));
      }
    } else {
      if (scaling->Columns() == columns) {
        return fail("more column lines than the " + std::to_string(columns) + " announced");
      }
      double offset = 0;
      double factor = 0;
      if (words.size() != 3) return fail("a column name, an offset and a factor expected");
      if (!ReadNumber(words[1], &offset)) return fail("the offset is not a finite number");
      // A factor of 0 is taken: it marks a constant column.
      if (!ReadNumber(words[2], &factor) || factor < 0) {
        return fail("the factor is not a finite number of at least 0");
      }
      scaling->names.push_back(DecodeLabel(words[0]));
      scaling->offsets.push_back(offset);
      scaling->factors.push_back(factor);
    }
  }
  if (!have_method) return fail("\"scale none\", \"scale z\" or \"scale range\" expected");
  if (columns < 0) return fail("\"columns N\" expected");
  if (scaling->Columns() != columns) {
    return fail(std::to_string(columns) + " column lines announced, " +
                std::to_string(scaling->Columns()) + " found");
  }
  return true;
}

bool LoadScaling(const std::string& path, TScaling* scaling, std::string* failure) {
  TextInput in;
  if (!in.Open(path.c_str())) {
    *failure = FileReasonMessage(path, in.OpenError());
    return false;
  }
  std::string text;
  // After each byte the rest of the input's buffer is taken whole, and reading stops once the text
  // passes kMostScalingBytes.
  for (int c = in.Get(); c != TextInput::kEof; c = in.Get()) {
    text.push_back(static_cast<char>(c));
    const std::string_view rest = in.Buffered();
    text.append(rest);
    in.Skip(rest.size());
    if (static_cast<long>(text.size()) > kMostScalingBytes) {
      *failure = path + ": larger than any scaling file";
      return false;
    }
  }
  // End of input and a read error both end the loop; this tells them apart.
  if (in.ReadFailed()) {
    *failure = FileReasonMessage(path, EIO);
    return false;
  }
  if (!ParseScaling(text, scaling, failure)) {
    *failure = path + ": " + *failure;
    return false;
  }
  return true;
}
