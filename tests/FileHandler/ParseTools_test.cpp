/*
 * Checks the parse tools against exact expected results. ReadTag is tested on bracket statements,
 * words, comments, end tags and format versions. The statement readers, ParseInteger and
 * ParseNumber are tested for the values they accept and the messages they refuse with. The batch
 * number readers and ReadNumberItem are compared, on random in-memory text and on large files,
 * against reading one item at a time through the general ReadTag path, with the processor's wide
 * readers on and off. TextInput's block reads, seeks and push-back are checked, and so are the
 * writers and TextOutput's number formats, which must match what printf writes character for
 * character.
 */
#include "Working/FileHandler/ParseTools.h"
#include "Working/NumberText/PlainNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace {

// A trailing "+" marks an item continued within the same bracket. End and word items are printed
// without it.
std::string Describe(const TTag& tag) {
  std::string text;
  switch (tag.kind) {
    case TagEnd:
      return "End";
    case TagWord:
      return "Word(" + tag.name + ")";
    case TagOpen:
      text = "Open(" + tag.name + ")";
      break;
    case TagValue:
      text = "Value(" + tag.name + "=" + tag.value + ")";
      break;
    default:
      return "?";
  }
  return tag.continued ? text + "+" : text;
}

// Reads items until TagEnd with a fixed innermost block, continuing after
// continued items; the items printed one after another, or the message of
// the error that stopped the reading.
std::string Items(const std::string& text, const char* blockdef = nullptr) {
  char scratch[kScratchSize];
  TextInput in(text);
  std::string result;
  bool continuing = false;
  try {
    // The cap of 100 items makes a reader that never reaches TagEnd print a trailing "..." instead
    // of looping forever.
    for (int i = 0; i < 100; ++i) {
      const TTag tag = ReadTag(scratch, blockdef, in, continuing);
      if (!result.empty()) result += " ";
      result += Describe(tag);
      if (tag.kind == TagEnd) return result;
      // Each item's continued flag is passed back to the next ReadTag, which is how the reader
      // knows it is still inside an open bracket.
      continuing = tag.continued;
    }
    return result + " ...";
  } catch (const FileTools::Error& e) {
    // Every reading error must name this input and no output.
    EXPECT_EQ(e.stream, &in);
    EXPECT_EQ(e.outStream, nullptr);
    // Items read before the failure stay in front of the message, so the tests see how far reading
    // got.
    return (result.empty() ? "" : result + " ") + "error: " + e.message;
  }
}

// The message of the FileTools::Error that f throws.
std::string ErrorOf(const std::function<void()>& f) {
  // Only FileTools::Error is caught; any other exception escapes the test. The text "no error"
  // means f returned normally.
  try {
    f();
  } catch (const FileTools::Error& e) {
    return e.message;
  }
  return "no error";
}

TEST(ReadTag, Items) {
  struct Case {
    const char* text;
    const char* blockdef;
    const char* expected;
  };
  // A word of kScratchSize - 1 characters is the longest that still fits the scratch area.
  const std::string long_word(kScratchSize - 1, 'w');
  // Traced examples: in "[A B]", A is continued because B follows inside the same bracket. In "[A
  // = 1", the bracket is never closed, so a continued value is followed by End. In "[ ~Layer]",
  // the blank makes "~Layer" an ordinary name and not an end tag. End-tag names match the block
  // case-insensitively. Format versions up to 1 are taken silently, and a version above 1 is
  // refused.
  const Case cases[] = {
      // Bracket forms.
      {"[A=1]", nullptr, "Value(A=1) End"},
      {"[A = 1]", nullptr, "Value(A=1) End"},
      {"[ A  =  1 ]", nullptr, "Value(A=1) End"},
      {"[A= 1 ]", nullptr, "Value(A=1) End"},
      {"[A]", nullptr, "Open(A) End"},
      {"[A ]\n", nullptr, "Open(A) End"},
      {"[Weight = -2.50]", nullptr, "Value(Weight=-2.50) End"},
      // Continued statements.
      {"[A B]", nullptr, "Open(A)+ Open(B) End"},
      {"[A = 1 B = 2]", nullptr, "Value(A=1)+ Value(B=2) End"},
      {"[All Gain=1.5 ]", nullptr, "Open(All)+ Value(Gain=1.5) End"},
      {"[A FormatVersion = 2]", nullptr, "Open(A)+ Value(FormatVersion=2) End"},
      {"[A = 1", nullptr, "Value(A=1)+ End"},
      // Words and separators.
      {"1,2,3", nullptr, "Word(1) Word(2) Word(3) End"},
      {"a\xff\x01" "b\x7f" "c", nullptr, "Word(a) Word(b) Word(c) End"},
      {"x<", nullptr, "Word(x) Word(<) End"},
      {"=", nullptr, "Word(=) End"},
      {"a/b", nullptr, "Word(a) Word(/) Word(b) End"},
      {"~x", nullptr, "Word(~x) End"},
      // End tags.
      {"[~Layer]", "LAYER", "End"},
      {"[~ Layer ]", "Layer", "End"},
      {"[~layer]x", "Layer", "End"},
      {"[ ~Layer]", nullptr, "Open(~Layer) End"},
      {"[~Layer", "Layer", "error: Expected ']'"},
      {"[~Layer x]", "Layer", "error: Expected ']'"},
      {"[~Data]", "Layer", "error: Unexpected End Tag"},
      {"[~]", "Layer", "error: Unexpected End Tag"},
      {"[~Layer]", nullptr, "error: End Tag outside of any block"},
      // Comments.
      {"/**/x", nullptr, "Word(x) End"},
      {"/* a /* b */ z */ x", nullptr, "Word(x) End"},
      {"/*/**//x", nullptr, "Word(x) End"},
      {"/*/*/**/*/*/x", nullptr, "Word(x) End"},
      {"[A/*x*/=/*y*/1]", nullptr, "Value(A=1) End"},
      {"a/*c*/b", nullptr, "Word(a) Word(b) End"},
      {"[A /*c*/ ]", nullptr, "Open(A) End"},
      {"[A = 1/*c*/]", nullptr, "Value(A=1) End"},
      {"[A /*c*/ B]", nullptr, "Open(A)+ Open(B) End"},
      {"[A /x]", nullptr, "Open(A)+ error: Unexpected special character"},
      {"[A = 1 /]", nullptr, "Value(A=1)+ error: Unexpected special character"},
      {"/*/", nullptr, "error: Unexpected end of file during comment"},
      {"/* a /* b */ z", nullptr, "error: Unexpected end of file during comment"},
      {"/*", nullptr, "error: Unexpected end of file during comment"},
      {"/", nullptr, "Word(/) End"},
      // Format versions.
      {"[FormatVersion = 0.5] x", nullptr, "Word(x) End"},
      {"[FORMATVERSION=1]", nullptr, "End"},
      {"[FormatVersion=1][formatversion = 1.0]x", nullptr, "Word(x) End"},
      {"[FormatVersion = 1.01]", nullptr, "error: Illegal Format Version"},
      {"[FormatVersion = x]", nullptr, "error: number-expected"},
      {"[FormatVersion = 1.0 x]", nullptr, "error: Illegal Format of FormatVersion"},
      {"[FormatVersion]", nullptr, "Open(FormatVersion) End"},
      {"[FormatVersion = 1]", "Data", "error: Unexpected end of file"},
      // End of input.
      {"", nullptr, "End"},
      {"  \n", "Data", "error: Unexpected end of file"},
      {"[", nullptr, "error: Unexpected end of file"},
      {"[A", nullptr, "error: Unexpected end of file"},
      {"[A  ", nullptr, "error: Unexpected end of file"},
      {"[A =", nullptr, "error: Unexpected end of file"},
      {"[A = /*c*/", nullptr, "error: Unexpected end of file"},
      // Malformed statements.
      {"[=1]", nullptr, "error: Unexpected special character"},
      {"[A = ]", nullptr, "error: Unexpected special character"},
      {"[[~A]", nullptr, "error: Unexpected special character"},
      {"[A = 1 = 2]", nullptr, "Value(A=1)+ error: Unexpected special character"},
      {"]", nullptr, "error: Unexpected ']'"},
      {"x ] y", nullptr, "Word(x) error: Unexpected ']'"},
  };
  // Each case starts from fresh input and scratch through Items.
  for (const Case& c : cases) {
    EXPECT_EQ(Items(c.text, c.blockdef), c.expected) << "input: " << c.text;
  }
  // Words up to the scratch area's size, and one more.
  EXPECT_EQ(Items(long_word + " x"), "Word(" + long_word + ") Word(x) End");
  // One character more than the longest word is refused, whether it stands alone or inside a
  // bracket.
  EXPECT_EQ(Items(long_word + "w"), "error: Token longer than 1027 characters");
  EXPECT_EQ(Items("[" + long_word + "w]"), "error: Token longer than 1027 characters");
}

