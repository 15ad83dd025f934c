// The tokenizer and the tag reader (ParseTools.h): tokens, comments and
// the items of the tag reader.
#include <cstring>
#include <string>
#include <string_view>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/FileHandler/TokenizerInternals.h"

using tokenizer::CharClass;
using tokenizer::ClassOf;
using tokenizer::Fail;
using tokenizer::FinishTag;
using tokenizer::IsSpecialChar;
using tokenizer::kSeparator;
using tokenizer::kSpecial;
using tokenizer::SkipSeparatorRun;
using tokenizer::WordRunEnd;

namespace {

// Messages of the tokenizer and the tag reader.
constexpr const char kUnexpectedEofInComment[] = "Unexpected end of file during comment";
constexpr const char kUnexpectedEof[] = "Unexpected end of file";
constexpr const char kUnexpectedSpecial[] = "Unexpected special character";
constexpr const char kIllegalFormatOfVersion[] = "Illegal Format of FormatVersion";
constexpr const char kIllegalFormatVersion[] = "Illegal Format Version";
constexpr const char kUnexpectedEndTag[] = "Unexpected End Tag";
constexpr const char kExpectedBracket[] = "Expected ']'";
constexpr const char kStrayCloseBracket[] = "Unexpected ']'";
constexpr const char kEndTagOutsideBlock[] = "End Tag outside of any block";
constexpr const char kTokenTooLong[] = "Token longer than 1027 characters";

constexpr const char kFormatVersionKeyword[] = "FORMATVERSION";
constexpr double kHighestFormatVersion = 1.0;

// The first "*" or "/" in [p, last), or last: the only bytes that matter
// inside a comment.
inline const char* CommentMark(const char* p, const char* last) {
  while (p < last && *p != '*' && *p != '/') ++p;
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens

void ThrowReadError(std::string message, TextInput& in) {
  FileTools::Error error(std::move(message), &in, nullptr);
  const std::uint64_t read = in.Position();
  error.offset = read > 0 ? static_cast<std::int64_t>(read - 1) : 0;
  throw error;
}

int SkipSeparatorsAndGet(TextInput& in) {
  for (;;) {
    const std::string_view run = in.Buffered();
    const char* const first = run.data();
    const char* const last = first + run.size();
    const char* const p = SkipSeparatorRun(first, last);
    in.Skip(static_cast<std::size_t>(p - first));
    const int c = in.Get();  // refills the buffer when the run reached its end
    if (p < last || c == TextInput::kEof || ClassOf(c) != kSeparator) return c;
  }
}

int SkipSpaceAndGet(char* scratch, TextInput& in) {
  for (;;) {
    const int c = SkipSeparatorsAndGet(in);
    if (c != '/') return c;
    const int next = in.Get();
    if (next == '*') {
      SkipComment(scratch, in);
      continue;
    }
    if (next != TextInput::kEof) in.Unget();
    return c;
  }
}

// Comments nest: "/*" inside a comment opens another level, and after an
// inner level closes the enclosing one goes on as if its last character
// were the "*" of the inner "/*". So "/*/**//" is one complete comment.
// The levels are counted, not recursed into. Only "*" and "/" can change
// anything, so the text between them is skipped by a search.
void SkipComment(char* /*scratch*/, TextInput& in) {
  long depth = 1;
  int previous = ' ';
  for (;;) {
    const std::string_view run = in.Buffered();
    const char* const first = run.data();
    const char* const mark = CommentMark(first, first + run.size());
    if (mark != first) {
      in.Skip(static_cast<std::size_t>(mark - first));
      previous = ' ';
    }
    const int c = in.Get();
    if (c == TextInput::kEof) Fail(kUnexpectedEofInComment, in);
    if (previous == '*' && c == '/') {
      if (--depth == 0) return;
      previous = '*';
    } else if (previous == '/' && c == '*') {
      ++depth;
      previous = ' ';
    } else {
      previous = c;
    }
  }
}

std::string_view ReadTokenView(char* scratch, TextInput& in) {
  for (;;) {
    int c = SkipSeparatorsAndGet(in);
    if (c == TextInput::kEof) {
      scratch[0] = '\0';
      return std::string_view(scratch, 0);
    }
    if (ClassOf(c) == kSpecial) {
      scratch[0] = static_cast<char>(c);
      scratch[1] = '\0';
      const int next = in.Get();
      if (next == TextInput::kEof) return std::string_view(scratch, 1);
      if (c == '/' && next == '*') {
        SkipComment(scratch, in);
        continue;
      }
      if (c == '[' && next == '~') {
        scratch[1] = '~';
        scratch[2] = '\0';
        return std::string_view(scratch, 2);
      }
      in.Unget();
      return std::string_view(scratch, 1);
    }
    // A word: copied run by run up to the byte that ends it. A separator
    // that ends it is consumed, a special is left for the next token.
    std::size_t n = 0;
    scratch[n++] = static_cast<char>(c);
    for (;;) {
      const std::string_view run = in.Buffered();
      const char* const first = run.data();
      const char* const last = first + run.size();
      const char* const end = WordRunEnd(first, last);
      const std::size_t length = static_cast<std::size_t>(end - first);
      if (length > kScratchSize - 1 - n) Fail(kTokenTooLong, in);
      std::memcpy(scratch + n, first, length);
      n += length;
      in.Skip(length);
      c = in.Get();  // the byte after the run, refilling when needed
      if (c == TextInput::kEof) break;
      const CharClass kind = ClassOf(c);
      if (kind == kSeparator) break;  // consumed with the word
      if (kind == kSpecial) {
        in.Unget();
        break;
      }
      if (n == kScratchSize - 1) Fail(kTokenTooLong, in);
      scratch[n++] = static_cast<char>(c);
    }
    scratch[n] = '\0';
    return std::string_view(scratch, n);
  }
}

std::string ReadToken(char* scratch, TextInput& in) {
  return std::string(ReadTokenView(scratch, in));
}

// ---------------------------------------------------------------------------
// Tags
//
// ReadTag reads one token and decides by it:
//   ""    end of input: TagEnd, or an error while a block is open;
//   "["   (or any token while `continuing`): a bracketed item. The keyword
//         follows (or is the token itself when continuing). After it, past
//         separators and comments, one character decides: "]" closes a TagOpen,
//         "=" brings a value token and then another character ("]"
//         closes, anything else is pushed back and the item is continued),
//         anything else is pushed back and the TagOpen is continued.
//   "[~"  an end tag: the name must match the innermost open block, then
//         "]" must follow;
//   other a TagWord.
// The format-version statement is consumed here and the next item read
// instead, in a loop, so that any number of them may stand anywhere.
namespace {

inline bool Is(std::string_view token, const char* text) { return token == text; }

}  // namespace

bool tokenizer::FinishTag(char* scratch, const char* blockdef, TextInput& in, bool continuing,
               std::string_view token, TTag* tag) {
  if (Is(token, "]")) Fail(kStrayCloseBracket, in);
  if (token.empty()) {
    if (blockdef != nullptr) Fail(kUnexpectedEof, in);
    tag->kind = TagEnd;
    return true;
  }
  if (continuing || Is(token, "[")) {
    const std::string_view keyword = continuing ? token : ReadTokenView(scratch, in);
    if (keyword.empty()) Fail(kUnexpectedEof, in);
    if (IsSpecialChar(keyword[0])) Fail(kUnexpectedSpecial, in);
    tag->name.assign(keyword);
    int c = SkipSpaceAndGet(scratch, in);
    if (c == TextInput::kEof) Fail(kUnexpectedEof, in);
    if (c == ']') {
      tag->kind = TagOpen;
      tag->continued = false;
      return true;
    }
    if (c != '=') {
      in.Unget();
      tag->kind = TagOpen;
      tag->continued = true;
      return true;
    }
    const std::string_view value = ReadTokenView(scratch, in);
    if (value.empty()) Fail(kUnexpectedEof, in);
    if (IsSpecialChar(value[0])) Fail(kUnexpectedSpecial, in);
    tag->kind = TagValue;
    tag->value.assign(value);
    c = SkipSpaceAndGet(scratch, in);
    tag->continued = c != ']';
    if (tag->continued && c != TextInput::kEof) in.Unget();
    if (!continuing && FileTools::strcasecmp(tag->name.c_str(), kFormatVersionKeyword) == 0) {
      if (tag->continued) Fail(kIllegalFormatOfVersion, in);
      if (ParseNumber(scratch, in, tag->value) > kHighestFormatVersion) {
        Fail(kIllegalFormatVersion, in);
      }
      return false;
    }
    return true;
  }
  if (Is(token, "[~")) {
    const std::string_view name = ReadTokenView(scratch, in);
    if (blockdef == nullptr) Fail(kEndTagOutsideBlock, in);
    if (FileTools::strcasecmp(name.data(), blockdef) != 0) Fail(kUnexpectedEndTag, in);
    if (!Is(ReadTokenView(scratch, in), "]")) Fail(kExpectedBracket, in);
    tag->kind = TagEnd;
    return true;
  }
  tag->kind = TagWord;
  tag->name.assign(token);
  return true;
}

TTag ReadTag(char* scratch, const char* blockdef, TextInput& in, bool continuing) {
  TTag tag;
  while (!FinishTag(scratch, blockdef, in, continuing, ReadTokenView(scratch, in), &tag)) {
    tag = TTag();
  }
  return tag;
}
