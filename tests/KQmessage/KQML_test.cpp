/*
 * Tests the KQML message structure: a head word with key and value pairs whose keys match without
 * regard to case, its text form, the parser that builds it from text, and the conversions of value
 * text to integers, numbers and booleans. Failures surface as a thrown TKQstructure::Error that
 * carries a structure describing the fault. ErrorText catches that error, takes ownership of its
 * structure and prints it, so each failure is checked as one line of text. Programming errors such
 * as reading an absent key end in an assertion rather than a throw, which the death test checks.
 */
#include "Working/KQmessage/KQML.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

// Runs f, which must throw TKQstructure::Error, and returns the printed
// error structure (released here, as a catcher must).
std::string ErrorText(const std::function<void()>& f) {
  // If f returns instead of throwing, the sentinel text makes any expectation of a particular
  // error text fail.
  try {
    f();
  } catch (const TKQstructure::Error& e) {
    // The catcher owns e.error, so the unique_ptr deletes it once it has been printed.
    std::unique_ptr<TKQstructure> error(e.error);
    return error->ToText();
  }
  return "no error thrown";
}

std::string Parsed(const char* text) {
  // ParseMessage returns a new structure that the caller owns.
  std::unique_ptr<TKQstructure> message(ParseMessage(text));
  return message->ToText();
}

// Keys compare without case: setting "ROWS" replaces the value stored under "Rows" instead of
// adding a pair, so count stays 1 and the text keeps the first spelling.
TEST(KQML, SetValueKeepsFirstSpellingOfKey) {
  TKQstructure s("ask");
  s.SetString("Rows", "1");
  s.SetString("ROWS", "2");
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.items[0].key, "Rows");
  EXPECT_EQ(s.ToText(), "(ask :Rows 2)");
}

TEST(KQML, RemoveValueMovesLastPairIntoPlace) {
  TKQstructure s("ask");
  s.SetString("a", "1");
  s.SetString("b", "2");
  s.SetString("c", "3");
  // Removing "A" matches "a" at slot 0, and the last pair "c" moves into that slot, so the order
  // becomes c, b; removing an absent key changes nothing.
  s.RemoveValue("A");
  EXPECT_EQ(s.ToText(), "(ask :c 3 :b 2)");
  s.RemoveValue("missing");
  EXPECT_EQ(s.count, 2);
}

TEST(KQML, CapacityGrowsByDoublingFromSixteen) {
  TKQstructure s("ask");
  for (int i = 0; i < 5; ++i) s.SetInteger(std::string("k").append(std::to_string(i)).c_str(), i);
  // The copy's capacity equals the source's count (5), not the source's capacity.
  TKQstructure copy(s);
  EXPECT_EQ(copy.capacity, 5);
  copy.SetBoolean("sixth", true);
  // The sixth pair overflows 5 and grows the capacity to 16; after 11 more pairs, 6 + 11 = 17
  // pairs pass 16 and double it to 32.
  EXPECT_EQ(copy.capacity, 16);
  for (int i = 0; i < 11; ++i) copy.SetInteger(std::string("m").append(std::to_string(i)).c_str(), i);
  EXPECT_EQ(copy.count, 17);
  EXPECT_EQ(copy.capacity, 32);
  EXPECT_EQ(s.count, 5);  // the source is untouched
  // Self-assignment must leave every pair in place.
  copy = copy;
  EXPECT_EQ(copy.count, 17);
}

