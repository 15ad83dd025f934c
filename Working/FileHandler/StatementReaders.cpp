// The statement readers and the checked conversions of the values they
// carry (ParseTools.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/FileHandler/TokenizerInternals.h"

using tokenizer::Fail;

namespace {

// Messages of the statement readers.
constexpr const char kStartOfBlockExpected[] = "start of block expected";
constexpr const char kEndTagExpected[] = "End Tag expected";
constexpr const char kNumberTokenExpected[] = "Token (number) expected";
constexpr const char kIntegerExpected[] = "integer-expected";
constexpr const char kNumberExpected[] = "number-expected";

}  // namespace

// With a keyword, the tag must be an open tag of that name, compared without regard to case;
// without one, any open tag passes. Fail throws, so the tag's name is returned only after the
// check succeeds.
std::string ExpectBlockStart(char* /*scratch*/, const TTag& tag, TextInput& in,
                             const char* keyword) {
  if (keyword != nullptr) {
    if (tag.kind != TagOpen || FileTools::strcasecmp(tag.name.c_str(), keyword) != 0) {
      Fail(std::string("[") + keyword + "] expected", in);
    }
  } else if (tag.kind != TagOpen) {
    Fail(kStartOfBlockExpected, in);
  }
  return tag.name;
}

void ExpectBlockEnd(char* /*scratch*/, const TTag& tag, TextInput& in) {
  if (tag.kind != TagEnd) Fail(kEndTagExpected, in);
}

namespace {

bool IsValueOf(const TTag& tag, const char* keyword) {
  return tag.kind == TagValue && FileTools::strcasecmp(tag.name.c_str(), keyword) == 0;
}

}  // namespace

// Without `required`, the value text itself is returned. With `required`, the value must equal it,
// compared without regard to case, and an empty string is returned, since the caller already knows
// the value.
std::string ReadStringValue(char* /*scratch*/, const TTag& tag, TextInput& in,
                            const char* keyword, const char* required) {
  if (!IsValueOf(tag, keyword)) {
    // The message ends with the name of the tag that was found, except when that tag is an end
    // tag.
    Fail(std::string("[") + keyword + " = <string>] expected" +
             (tag.kind == TagEnd ? std::string() : tag.name),
         in);
  }
  if (required == nullptr) return tag.value;
  if (FileTools::strcasecmp(tag.value.c_str(), required) != 0) {
    Fail(std::string("[") + keyword + " = " + required + "] expected", in);
  }
  return std::string();
}

// The value must pass ScanInteger into a 32-bit int, so a value such as "1.5" fails with
// kIntegerExpected rather than being truncated.
int ReadIntegerValue(char* scratch, const TTag& tag, TextInput& in, const char* keyword) {
  if (!IsValueOf(tag, keyword)) Fail(std::string("[") + keyword + " = <integer>] expected", in);
  return ParseInteger(scratch, in, tag.value);
}

double ReadNumberValue(char* scratch, const TTag& tag, TextInput& in, const char* keyword) {
  if (!IsValueOf(tag, keyword)) Fail(std::string("[") + keyword + " = <number>] expected", in);
  return ParseNumber(scratch, in, tag.value);
}

// The number is a bare word, whose text is held in `name`; only value items fill `value`.
double ReadNumberWord(char* scratch, const TTag& tag, TextInput& in) {
  if (tag.kind != TagWord) Fail(kNumberTokenExpected, in);
  return ParseNumber(scratch, in, tag.name);
}

// `value` is read only when ScanInteger succeeds, because Fail throws on the failing path.
int ParseInteger(char* /*scratch*/, TextInput& in, std::string_view text) {
  std::int32_t value;
  if (!ScanInteger(text, &value)) Fail(kIntegerExpected, in);
  return value;
}

double ParseNumber(char* /*scratch*/, TextInput& in, std::string_view text) {
  double value;
  if (!ScanNumber(text, &value)) Fail(kNumberExpected, in);
  return value;
}

// Returns an owned copy; the scratch buffer is unused here.
std::string CopyString(char* /*scratch*/, const char* text) { return std::string(text); }