TEST(ReadTag, BlocksNest) {
  char scratch[kScratchSize];
  TextInput in("[Network]\n [Layer = 0]\n  [Size = 3]\n [~LAYER]\n[~network]\n");
  // The name is matched case-insensitively and returned as written. That returned spelling is then
  // passed as the block name for the reads inside.
  const std::string network =
      ExpectBlockStart(scratch, ReadTag(scratch, nullptr, in, false), in, "NETWORK");
  EXPECT_EQ(network, "Network");
  const TTag layer = ReadTag(scratch, network.c_str(), in, false);
  EXPECT_EQ(Describe(layer), "Value(Layer=0)");
  // The Size statement is read inside Layer, and its integer is taken from the value text.
  EXPECT_EQ(ReadIntegerValue(scratch, ReadTag(scratch, "Layer", in, false), in, "SIZE"), 3);
  ExpectBlockEnd(scratch, ReadTag(scratch, "Layer", in, false), in);
  ExpectBlockEnd(scratch, ReadTag(scratch, network.c_str(), in, false), in);
  // After both blocks are closed, with no block open, the end of input has to come next.
  ExpectBlockEnd(scratch, ReadTag(scratch, nullptr, in, false), in);
}

TEST(ReadToken, Tokens) {
  char scratch[kScratchSize];
  TextInput in("[~x] [ ~ /* c */ a,b=c<>/ *  [");
  std::vector<std::string> tokens;
  // An empty token stands for the end of input and ends the loop.
  for (std::string t = ReadToken(scratch, in); !t.empty(); t = ReadToken(scratch, in)) {
    tokens.push_back(t);
  }
  // "[~" is read as one token even with text following it. Commas and comments separate tokens and
  // never appear as tokens themselves.
  const std::vector<std::string> expected = {"[~", "x", "]", "[", "~", "a", "b", "=",
                                             "c", "<", ">", "/", "*", "["};
  EXPECT_EQ(tokens, expected);
  // CopyString gives back the text it was handed, here copied through the scratch area.
  EXPECT_EQ(CopyString(scratch, "abc"), "abc");
}

TEST(ReadToken, WordEndsAfterSeparatorAndBeforeSpecial) {
  char scratch[kScratchSize];
  TextInput in("ab cd]e");
  EXPECT_EQ(ReadTokenView(scratch, in), "ab");
  // Reading "ab" took its separating blank too, so position 3 is the start of "cd".
  EXPECT_EQ(in.Position(), 3u);  // the blank went with the word
  EXPECT_EQ(ReadTokenView(scratch, in), "cd");
  // A special character ends a word without being used up, so ']' is the next character read.
  EXPECT_EQ(in.Position(), 5u);  // "]" is still to be read
  EXPECT_EQ(in.Get(), ']');
}