TEST(KQML, ValueTexts) {
  TKQstructure s("v");
  s.SetInteger("i", -42);
  s.SetNumber("n", 2.5);
  s.SetBoolean("t", true);
  s.SetBoolean("f", false);
  // Numbers print as "%f" does, so 2.5 becomes 2.500000.
  EXPECT_EQ(s.ToText(), "(v :i -42 :n 2.500000 :t true :f false)");
  s.SetNumber("big", 1e300);
  char expected[400];
  // Under "%f" a value near 1e300 prints more than 300 digits, so the expected text is built with
  // snprintf in a 400-byte buffer rather than written out.
  std::snprintf(expected, sizeof expected, "%f", 1e300);
  EXPECT_EQ(s.GetValue("big")->head, expected);
  s.SetNumber("max", -1.7976931348623157e308);
  std::snprintf(expected, sizeof expected, "%f", -1.7976931348623157e308);
  EXPECT_EQ(s.GetValue("max")->head, expected);
}

TEST(KQML, PrintWritesTheTextForm) {
  std::unique_ptr<TKQstructure> error(MakeError("bad-header"));
  TKQstructure atom("word");
  testing::internal::CaptureStdout();
  error->Print();
  atom.PrintLine();
  // Print writes the text with no newline, and PrintLine adds one; a structure with no pairs
  // prints as its bare head.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(error :type bad-header)word\n");
}

TEST(KQML, CheckedLookups) {
  TKQstructure s("data");
  s.SetString("rows", "3");
  EXPECT_EQ(s.GetValueChecked("ROWS")->head, "3");
  EXPECT_EQ(s.FindValue("cols"), nullptr);
  // GetValueChecked throws an invalid-message error naming the missing key, where FindValue only
  // returns null.
  EXPECT_EQ(ErrorText([&] { s.GetValueChecked("cols"); }),
            "(error :type invalid-message :expected cols)");
  // An empty or null expected value checks only that the key is present; a non-empty one must
  // equal the value text, while the key still matches without case.
  s.RequireValue("rows", "");
  s.RequireValue("rows", nullptr);
  s.RequireValue("Rows", "3");
  EXPECT_EQ(ErrorText([&] { s.RequireValue("cols", "3"); }),
            "(error :type invalid-message :expected cols)");
  EXPECT_EQ(ErrorText([&] { s.RequireValue("rows", "4"); }),
            "(error :type invalid-message :tag rows :expected-value 4)");
  // Failed checks leave the structure as it was.
  EXPECT_EQ(s.ToText(), "(data :rows 3)");
}

TEST(KQML, ParseMessageReadsTheTextForm) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // "(ask)" with no pairs prints as the bare word; blanks after "(" and after ":" are dropped; a
  // colon inside a word stays part of it; a repeated key keeps the later value under the first
  // spelling; the bytes \x01 and \xff around a word are skipped.
  const Case cases[] = {
      {"(tell :content (ask :x 1) :y 2)", "(tell :content (ask :x 1) :y 2)"},
      {"a:b", "a:b"},
      {"( tell : x 1 )", "(tell :x 1)"},
      {"(ask)", "ask"},
      {"ask", "ask"},
      {"  \t(a :k1 v: :k2 x:y)\n", "(a :k1 v: :k2 x:y)"},
      {"(a :k 1 :K 2)", "(a :k 2)"},
      {"(a:b :c d)", "(a:b :c d)"},
      {"\x01word\xff", "word"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.printed) << c.text;
  std::unique_ptr<TKQstructure> m(ParseMessage("(tell :content (ask :x 1) :y 2)"));
  EXPECT_EQ(m->head, "tell");
  EXPECT_EQ(m->GetValue("content")->GetValue("x")->head, "1");
  EXPECT_EQ(m->GetValue("content")->head, "ask");
}

TEST(KQML, ParseMessageRejectsMalformedText) {
  struct Case {
    const char* text;
    bool special_message;  // "special character unexpected" on standard error
  };
  // Every malformed text throws the same bare invalid-message error; only the cases marked true
  // also print "special character unexpected" to standard error.
  const Case cases[] = {
      {"", true},           {"(", true},          {")", true},
      {":a", true},         {"(:a 1)", true},     {"(a :b)", true},
      {"(a : )", true},     {"(a :b 1", false},   {"(a b)", false},
      {"(a :b 1) c", false}, {"a b", false},      {"a)", false},
      {"(a :b 1))", false},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // The result is deleted in case ParseMessage returns, so an expectation that fails does not
    // also leak.
    EXPECT_EQ(ErrorText([&] { delete ParseMessage(c.text); }), "(error :type invalid-message)")
        << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.special_message ? "special character unexpected\n" : "")
        << c.text;
  }
}

