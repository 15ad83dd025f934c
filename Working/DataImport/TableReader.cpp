#include "Working/DataImport/TableReader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Working/FileHandler/ParseTools.h"
#include "Working/NumberText/PlainDecimals.h"

namespace {

constexpr int kEof = TextInput::kEof;

bool IsBlank(int c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TableReader::TableReader(TextInput& in, char delimiter)
    : in_(in), delimiter_(delimiter), whitespace_(delimiter == kWhitespaceDelimiter) {
  std::memset(stop_plain_, 0, sizeof stop_plain_);
  stop_plain_[static_cast<unsigned char>('\n')] = true;
  stop_plain_[static_cast<unsigned char>('\r')] = true;
  if (whitespace_) {
    stop_plain_[static_cast<unsigned char>(' ')] = true;
    stop_plain_[static_cast<unsigned char>('\t')] = true;
  } else {
    stop_plain_[static_cast<unsigned char>(delimiter)] = true;
  }
  // A byte-order mark is passed over; fewer than its three bytes are text.
  int c = in_.Get();
  if (c == 0xEF) {
    const std::string_view rest = in_.Buffered();
    if (rest.size() >= 2 && rest[0] == '\xBB' && rest[1] == '\xBF') {
      in_.Skip(2);
      return;
    }
  }
  if (c != kEof) in_.Unget();
}

void TableReader::NewLineAfterCr() {
  ++line_;
  const int c = in_.Get();
  if (c != '\n' && c != kEof) in_.Unget();
}

// The bytes up to the next byte that ends an unquoted field, taken from
// the input's buffer a run at a time.
void TableReader::ReadPlain() {
  while (true) {
    std::string_view buffered = in_.Buffered();
    if (buffered.empty()) {
      const int c = in_.Get();
      if (c == kEof) return;
      in_.Unget();
      buffered = in_.Buffered();
    }
    std::size_t n = 0;
    while (n < buffered.size() && !stop_plain_[static_cast<unsigned char>(buffered[n])]) ++n;
    text_.append(buffered.data(), n);
    in_.Skip(n);
    if (text_.size() > kMaxTableRowBytes) {
      throw TTableError{"row longer than " + std::to_string(kMaxTableRowBytes) + " bytes",
                        row_line_, Fields() + 1};
    }
    if (n < buffered.size()) return;
  }
}

// The opening quote has been read; reads up to and including the closing
// one.
void TableReader::ReadQuoted(int column) {
  const long long quote_line = line_;
  while (true) {
    std::string_view buffered = in_.Buffered();
    if (buffered.empty()) {
      const int c = in_.Get();
      if (c == kEof) throw TTableError{"unclosed quote", quote_line, column};
      in_.Unget();
      buffered = in_.Buffered();
    }
    std::size_t n = 0;
    while (n < buffered.size() && buffered[n] != '"' && buffered[n] != '\n' &&
           buffered[n] != '\r') {
      ++n;
    }
    text_.append(buffered.data(), n);
    in_.Skip(n);
    if (text_.size() > kMaxTableRowBytes) {
      throw TTableError{"row longer than " + std::to_string(kMaxTableRowBytes) + " bytes",
                        quote_line, column};
    }
    if (n == buffered.size()) continue;
    const int c = in_.Get();
    if (c == '"') {
      const int next = in_.Get();
      if (next != '"') {
        if (next != kEof) in_.Unget();
        return;
      }
      text_.push_back('"');
    } else if (c == '\n') {
      text_.push_back('\n');
      ++line_;
    } else {  // '\r', and the '\n' of a CRLF with it
      text_.push_back('\r');
      ++line_;
      const int lf = in_.Get();
      if (lf == '\n') {
        text_.push_back('\n');
      } else if (lf != kEof) {
        in_.Unget();
      }
    }
  }
}

void TableReader::EndField() {
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  if (static_cast<int>(ends_.size()) > kMaxTableColumns) {
    throw TTableError{"more than " + std::to_string(kMaxTableColumns) + " columns", row_line_,
                      kMaxTableColumns + 1};
  }
}

// A row that lies whole in the input's buffer, on one line (ended by a line
// feed, with no carriage return) and without a quote, of at most the
// limits: its fields are found where they lie. False, having read nothing
// (but perhaps noted some ends), for any other row.
bool TableReader::ReadSimpleRow() {
  const std::string_view buffered = in_.Buffered();
  const char* const p = buffered.data();
  const std::size_t size = std::min(buffered.size(), kMaxTableRowBytes);
  // Eight bytes at a time: the high bit of each byte of equal(word, c) is
  // set exactly where the byte is c.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Fu;
  const auto equal = [](std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLow) + kLow) | x | kLow);
  };
  const auto delimiter = static_cast<unsigned char>(delimiter_);
  std::size_t i = 0;
  std::size_t n = size;  // the line feed's index, once found
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    const std::uint64_t feeds = equal(word, '\n');
    // Bytes before the first line feed of the word (all without one).
    const std::uint64_t before = feeds == 0 ? ~std::uint64_t{0} : (feeds & -feeds) - 1;
    if (((equal(word, '"') | equal(word, '\r')) & before) != 0) return false;
    for (std::uint64_t marks = equal(word, delimiter) & before; marks != 0; marks &= marks - 1) {
      ends_.push_back(static_cast<std::uint32_t>(i + std::countr_zero(marks) / 8));
    }
    if (ends_.size() > static_cast<std::size_t>(kMaxTableColumns)) return false;
    if (feeds != 0) {
      n = i + std::countr_zero(feeds) / 8;
      break;
    }
  }
  for (; n == size && i < size; ++i) {
    if (p[i] == '\n') {
      n = i;
    } else if (p[i] == '"' || p[i] == '\r') {
      return false;
    } else if (p[i] == delimiter_) {
      ends_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (n == size) return false;  // no line end within reach
  ends_.push_back(static_cast<std::uint32_t>(n));
  if (ends_.size() > static_cast<std::size_t>(kMaxTableColumns)) return false;
  base_ = p;
  gap_ = 1;
  in_.Skip(n + 1);
  ++line_;
  return true;
}

bool TableReader::ReadRow() {
  text_.clear();
  ends_.clear();
  lines_.clear();
  gap_ = 0;
  // Empty lines, and blanks before the first field of whitespace columns.
  while (true) {
    const int c = in_.Get();
    if (c == kEof) return false;
    if (c == '\n') {
      ++line_;
    } else if (c == '\r') {
      NewLineAfterCr();
    } else if (!(whitespace_ && IsBlank(c))) {
      in_.Unget();
      break;
    }
  }
  row_line_ = line_;
  if (!whitespace_ && ReadSimpleRow()) return true;
  ends_.clear();  // of a row that turned out not to be simple
  ReadFields();
  base_ = text_.data();
  return true;
}

// The fields of a row, one at a time, gathered in text_.
void TableReader::ReadFields() {
  while (true) {
    lines_.push_back(line_);
    int c = in_.Get();
    const bool quoted = c == '"';
    if (quoted) {
      ReadQuoted(Fields() + 1);
    } else {
      if (c != kEof) in_.Unget();
      ReadPlain();
    }
    EndField();
    c = in_.Get();
    if (whitespace_ && IsBlank(c)) {
      do c = in_.Get(); while (IsBlank(c));
      if (c != '\n' && c != '\r' && c != kEof) {
        in_.Unget();
        continue;
      }
    } else if (!whitespace_ && c == delimiter_) {
      continue;
    }
    if (c == '\n') {
      ++line_;
      return;
    }
    if (c == '\r') {
      NewLineAfterCr();
      return;
    }
    if (c == kEof) return;
    // Only a closing quote can be followed by anything else.
    throw TTableError{"text after a closing quote", lines_.back(), Fields()};
  }
}

char DetectDelimiter(std::string_view sample, bool complete) {
  constexpr int kRowsJudged = 20;
  char best = 0;
  int best_fields = 1;
  for (const char candidate : {',', '\t', ';', kWhitespaceDelimiter}) {
    if (candidate == kWhitespaceDelimiter && best != 0) break;
    TextInput in{std::string(sample)};
    TableReader reader(in, candidate);
    std::vector<int> counts;
    try {
      while (static_cast<int>(counts.size()) <= kRowsJudged && reader.ReadRow()) {
        counts.push_back(reader.Fields());
      }
    } catch (const TTableError&) {
      if (complete) continue;  // a cut-off sample may end inside a quote
    }
    if (!complete && counts.size() > 1 && static_cast<int>(counts.size()) <= kRowsJudged) {
      counts.pop_back();
    }
    if (counts.empty()) continue;
    bool same = true;
    for (const int n : counts) same = same && n == counts.front();
    if (same && counts.front() > best_fields) {
      best = candidate;
      best_fields = counts.front();
    }
  }
  return best != 0 ? best : ',';
}

bool ParseTableNumber(std::string_view text, double* value) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  // Plain decimals, the most of any table, without from_chars: read from a
  // copy that a byte other than a digit ends.
  constexpr std::size_t kPlainLength = 24;
  if (text.size() <= kPlainLength) {
    char copy[kPlainLength + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = ' ';
    if (number_text::ParsePlainDecimal(copy, copy + text.size() + 1, value) ==
        copy + text.size()) {
      return true;
    }
  }
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value, std::chars_format::general);
  if (end != text.data() + text.size()) return false;
  // Beyond the range of a double: infinite or (nearly) zero, as the
  // library's number reader gives it.
  if (error == std::errc::result_out_of_range) return ScanNumber(text, value);
  return error == std::errc();
}

bool IsMissingText(std::string_view text) {
  text = Trimmed(text);
  if (text.empty() || text == "NA" || text == "?") return true;
  double value = 0;
  return ParseTableNumber(text, &value) && std::isnan(value);
}

bool LooksLikeHeader(const std::vector<std::string>& first,
                     const std::vector<std::string>* second) {
  double value = 0;
  if (second == nullptr) {
    for (const std::string& field : first) {
      if (ParseTableNumber(field, &value)) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < first.size() && i < second->size(); ++i) {
    if (!ParseTableNumber(first[i], &value) && !IsMissingText(first[i]) &&
        ParseTableNumber((*second)[i], &value) && !std::isnan(value)) {
      return true;
    }
  }
  return false;
}