// The tags are built by hand, so no input is read. The empty TextInput is only there for the
// errors to name.
TEST(StatementReaders, AcceptAndRefuse) {
  char scratch[kScratchSize];
  TextInput in("");
  auto tag = [](TagKind kind, const char* name, const char* value) {
    TTag t;
    t.kind = kind;
    t.name = name;
    t.value = value;
    return t;
  };
  const TTag open = tag(TagOpen, "DataSet", "");
  const TTag end = tag(TagEnd, "", "");
  const TTag word = tag(TagWord, "2.5e2", "");
  const TTag type = tag(TagValue, "Type", "Kohonen");
  const TTag count = tag(TagValue, "N", "12x");

  EXPECT_EQ(ExpectBlockStart(scratch, open, in, "DATASET"), "DataSet");
  EXPECT_EQ(ExpectBlockStart(scratch, open, in, nullptr), "DataSet");
  EXPECT_EQ(ReadStringValue(scratch, type, in, "TYPE", nullptr), "Kohonen");
  // When an expected value is given and it matches, ignoring case, the result is an empty string
  // and not the value.
  EXPECT_EQ(ReadStringValue(scratch, type, in, "type", "KOHONEN"), "");
  // The integer and number readers both take the leading "12" of "12x" and ignore the rest.
  EXPECT_EQ(ReadIntegerValue(scratch, count, in, "n"), 12);
  EXPECT_EQ(ReadNumberValue(scratch, count, in, "N"), 12.0);
  EXPECT_EQ(ReadNumberWord(scratch, word, in), 250.0);
  ExpectBlockEnd(scratch, end, in);

  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Where the wrong statement has a name, some messages append it directly after "expected", with
  // no separator.
  const Case cases[] = {
      {[&] { ExpectBlockStart(scratch, type, in, "DataSet"); }, "[DataSet] expected"},
      {[&] { ExpectBlockStart(scratch, open, in, "Data"); }, "[Data] expected"},
      {[&] { ExpectBlockStart(scratch, word, in, nullptr); }, "start of block expected"},
      {[&] { ExpectBlockEnd(scratch, open, in); }, "End Tag expected"},
      {[&] { ReadStringValue(scratch, open, in, "Type", nullptr); },
       "[Type = <string>] expectedDataSet"},
      {[&] { ReadStringValue(scratch, end, in, "Type", nullptr); }, "[Type = <string>] expected"},
      {[&] { ReadStringValue(scratch, type, in, "Kind", nullptr); },
       "[Kind = <string>] expectedType"},
      {[&] { ReadStringValue(scratch, type, in, "Type", "Basic"); }, "[Type = Basic] expected"},
      {[&] { ReadIntegerValue(scratch, type, in, "N"); }, "[N = <integer>] expected"},
      {[&] { ReadIntegerValue(scratch, type, in, "Type"); }, "integer-expected"},
      {[&] { ReadNumberValue(scratch, word, in, "N"); }, "[N = <number>] expected"},
      {[&] { ReadNumberValue(scratch, type, in, "Type"); }, "number-expected"},
      {[&] { ReadNumberWord(scratch, open, in); }, "Token (number) expected"},
      {[&] { ReadNumberWord(scratch, tag(TagWord, "abc", ""), in); }, "number-expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);
}

TEST(ParseTools, ParseIntegerAndNumber) {
  char scratch[kScratchSize];
  TextInput in("");
  struct IntCase {
    const char* text;
    int value;  // 0 with an error
    bool ok;
  };
  // Both ends of the int range are accepted, and one past either end is refused. Leading blanks
  // and a sign are allowed, but a blank between the sign and the digits is not.
  const IntCase ints[] = {{"12abc", 12, true},        {" -5", -5, true},
                          {"+7", 7, true},            {"2147483647", 2147483647, true},
                          {"-2147483648", -2147483647 - 1, true},
                          {"abc", 0, false},          {"", 0, false},
                          {"2147483648", 0, false},   {"-2147483649", 0, false},
                          {"4294967296", 0, false},   {"99999999999999999999", 0, false},
                          {"- 5", 0, false}};
  for (const IntCase& c : ints) {
    if (c.ok) {
      EXPECT_EQ(ParseInteger(scratch, in, c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(ErrorOf([&] { ParseInteger(scratch, in, c.text); }), "integer-expected") << c.text;
    }
  }
  struct NumCase {
    const char* text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The accepted forms cover hex, infinity, trailing junk, overflow to infinity and underflow to
  // 0.
  const NumCase numbers[] = {{"2.5e2", 250.0}, {"-.5", -0.5},     {"0x1p3", 8.0},
                             {"1e999", inf},   {"-INFINITY", -inf}, {"1.5e2x", 150.0},
                             {"+3", 3.0},      {"1e-400", 0.0},   {"4.", 4.0}};
  for (const NumCase& c : numbers) EXPECT_EQ(ParseNumber(scratch, in, c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(ParseNumber(scratch, in, "nan(1)")));
  // Each of these has no number at its start, or only part of one, and is refused.
  for (const char* bad : {"", "abc", ".", "-", "0x", "infin", "+-1", "e5"}) {
    EXPECT_EQ(ErrorOf([&] { ParseNumber(scratch, in, bad); }), "number-expected") << bad;
  }
}

namespace {

// The batch readers against ReadNumberItem one number after the other:
// SkipNumberItems drops the numbers, ReadNumberItems keeps them. Each
// returns "ok" or the message of the failure, and sets values[0..count)
// to what was read before it (the rest keep the fill pattern).
enum class Batch { kSkip, kRead };

// Slots are compared as raw 64-bit patterns, so a slot nobody wrote, a NaN, and -0 versus 0 are
// all told apart exactly.
constexpr std::uint64_t kUnread = 0x7FF4DEADBEEF0001u;  // a NaN no text gives

// The buffer is filled with the kUnread pattern by copying bits, since assigning that NaN as a
// double might not keep its bits. The result is copied back out the same way.
std::string ReadInBatch(Batch batch, char* scratch, TextInput& in, int count,
                        std::vector<std::uint64_t>* values) {
  std::vector<double> read(static_cast<std::size_t>(count));
  std::memcpy(read.data(), std::vector<std::uint64_t>(read.size(), kUnread).data(),
              read.size() * sizeof(double));
  const std::string result = ErrorOf([&] {
    if (batch == Batch::kSkip) {
      SkipNumberItems(scratch, "Data", in, count);
    } else {
      ReadNumberItems(scratch, "Data", in, read.data(), count);
    }
  });
  // The skip reader never writes the buffer, so in that case every slot still holds kUnread, as
  // ReadOneByOne leaves them.
  values->assign(read.size(), 0);
  std::memcpy(values->data(), read.data(), read.size() * sizeof(double));
  return result;
}

std::string ReadOneByOne(Batch batch, char* scratch, TextInput& in, int count,
                         std::vector<std::uint64_t>* values) {
  // Each number is stored only when reading. The stored bits are copied as they are, and a failure
  // leaves the later slots at kUnread, as in the batch read.
  values->assign(static_cast<std::size_t>(count), kUnread);
  return ErrorOf([&] {
    for (int i = 0; i < count; ++i) {
      const double value = ReadNumberItem(scratch, "Data", in);
      if (batch == Batch::kRead) std::memcpy(&(*values)[i], &value, sizeof value);
    }
  });
}

// Items of every kind a row may hold, good and bad, short and long.
std::vector<std::string> RowItems() {
  // Beside plain numbers, the list holds hex, infinities, NaNs, numbers followed by trailing text,
  // comments, statements, end tags, stray specials, long digit runs at and past the scratch size,
  // and decimals at the edge of double precision.
  return {"0.25397", "3",       "-2",      "1e5",      "-.5",     ".5",      "7.",
          "0x1p3",   "0X1",     "0x",      "inf",      "-Infinity", "nan",   "nan(1)",
          "1.5abc",  "12345678901234567890123456789", "x9", "abc", "+8", "0",
          "/*c*/4",  "/* a /* b */ */5", "[FormatVersion = 1] 6", "[FormatVersion = 2]",
          "=",       "]",       "[~Data]", "[~Other]", "[Rows = 3]", "1/2", "1=2", "-",
          std::string(70, '7'), std::string(1027, '1'), std::string(1028, '2'),
          "1" + std::string(80, 'e'), "999999999.9999999", "-9007199254740993",
          "9007199254740992", "90071992.54740993", "0.9999999999999999", "-0.00000000000000001"};
}

// A plain decimal as data files hold them: short, or written with fifteen
// or seventeen digits, of every sign and magnitude that keeps it plain
// (including 0.000ddd forms longer than sixteen digits, and integers past
// 2^53).
std::string RandomPlainDecimal(std::mt19937_64& random) {
  // Five forms: 0 is a short integer and fraction; 1, 2 and 3 print a random value with %.15g,
  // %.17g or %.4f; 4 is a string of up to eighteen random digits with an optional point and sign.
  const std::uint64_t kind = random() % 5;
  if (kind == 0) return std::to_string(random() % 100000) + "." + std::to_string(random() % 1000);
  if (kind == 4) {  // up to eighteen digits, the point anywhere or nowhere
    std::string text(1 + random() % 18, '0');
    for (char& c : text) c = static_cast<char>('0' + random() % 10);
    if (random() % 4 != 0) text.insert(random() % (text.size() + 1), 1, '.');
    return random() % 2 ? "-" + text : text;
  }
  const double magnitude = std::pow(10.0, static_cast<int>(random() % 24) - 6);
  // The top 53 bits divided by 2^53 give a value in [0, 1). Shifting by 0.5 centres it on zero,
  // and the result is scaled by a power of ten from 1e-6 to 1e17.
  const double v = (static_cast<double>(random() >> 11) / 9007199254740992.0 - 0.5) * magnitude;
  char text[64];
  std::snprintf(text, sizeof text, kind == 1 ? "%.15g" : kind == 2 ? "%.17g" : "%.4f", v);
  return text;
}

// Words made of digits, points and minus signs only that are not plain
// decimals of sixteen digits or fewer, or not numbers at all.
std::vector<std::string> OddNumericWords() {
  return {"-",      ".",        "-.",       "--5",     "5-",     "1..5",   "1.5.5",
          ".5",     "-.5",      "5.",       "-0",      "-0.0",   "0.0000000000000000001",
          "12345678901234567",  "0.12345678901234567", "-9007199254740993",
          "999999999.9999999",  "0.0123456789012345",  "-0.000123456789012345",
          "00000000000000001.5", "1-2", "-.", "-.-5", std::string(70, '7'),
          std::string(63, '8'), std::string(64, '9')};
}

// Items and separators of every kind, mostly plain decimals so that whole
// blocks of them occur. Numeric text keeps to blanks and line ends and to
// words of digits, points and minus signs, but for a rare other item: the
// blocks the wide readers take, and their edges.
std::string RandomRowText(std::mt19937_64& random, int items, bool numeric = false) {
  // Out of 60 picks, numeric text takes a general form 3 times, an odd numeric word 5 times and a
  // plain decimal otherwise. Other text takes a general form 15 times. The empty separator joins
  // two items into one word.
  const std::vector<std::string> forms = RowItems();
  const std::vector<std::string> odd = OddNumericWords();
  const char* separators[] = {" ", "  ", "\n", ",", "\t", " \r\n", "\x7f", "\xe9", ""};
  const char* numeric_separators[] = {" ", " ", " ", "\n", "  ", "\n \n"};
  std::string text;
  for (int i = 0; i < items; ++i) {
    const std::uint64_t pick = random() % 60;
    if (numeric ? pick < 3 : pick < 15) {
      text += forms[random() % forms.size()];
    } else if (numeric && pick < 8) {
      text += odd[random() % odd.size()];
    } else {
      text += RandomPlainDecimal(random);
    }
    // Numeric text keeps to blanks and line ends except for one separator in 200. Those rare other
    // separators make the edges of the blocks.
    if (numeric && random() % 200 != 0) {
      text += numeric_separators[random() %
                                 (sizeof numeric_separators / sizeof numeric_separators[0])];
    } else {
      text += separators[random() % (sizeof separators / sizeof separators[0])];
    }
  }
  return text;
}

}  // namespace

// Row numbers are converted in place; the values must be bit for bit what
// the parser gives, for decimals of every length and magnitude.
TEST(ParseTools, ReadNumberItemConvertsDecimalsExactly) {
  // A fixed seed makes any failure repeat exactly.
  std::mt19937_64 random(5772);
  std::string text;
  std::vector<std::string> numbers;
  const char* formats[] = {"%.15g", "%.17g", "%.3f", "%.20f", "%.1f", "%.16g", "%.0f", "%.22f"};
  for (int i = 0; i < 60000; ++i) {
    const std::uint64_t bits = random();
    double v;
    if (i % 3 == 0) {
      // One value in three comes from raw bits, so it can be tiny, subnormal or huge. The others
      // are integers scaled down by powers of ten.
      std::memcpy(&v, &bits, sizeof v);
    } else {
      v = static_cast<double>(bits >> (11 + i % 50)) / std::pow(10.0, i % 25);
    }
    // Values that are not finite or exceed 1e30 in size are replaced by a short fraction, which
    // keeps %.20f and %.22f output bounded.
    if (!std::isfinite(v) || std::fabs(v) > 1e30) v = static_cast<double>(bits % 100000) / 7.0;
    char number[512];
    std::snprintf(number, sizeof number, formats[i % 8], v);
    std::string word = number;
    // Some words get leading zeros, and some get a minus sign added where none is present.
    if (i % 11 == 0) word = "000" + word;
    if (i % 13 == 0 && word[0] != '-') word = "-" + word;
    if (word.size() > 300) continue;
    numbers.push_back(word);
    text += word + (i % 2 ? " " : "\n");
  }
  TextInput in(text);
  char scratch[kScratchSize];
  for (const std::string& word : numbers) {
    double expected;
    // ScanNumber gives the reference value, and each value read must have identical bits.
    ASSERT_TRUE(ScanNumber(word, &expected)) << word;
    const double value = ReadNumberItem(scratch, "Data", in);
    ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << word;
  }
}

// Numbers of data rows are taken in blocks of bytes: converted, or only
// checked where they are not needed. The result must be what reading them
// one by one gives: the same values bit for bit, the same failure, and the
// same position afterwards, also for the words no block holds completely.
// Each batch reader with the processor's wide readers (where it has them)
// and with them switched off.
struct BatchCase {
  // batch picks the reader under test, and wide says whether the processor's wide readers stay on.
  Batch batch;
  bool wide;
};

class BatchReading : public testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    // off_ stays empty when the wide readers should stay on. When wide is false, the switch-off
    // object is held in the fixture until teardown.
    if (!GetParam().wide) off_.emplace();
  }

 private:
  std::optional<TPlainNumbersOffForTesting> off_;
};

TEST_P(BatchReading, AgreesWithReadNumberItem) {
  std::mt19937_64 random(31415);
  char scratch[kScratchSize];
  const Batch batch = GetParam().batch;
  // Rounds alternate between general text and mostly numeric text. Each round reads batches of 1
  // to 20 items from two inputs over the same text, in lockstep.
  for (int round = 0; round < 8000; ++round) {
    const bool numeric = round % 2 == 1;
    const std::string text =
        RandomRowText(random, 1 + static_cast<int>(random() % (numeric ? 120 : 40)), numeric);
    TextInput batched(text);
    TextInput read(text);
    for (int step = 0; step < 50; ++step) {
      const int count = 1 + static_cast<int>(random() % 20);
      std::vector<std::uint64_t> a_values;
      std::vector<std::uint64_t> b_values;
      const std::string a = ReadInBatch(batch, scratch, batched, count, &a_values);
      const std::string b = ReadOneByOne(batch, scratch, read, count, &b_values);
      ASSERT_EQ(a, b) << "round " << round << " step " << step << ": " << text;
      // Both readers must have used the same amount of input, including on failure.
      ASSERT_EQ(batched.Position(), read.Position()) << "round " << round << ": " << text;
      ASSERT_EQ(a_values, b_values) << "round " << round << " step " << step << ": " << text;
      // After a failure the two inputs are not read further, and the next round starts on fresh
      // text.
      if (a != "no error") break;
    }
  }
}

// The same across the input's block boundaries, on a file.
TEST_P(BatchReading, AgreesWithReadNumberItemOnFiles) {
  std::mt19937_64 random(1618);
  // Only good items, so that the whole file is read.
  const std::string good[] = {"1e5",    "-.5",  "0x1p3", "-inf", "nan(2)", "1.5abc", "7.",
                              "+8",     "/*c*/4", std::string(70, '7'), std::string(1027, '1')};
  const char* separators[] = {" ", "  ", "\n", ",", "\t", "\x7f", "\xe9"};
  // Half the file in stretches of plain numeric text, half mixed.
  std::string clean;
  while (clean.size() < 700000) {
    // The file alternates stretches of about 20000 bytes: mostly plain decimals, then mixed good
    // items with unusual separators.
    const bool numeric = (clean.size() / 20000) % 2 == 0;
    if (random() % (numeric ? 100 : 5) != 0) {
      clean += RandomPlainDecimal(random);
    } else {
      clean += good[random() % (sizeof good / sizeof good[0])];
    }
    clean += numeric ? (random() % 8 == 0 ? "\n" : " ")
                     : separators[random() % (sizeof separators / sizeof separators[0])];
  }
  testsupport::TempDir dir;
  const std::string path = dir.Write("numbers.txt", clean);
  TextInput batched;
  TextInput read;
  ASSERT_TRUE(batched.Open(path.c_str()));
  ASSERT_TRUE(read.Open(path.c_str()));
  char scratch[kScratchSize];
  // Reading continues until the inputs run out; only good items are present, so the end of file is
  // the only failure expected.
  for (int step = 0;; ++step) {
    const int count = 1 + static_cast<int>(random() % 24);
    std::vector<std::uint64_t> a_values;
    std::vector<std::uint64_t> b_values;
    const std::string a = ReadInBatch(GetParam().batch, scratch, batched, count, &a_values);
    const std::string b = ReadOneByOne(GetParam().batch, scratch, read, count, &b_values);
    ASSERT_EQ(a, b) << "step " << step;
    ASSERT_EQ(batched.Position(), read.Position()) << "step " << step;
    ASSERT_EQ(a_values, b_values) << "step " << step;
    if (a != "no error") {
      EXPECT_EQ(a, "Unexpected end of file");  // the whole file was read
      // The failure came at the very end, so every byte of the file was read.
      EXPECT_EQ(batched.Position(), clean.size());
      break;
    }
  }
}

// All four combinations of reader and wide setting. Each gets a name such as SkipWide or
// ReadNarrow.
INSTANTIATE_TEST_SUITE_P(ParseTools, BatchReading,
                         testing::Values(BatchCase{Batch::kSkip, true}, BatchCase{Batch::kRead, true},
                                         BatchCase{Batch::kSkip, false},
                                         BatchCase{Batch::kRead, false}),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                           return std::string(info.param.batch == Batch::kSkip ? "Skip" : "Read") +
                                  (info.param.wide ? "Wide" : "Narrow");
                         });

TEST(ParseTools, ReadNumberItemMatchesReadTag) {
  struct Case {
    const char* text;
    const char* expected;  // the value printed, or the error message
  };
  const Case cases[] = {
      {"1.5 ", "1.5"},
      {"\n  -2,", "-2"},
      {"/* c */ 3e2", "300"},
      {"[FormatVersion = 1] 4", "4"},
      {"[~Data]", "Token (number) expected"},
      {"[Rows = 3]", "Token (number) expected"},
      {"", "Unexpected end of file"},
      {"x", "number-expected"},
      {"=", "number-expected"},
      {"]", "Unexpected ']'"},
      {"[~Other]", "Unexpected End Tag"},
  };
  // Each case is read twice from fresh input: once through the fast row reader and once through
  // ReadTag and ReadNumberWord. Both must print the same number or give the same message.
  for (const Case& c : cases) {
    char scratch[kScratchSize];
    std::string fast;
    std::string slow;
    {
      TextInput in(c.text);
      try {
        char text[64];
        std::snprintf(text, sizeof text, "%g", ReadNumberItem(scratch, "Data", in));
        fast = text;
      } catch (const FileTools::Error& e) {
        fast = e.message;
      }
    }
    {
      TextInput in(c.text);
      try {
        char text[64];
        std::snprintf(text, sizeof text, "%g",
                      ReadNumberWord(scratch, ReadTag(scratch, "Data", in, false), in));
        slow = text;
      } catch (const FileTools::Error& e) {
        slow = e.message;
      }
    }
    EXPECT_EQ(fast, c.expected) << c.text;
    EXPECT_EQ(slow, c.expected) << c.text;
  }
}

// The row path converts numbers inside the input's buffer where it can;
// across block boundaries and for every unusual form it must give exactly
// what ReadTag and ReadNumberWord give.
TEST(ParseTools, ReadNumberItemAgreesWithTheGeneralPathOnFiles) {
  const char* forms[] = {"1.5",     "-2",      "0.000123456789012345", "1e",     "1e+5x",
                         "0x1p3",   "-inf",    "nan",                  "-.5",    "7.",
                         "1.5abc",  "/*c*/3",  "[FormatVersion=1] 4",  "12345678901234567890",
                         "-0",      "1e999",   "2.5e-324",             "+8",     "x9"};
  testsupport::TempDir dir;
  std::string text;
  std::vector<std::string> items;
  for (int i = 0; text.size() < 700000; ++i) {
    // The forms cycle in a fixed order, and the separators rotate with them: a line end, a comma,
    // two blanks and an empty comment. Every form therefore meets every separator, and over 700000
    // bytes they fall across the file's block boundaries.
    const std::string item = forms[i % (sizeof forms / sizeof forms[0])];
    items.push_back(item);
    text += item;
    text += (i % 4 == 0) ? "\n" : (i % 4 == 1 ? "," : (i % 4 == 2 ? "  " : "/**/"));
  }
  const std::string path = dir.Write("numbers.txt", text);
  TextInput fast;
  TextInput slow;
  ASSERT_TRUE(fast.Open(path.c_str()));
  ASSERT_TRUE(slow.Open(path.c_str()));
  char scratch[kScratchSize];
  // A value is printed with %.17g, so any difference in bits shows up in the text. An error
  // becomes its message.
  auto read = [&](const std::function<double()>& f) {
    try {
      char value[64];
      std::snprintf(value, sizeof value, "%.17g", f());
      return std::string(value);
    } catch (const FileTools::Error& e) {
      return e.message;
    }
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string a = read([&] { return ReadNumberItem(scratch, "Data", fast); });
    const std::string b =
        read([&] { return ReadNumberWord(scratch, ReadTag(scratch, "Data", slow, false), slow); });
    ASSERT_EQ(a, b) << "item " << i << ": " << items[i];
    // Both paths must leave the input at the same position after each item.
    ASSERT_EQ(fast.Position(), slow.Position()) << "item " << i << ": " << items[i];
  }
}

TEST(TextInput, ReadsFilesAcrossBlocksWithPushBack) {
  testsupport::TempDir dir;
  // Words of varying length, so that every kind of item straddles the
  // block boundaries somewhere.
  std::string text;
  std::vector<std::string> words;
  for (int i = 0; text.size() < 1200000; ++i) {
    // Words are numbers below 100003 in a scattered order. They are separated by a comma, a
    // comment or an open bracket, and the brackets are skipped when read.
    std::string word = std::to_string(i * 7919 % 100003);
    words.push_back(word);
    text += word;
    text += (i % 3 == 0) ? "," : (i % 3 == 1 ? "/*c*/" : "[");
  }
  const std::string path = dir.Write("big.txt", text);
  TextInput in;
  ASSERT_TRUE(in.Open(path.c_str()));
  // Size reports the whole file's length before anything is read.
  EXPECT_EQ(in.Size(), static_cast<std::int64_t>(text.size()));
  char scratch[kScratchSize];
  std::size_t index = 0;
  for (std::string_view token = ReadTokenView(scratch, in); !token.empty();
       token = ReadTokenView(scratch, in)) {
    if (token == "[") continue;
    ASSERT_LT(index, words.size());
    ASSERT_EQ(token, words[index]) << index;
    ++index;
  }
  EXPECT_EQ(index, words.size());
  EXPECT_EQ(in.Position(), text.size());
  // Reading to the end does not count as a failed read.
  EXPECT_FALSE(in.ReadFailed());

  // Seeking, within the current block and far away.
  ASSERT_TRUE(in.SeekTo(text.size() - 1));
  EXPECT_EQ(in.Get(), static_cast<unsigned char>(text.back()));
  ASSERT_TRUE(in.SeekTo(3));
  for (std::size_t i = 3; i < 600000; ++i) ASSERT_EQ(in.Get(), text[i]) << i;
  // After reading up to position 600000, Unget steps back one, so the last character is read
  // again.
  in.Unget();
  EXPECT_EQ(in.Position(), 599999u);
  EXPECT_EQ(in.Get(), text[599999]);
  // A seek past the end is accepted; the next read then gives end of file.
  ASSERT_TRUE(in.SeekTo(text.size() + 10));
  EXPECT_EQ(in.Get(), TextInput::kEof);
}

TEST(TextInput, OpenFailureAndEmptyInputs) {
  TextInput in;
  // Reading before any Open gives end of file.
  EXPECT_EQ(in.Get(), TextInput::kEof);
  EXPECT_FALSE(in.Open("/nonexistent/dir/file"));
  testsupport::TempDir dir;
  // Opening a directory fails, even though its path exists.
  EXPECT_FALSE(in.Open(dir.path().c_str()));  // a directory opens but cannot be read
  ASSERT_TRUE(in.Open(dir.Write("empty", "").c_str()));
  // An empty file gives end of file on every read, and its position stays 0.
  EXPECT_EQ(in.Get(), TextInput::kEof);
  EXPECT_EQ(in.Get(), TextInput::kEof);
  EXPECT_EQ(in.Position(), 0u);
  TextInput text("ab");
  EXPECT_EQ(text.Get(), 'a');
  text.Unget();
  EXPECT_EQ(text.Get(), 'a');
  EXPECT_EQ(text.Get(), 'b');
  EXPECT_EQ(text.Get(), TextInput::kEof);
  EXPECT_EQ(text.Position(), 2u);
}

// Runs one writer sequence on a fresh in-memory output and scratch area, and returns the text it
// produced.
std::string Written(const std::function<void(char*, TextOutput&)>& write) {
  char scratch[kScratchSize];
  TextOutput out;
  write(scratch, out);
  return out.text();
}

TEST(Writers, ExactText) {
  struct Case {
    std::function<void(char*, TextOutput&)> write;
    const char* expected;
  };
  // A true last argument writes the bracketed form "[Name = value]" with a line end. A false one
  // writes "Name=value " inline. The precision argument is the number of decimals, e.g. 2 turns
  // -2.5 into -2.50.
  const Case cases[] = {
      {[](char* s, TextOutput& o) { WriteIntegerValue(s, o, "NumberOfLayers", 3, true); },
       "[NumberOfLayers = 3]\n"},
      {[](char* s, TextOutput& o) { WriteIntegerValue(s, o, "N", -2147483647 - 1, false); },
       "N=-2147483648 "},
      {[](char* s, TextOutput& o) { WriteNumberValue(s, o, "Weight", -2.5, 2, false); },
       "Weight=-2.50 "},
      {[](char* s, TextOutput& o) { WriteNumberValue(s, o, "W", 1.0 / 3, 15, true); },
       "[W = 0.333333333333333]\n"},
      {[](char* s, TextOutput& o) { WriteEndTag(s, o, nullptr); }, ""},
      {[](char* s, TextOutput& o) { WriteEndTag(s, o, "Layer"); }, "[~Layer]\n"},
      {[](char* s, TextOutput& o) {
         WriteFormatVersion(s, o);
         WriteOpenTag(s, o, "DataSet", true);
       },
       "[FormatVersion = 1.0]\n\n[DataSet]\n"},
      {[](char* s, TextOutput& o) {
         OpenBracket(s, o, true);
         WriteOpenTag(s, o, "All", false);
         WriteNumberValue(s, o, "Gain", 1.5, 1, false);
         CloseBracket(s, o, true, false);
       },
       "[All Gain=1.5 ]"},
      {[](char* s, TextOutput& o) {
         OpenBracket(s, o, false);
         CloseBracket(s, o, false, true);
         WriteItem(s, TagWord, "w", nullptr, o, true);
         WriteItem(s, TagWord, "v", nullptr, o, false);
         WriteStringValue(s, o, "Type", "Kohonen", true);
         WriteNewline(s, o);
       },
       "w v [Type = Kohonen]\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.expected);

  char expected[400];
  // The expected text comes from printf, since %.3f of -1e300 is a long run of digits.
  std::snprintf(expected, sizeof expected, "[Big = %.3f]\n", -1e300);
  EXPECT_EQ(Written([](char* s, TextOutput& o) { WriteNumberValue(s, o, "Big", -1e300, 3, true); }),
            expected);
}

TEST(Writers, EverythingWrittenReadsBack) {
  char scratch[kScratchSize];
  TextOutput out;
  WriteFormatVersion(scratch, out);
  WriteOpenTag(scratch, out, "Network", true);
  WriteIntegerValue(scratch, out, "Layers", 3, true);
  WriteNumberValue(scratch, out, "Rate", 0.125, 9, true);
  WriteStringValue(scratch, out, "Name", "map-1", true);
  OpenBracket(scratch, out, true);
  WriteOpenTag(scratch, out, "All", false);
  WriteNumberValue(scratch, out, "Gain", 1.5, 2, false);
  WriteIntegerValue(scratch, out, "Count", -4, false);
  CloseBracket(scratch, out, true, true);
  WriteItem(scratch, TagWord, "0.5", nullptr, out, true);
  WriteItem(scratch, TagWord, "-7", nullptr, out, false);
  WriteNewline(scratch, out);
  WriteEndTag(scratch, out, "Network");
  // With no block given, the final end tag closes nothing, so reading stops there with an error.
  EXPECT_EQ(Items(out.text()),
            "Open(Network) Value(Layers=3) Value(Rate=0.125000000) Value(Name=map-1) Open(All)+ "
            "Value(Gain=1.50)+ Value(Count=-4) Word(0.5) Word(-7) error: End Tag outside of any "
            "block");
  // Starting after the Network opening tag, with Network as the open block, the same text reads
  // through to End.
  EXPECT_EQ(Items(out.text().substr(out.text().find("[Layers")), "Network"),
            "Value(Layers=3) Value(Rate=0.125000000) Value(Name=map-1) Open(All)+ "
            "Value(Gain=1.50)+ Value(Count=-4) Word(0.5) Word(-7) End");
}

// Values where "%.*g" is delicate: ties and near-ties, both sides of
// every power of ten, every binade, random bit patterns and data of every
// magnitude.
std::vector<double> DelicateValues() {
  // A fixed seed makes the values the same on every run.
  std::mt19937_64 random(99);
  std::vector<double> values = {0.0,   -0.0,    1.0,     -2.5,    0.1,     1e15,   1e14 + 0.5,
                                1e-5,  1e-4,    123456789012345678.0, 1.0 / 3, 5e-324,
                                1.7976931348623157e308, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                // ties and near-ties at the fifteenth digit
                                0.1234567890123450, 1.000000000000005, 9.999999999999995,
                                999999999999999.5, 1e-4 - 1e-20, 0.000099999999999999995,
                                1e15 - 0.5, 1e16, 2.5e-308, 4.9406564584124654e-324};
  for (int k = 1; k < 2000; ++k) {
    // Shortest forms of sixteen and seventeen digits, ending in 5 and else.
    values.push_back(1.0 + k * 1e-15 + 5e-16);
    values.push_back(k * 1.0000000000000051);
    // Powers of two from 2^-1000 up to 2^998, one for each k.
    values.push_back(std::ldexp(1.0, k % 2000 - 1000));
  }
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isnan(v)) values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(i % 80)));
    // Besides raw bit patterns, two scaled forms are added: 53-bit integers shifted down, and
    // millionths-sized fractions of up to six digits.
    values.push_back(static_cast<double>(static_cast<std::int64_t>(bits) % 1000000) / 1000.0);
  }
  // Each power of ten and the doubles next to it, where the decimal
  // exponent changes (the writer decides it from the nearest double at or
  // above the power).
  for (int power = -7; power <= 18; ++power) {
    // strtod gives the double nearest each power of ten, which a loop of multiplications might
    // miss.
    const double ten = std::strtod(("1e" + std::to_string(power)).c_str(), nullptr);
    for (const double v : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // Data of every magnitude, as tables hold it.
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) values.push_back(unit(random) * std::pow(10.0, i % 40 - 20));
  return values;
}

TEST(TextOutput, GeneralFormatMatchesPrintf) {
  const std::vector<double> values = DelicateValues();
  // Each precision from 1 to 17 significant digits writes the whole list once, and the text must
  // match snprintf's exactly.
  for (int significant = 1; significant <= 17; ++significant) {
    TextOutput out;
    std::string expected;
    for (double v : values) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*g ", significant, v);
      expected += text;
      out.WriteGeneral(v, significant);
      out.Put(' ');
    }
    ASSERT_EQ(out.text(), expected) << significant << " significant digits";
  }
}

// A run of numbers gives "%.*g" of each, followed by a blank: for runs of
// uneven lengths (the fifteen-digit writer takes eight at a time), across
// the buffer's flushes, and for the numbers the quick paths leave out.
TEST(TextOutput, GeneralRunMatchesOneByOne) {
  std::mt19937_64 random(7);
  std::vector<double> values = DelicateValues();
  // Whole numbers, as grid coordinates and counts are, up to 10^15 and
  // just beyond.
  for (int k = -40; k <= 40; ++k) values.push_back(k);
  for (const double whole :
       {-0.0, 999999999999999.0, 1e15, 1e15 + 2, -999999999999999.0, 123456789.0}) {
    values.push_back(whole);
  }
  for (int i = 0; i < 40000; ++i) {
    const auto micro = static_cast<std::int64_t>(random() % 20000000) - 4000000;
    values.push_back(static_cast<double>(micro) / 1e6);
  }
  for (int significant : {7, 15}) {
    TextOutput run;
    std::string expected;
    for (std::size_t at = 0; at < values.size();) {
      // Runs are 13 to 19 numbers long, set by at % 7, and the last run takes whatever is left.
      const int count = static_cast<int>(std::min<std::size_t>(13 + at % 7, values.size() - at));
      run.WriteGeneralRun(values.data() + at, count, significant);
      run.Put('\n');
      for (int k = 0; k < count; ++k) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g ", significant, values[at + k]);
        expected += text;
      }
      expected += '\n';
      at += count;
    }
    // The output must exceed 256 KiB, so that the run writer is checked across the buffer's
    // flushes.
    ASSERT_GT(run.text().size(), std::size_t{256 * 1024});
    ASSERT_EQ(run.text(), expected) << significant << " significant digits";
  }
}

