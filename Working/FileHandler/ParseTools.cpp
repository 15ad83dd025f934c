// The text toolkit of the file formats (ParseTools.h). Its parts live in
// files named after their jobs:
//   TextInput.cpp         buffered input
//   TextOutput.cpp        buffered output and the writing of numbers
//   Tokenizer.cpp         tokens, comments and the tag reader
//   StatementReaders.cpp  the statement readers and checked conversions
//   NumberItems.cpp       the bulk readers of the numbers of data rows
//   ParseTools.cpp        (here) the formatted writing of statements
// and the numbers themselves (what a number is, scanning and exact
// writing) in Working/NumberText.
#include "Working/FileHandler/ParseTools.h"

#include <charconv>

#include "Working/Exceptions/FatalAssert.h"

namespace {
constexpr const char kFormatVersionStatement[] = "[FormatVersion = 1.0]";
}  // namespace

// ---------------------------------------------------------------------------
// Formatted writing

// Every check here reports the line it is documented with.
namespace {
constexpr const char kWriterFile[] = "Working/FileHandler/ParseTools.cpp";
}  // namespace

void OpenBracket(char* /*scratch*/, TextOutput& out, bool bracket) {
  if (bracket) out.Put('[');
}

void CloseBracket(char* /*scratch*/, TextOutput& out, bool bracket, bool line_end) {
  if (!bracket) return;
  out.Put(']');
  if (line_end) out.Newline();
}

namespace {

// A TagValue item whose value text write_value puts straight into out.
template <class WriteValue>
void WriteValueItem(char* scratch, TextOutput& out, const char* name, bool bracket,
                    WriteValue write_value) {
  OpenBracket(scratch, out, bracket);
  out.Write(name);
  out.Write(bracket ? " = " : "=");
  write_value();
  if (!bracket) out.Put(' ');
  CloseBracket(scratch, out, bracket, true);
}

}  // namespace

void WriteItem(char* scratch, TagKind kind, const char* name, const char* value, TextOutput& out,
               bool bracket) {
  switch (kind) {
    case TagValue:
      WriteValueItem(scratch, out, name, bracket, [&] { out.Write(value); });
      return;
    case TagOpen:
      OpenBracket(scratch, out, bracket);
      out.Write(name);
      if (!bracket) out.Put(' ');
      CloseBracket(scratch, out, bracket, true);
      return;
    case TagWord:
      out.Write(name);
      out.Put(' ');
      return;
    case TagEnd:
      FatalAssert(bracket, "bracket", kWriterFile, 1709);
      if (name == nullptr) return;
      out.Write("[~");
      out.Write(name);
      out.Put(']');
      out.Newline();
      return;
    case TagFormatVersion:
      FatalAssert(bracket, "bracket", kWriterFile, 1717);
      out.Write(kFormatVersionStatement);
      out.Newline();
      out.Newline();
      return;
  }
  FatalAssert(false, "known tag kind", kWriterFile, 1723);
}

void WriteFormatVersion(char* scratch, TextOutput& out) {
  WriteItem(scratch, TagFormatVersion, nullptr, nullptr, out, true);
}

void WriteNewline(char* /*scratch*/, TextOutput& out) { out.Newline(); }

void WriteOpenTag(char* scratch, TextOutput& out, const char* name, bool bracket) {
  WriteItem(scratch, TagOpen, name, nullptr, out, bracket);
}

void WriteEndTag(char* scratch, TextOutput& out, const char* name) {
  WriteItem(scratch, TagEnd, name, nullptr, out, true);
}

void WriteStringValue(char* scratch, TextOutput& out, const char* name, const char* value,
                      bool bracket) {
  WriteItem(scratch, TagValue, name, value, out, bracket);
}

void WriteIntegerValue(char* scratch, TextOutput& out, const char* name, int value, bool bracket) {
  char text[16];
  *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
  WriteItem(scratch, TagValue, name, text, out, bracket);
}

void WriteNumberValue(char* scratch, TextOutput& out, const char* name, double value,
                      int precision, bool bracket) {
  WriteValueItem(scratch, out, name, bracket, [&] { out.WriteFixed(value, precision); });
}