TEST(KQML, ParseMessageLimitsNesting) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "(a :k ";
    text += "x";
    for (int i = 0; i < depth; ++i) text += ")";
    return text;
  };
  // Depth 256 parses and prints back at full length, while 257 and 100000 are refused with the
  // same error.
  EXPECT_EQ(Parsed(nested(256).c_str()).size(), nested(256).size());
  EXPECT_EQ(ErrorText([&] { delete ParseMessage(nested(257).c_str()); }),
            "(error :type invalid-message)");
  EXPECT_EQ(ErrorText([&] { delete ParseMessage(nested(100000).c_str()); }),
            "(error :type invalid-message)");
}

TEST(KQML, ParseBoolean) {
  EXPECT_TRUE(ParseBoolean("true"));
  EXPECT_TRUE(ParseBoolean("TRUE"));
  EXPECT_FALSE(ParseBoolean("False"));
  // Any case of true or false is accepted; any other word is a type-error.
  EXPECT_EQ(ErrorText([] { ParseBoolean("yes"); }),
            "(error :type type-error :expected boolean)");
}

// The conversions read as the C library's "%ld" and "%lf" do; the C
// library itself is the reference here.
TEST(KQML, ConversionsAgreeWithFormattedInput) {
  // The texts cover leading blanks, trailing junk, signs, hexadecimal floats, infinities, NaN,
  // exponents that overflow or underflow, and the 32-bit limits.
  const char* texts[] = {"12",    " \t-7x", "+3",      "12abc", "abc",    "",       "-",
                         "1.5e2", "x",      "-.5",     ".",     "0x1p3",  "0x",     "inf",
                         "-INFINITY", "infin", "nan",  "1e",    "1e999",  "-1e-400", "00012",
                         "2147483647", "-2147483648", "3000000000", "-3000000000", "0x.8", "+-5", "4.9e-324", "1e+5x"};
  for (const char* text : texts) {
    long expected_integer = 0;
    // sscanf returns 1 only when it scanned a value; then the checked and unchecked conversions
    // must both give that value, and otherwise the checked one must throw naming the text.
    const bool integer_ok = std::sscanf(text, "%ld", &expected_integer) == 1;
    if (integer_ok) {
      EXPECT_EQ(ToIntegerChecked(text), expected_integer) << text;
      EXPECT_EQ(ToInteger(text), expected_integer) << text;
    } else {
      EXPECT_EQ(ErrorText([&] { ToIntegerChecked(text); }),
                std::string("(error :type invalid-message :integer-expected ") + text + ")")
          << text;
    }
    double expected_number = 0;
    const bool number_ok = std::sscanf(text, "%lf", &expected_number) == 1;
    if (number_ok) {
      const double value = ToNumberChecked(text);
      // NaN never equals itself, so only its class is compared.
      if (std::isnan(expected_number)) {
        EXPECT_TRUE(std::isnan(value)) << text;
      } else {
        EXPECT_EQ(value, expected_number) << text;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is compared on its own.
        EXPECT_EQ(std::signbit(value), std::signbit(expected_number)) << text;
      }
    } else {
      EXPECT_EQ(ErrorText([&] { ToNumberChecked(text); }),
                std::string("(error :type invalid-message :number-expected ") + text + ")")
          << text;
    }
  }
  EXPECT_EQ(ToNumberChecked("1.5e2"), 150.0);
}