// Fixed-point text must be exactly what "%.*f" writes, for every precision
// the writers use and the cases where rounding is delicate.
TEST(TextOutput, FixedFormatMatchesPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,    -0.0,   0.5,     1.5,     2.5,     -2.5,    0.125,
                                0.375,  1.0005, 2.675,   1e-10,   -1e-10,  5e-324,  1e-300,
                                1e15,   1e22,   1e23,    1e300,   -1e300,  1.7976931348623157e308,
                                9.9999999995, 0.9999999995, 123456.5, inf, -inf,
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  // Halfway cases: k + 0.5 at precision 0 and k/2^n at precision n-1 are
  // exact binary ties.
  for (int k = 0; k < 40; ++k) values.push_back(k + 0.5);
  // (2n + 1) / 2^n, e.g. n = 2 gives 1.25, which is exactly halfway between 1.2 and 1.3 at
  // precision 1.
  for (int n = 1; n < 12; ++n) values.push_back(std::ldexp(2 * n + 1, -n));
  std::mt19937_64 random(4242);
  for (int i = 0; i < 4000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(i % 70)));
    values.push_back(static_cast<double>(static_cast<std::int64_t>(bits) % 100000000) / 1e4);
  }
  for (int precision : {0, 1, 2, 3, 9, 15, 17, 30}) {
    TextOutput out;
    std::string expected;
    for (double v : values) {
      // 400 characters cover the integer digits of the largest double, and the precision adds its
      // decimals.
      std::vector<char> text(400 + precision);
      std::snprintf(text.data(), text.size(), "%.*f ", precision, v);
      expected += text.data();
      out.WriteFixed(v, precision);
      out.Put(' ');
    }
    ASSERT_EQ(out.text(), expected) << "precision " << precision;
  }
}

TEST(TextOutput, FilesAndFailures) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.txt");
  {
    TextOutput out;
    // Create mode starts the file; append mode below adds to it.
    ASSERT_TRUE(out.Open(path.c_str(), TextOutput::Mode::kCreate));
    out.Write("first\n");
    EXPECT_TRUE(out.Close());
  }
  {
    TextOutput out;
    ASSERT_TRUE(out.Open(path.c_str(), TextOutput::Mode::kAppend));
    // This write is larger than one output buffer, so it is flushed in parts before Close.
    const std::string big(700000, 'x');  // more than one buffer
    out.Write(big);
    out.WriteInteger(-12);
    EXPECT_TRUE(out.Close());
  }
  EXPECT_EQ(testsupport::ReadFile(path), "first\n" + std::string(700000, 'x') + "-12");

  TextOutput missing;
  // Opening fails here. Writing afterwards is still allowed, and the failure shows in ok() and in
  // Close.
  EXPECT_FALSE(missing.Open((dir.path() + "/no/such/dir").c_str(), TextOutput::Mode::kCreate));
  missing.Write("x");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.Close());

  TextOutput full;
  // /dev/full accepts the open. The refused bytes only show as a failure when Close flushes them.
  if (full.Open("/dev/full", TextOutput::Mode::kAppend)) {
    full.Write("some text");
    EXPECT_FALSE(full.Close());
  }
}

TEST(WritersDeathTest, InlineEndTagsAreFatal) {
  char scratch[kScratchSize];
  TextOutput out;
  // An end tag or format version written inline, without a bracket, stops the process with an
  // assertion. So does a tag kind that does not exist, even with a bracket.
  EXPECT_DEATH(WriteItem(scratch, TagEnd, "Layer", nullptr, out, false),
               "Assertion failed: bracket, file Working/FileHandler/ParseTools.cpp");
  EXPECT_DEATH(WriteItem(scratch, TagFormatVersion, nullptr, nullptr, out, false),
               "Assertion failed: bracket");
  EXPECT_DEATH(WriteItem(scratch, static_cast<TagKind>(7), "x", nullptr, out, true),
               "Assertion failed: known tag kind");
}

}  // namespace