// Integers are longs, as "%ld" scans them: 64 bits on this platform.
TEST(KQML, IntegersOutsideLongAreRejected) {
  // Values past 32 bits but inside long are accepted up to LONG_MAX and LONG_MIN, and one step
  // beyond either is refused.
  EXPECT_EQ(ToIntegerChecked("3000000000"), 3000000000L);
  EXPECT_EQ(ToInteger("3000000000"), 3000000000L);
  EXPECT_EQ(ToIntegerChecked("-2147483649"), -2147483649L);
  EXPECT_EQ(ToIntegerChecked("9223372036854775807"), LONG_MAX);
  EXPECT_EQ(ToIntegerChecked("-9223372036854775808"), LONG_MIN);
  for (const char* text : {"9223372036854775808", "-9223372036854775809",
                           "99999999999999999999999"}) {
    EXPECT_EQ(ErrorText([&] { ToIntegerChecked(text); }),
              std::string("(error :type invalid-message :integer-expected ") + text + ")");
  }
}

TEST(KQML, JoinArguments) {
  const char* argv[] = {"prog", "a", "bc", "d"};
  // JoinArguments skips argv[0] and puts a space after each argument; the caller frees the result
  // with delete[].
  std::unique_ptr<char[]> joined(JoinArguments(4, argv));
  EXPECT_STREQ(joined.get(), "a bc d ");
  std::unique_ptr<char[]> none(JoinArguments(1, argv));
  // With only the program name the result is the empty string.
  EXPECT_STREQ(none.get(), "");
}

TEST(KQMLDeathTest, ProgrammingErrorsAreFatal) {
  TKQstructure s("x");
  // The patterns are regular expressions that must match the assertion text written to standard
  // error.
  EXPECT_DEATH(s.GetValue("missing"), "Assertion failed: value != 0, file Working/KQmessage/KQML.cpp");
  EXPECT_DEATH(s.SetValue("k", nullptr), "Assertion failed: value != 0");
  EXPECT_DEATH(ToInteger("abc"), "Assertion failed: valid integer text");
  EXPECT_DEATH(ToNumber("abc"), "Assertion failed: valid number text");
}

}  // namespace

namespace {

// The same rules hold for 40 pairs: case-blind replacement, removal that moves the last pair into
// place, appending a new key at the end, and copying by construction and by assignment.
TEST(TKQstructureLongLists, KeysStayUniqueAndCaseBlindPastTheIndexedSize) {
  TKQstructure list("big");
  for (int i = 0; i < 40; ++i) list.SetInteger(("key" + std::to_string(i)).c_str(), i);
  list.SetString("KEY7", "seven");  // replaces, keeps the first spelling
  ASSERT_EQ(list.count, 40);
  EXPECT_EQ(list.items[7].key, "key7");
  EXPECT_EQ(list.GetValue("Key7")->head, "seven");
  list.RemoveValue("key0");  // the last pair moves into place 0
  ASSERT_EQ(list.count, 39);
  EXPECT_EQ(list.items[0].key, "key39");
  EXPECT_EQ(list.FindValue("key0"), nullptr);
  EXPECT_EQ(list.GetValue("KEY39")->head, "39");
  list.SetInteger("key0", 100);
  // After the removal 39 pairs remain, so the new key lands at index 39.
  EXPECT_EQ(list.items[39].key, "key0");
  TKQstructure copy(list);
  EXPECT_EQ(copy.GetValue("key0")->head, "100");
  copy = list;
  EXPECT_EQ(copy.GetValue("KEY0")->head, "100");

  std::string text = "(a";
  for (int i = 0; i < 20000; ++i) text += " :k" + std::to_string(i) + " x";
  // The trailing ":K5" replaces the value of k5 among 20000 keys, so the count stays 20000.
  text += " :K5 y)";
  std::unique_ptr<TKQstructure> parsed(ParseMessage(text.c_str()));
  EXPECT_EQ(parsed->count, 20000);
  EXPECT_EQ(parsed->GetValue("k5")->head, "y");
}

}  // namespace
