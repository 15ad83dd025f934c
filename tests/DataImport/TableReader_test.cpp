/*
 * Tests TableReader reading delimited text through a TextInput, over strings and over a file
 * larger than the input's buffer. It also checks ParseTableNumber against std::from_chars on plain
 * and random decimals, DetectDelimiter on short samples, the texts that count as missing, and
 * LooksLikeHeader. The Rows helper turns a read into one string, so each case compares a single
 * expected text, including the rows read before an error.
 */
#include "Working/DataImport/TableReader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Working/FileHandler/ParseTools.h"

namespace {

// The rows of text as "a|b|c" lines, each with the line it starts on:
// "1:a|b" ...; an error as "error L:C reason".
std::string Rows(const std::string& text, char delimiter) {
  TextInput in(text);
  TableReader reader(in, delimiter);
  std::string shown;
  try {
    while (reader.ReadRow()) {
      shown += std::to_string(reader.RowLine()) + ":";
      for (int i = 0; i < reader.Fields(); ++i) {
        if (i > 0) shown += "|";
        shown += reader.Field(i);
      }
      shown += "\n";
    }
  } catch (const TTableError& e) {
    // The rows read before the failure stay in the result, so a case also shows how far the reader
    // got.
    shown += "error " + std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.reason;
  }
  return shown;
}

struct FormCase {
  const char* name;
  std::string text;
  char delimiter;
  std::string rows;
};

TEST(TableReaderTest, ReadsTheFormsOfDelimitedText) {
  // Each row's number is the line it starts on. Skipped empty lines still count ("2:1", "5:2"),
  // and a line break inside quotes pushes the next row down (1, then 3). A lone CR ends a line
  // outside quotes but is kept inside them. A quote in the middle of a plain field is a literal
  // character, while text after a closing quote is an error at the field's first column.
  const FormCase cases[] = {
      {"plain", "a,b\n1,2\n", ',', "1:a|b\n2:1|2\n"},
      {"no final line end", "1,2", ',', "1:1|2\n"},
      {"crlf", "a,b\r\n1,2\r\n", ',', "1:a|b\n2:1|2\n"},
      {"lone cr", "a,b\r1,2\r", ',', "1:a|b\n2:1|2\n"},
      {"byte-order mark", "\xEF\xBB\xBF" "a,b\n", ',', "1:a|b\n"},
      {"empty fields", ",1,\n", ',', "1:|1|\n"},
      {"empty lines skipped", "\n1\n\n\n2\n", ',', "2:1\n5:2\n"},
      {"quoted delimiter", "\"a,b\",c\n", ',', "1:a,b|c\n"},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", ',', "1:say \"hi\"|x\n"},
      {"line break in quotes", "\"two\nlines\",x\n3,4\n", ',', "1:two\nlines|x\n3:3|4\n"},
      {"crlf in quotes kept", "\"a\r\nb\"\r\nc\r\n", ',', "1:a\r\nb\n3:c\n"},
      {"quote inside a plain field", "a\"b,c\n", ',', "1:a\"b|c\n"},
      {"empty quoted", "\"\",1\n", ',', "1:|1\n"},
      {"semicolons", "1;2,5;x\n", ';', "1:1|2,5|x\n"},
      {"tabs", "a b\tc\n", '\t', "1:a b|c\n"},
      {"whitespace", "  1   2\t3  \n\t4 5 6\n", kWhitespaceDelimiter, "1:1|2|3\n2:4|5|6\n"},
      {"whitespace quoted", "\"a b\" c\n", kWhitespaceDelimiter, "1:a b|c\n"},
      {"whitespace blank lines", "1 2\n   \n3 4\n", kWhitespaceDelimiter, "1:1|2\n3:3|4\n"},
      {"quoted rows between plain ones", "1,2\n\"a\nb\",3\n4,5,\n,6\n", ',',
       "1:1|2\n2:a\nb|3\n4:4|5|\n5:|6\n"},
      {"cr inside a plain row", "1,2\r3,4\n5\n", ',', "1:1|2\n2:3|4\n3:5\n"},
      {"quote right after a line end", "1,2\n\"a\",b\n", ',', "1:1|2\n2:a|b\n"},
      {"long plain rows", "a,bcdefghij,,k,lmnopqrstuvwxyz,0123456789,\n,,,,,,,,,\n", ',',
       "1:a|bcdefghij||k|lmnopqrstuvwxyz|0123456789|\n2:|||||||||\n"},
      {"quote late in a long row", "abcdefghijklmnop,qrstuvw\"x,y\n", ',',
       "1:abcdefghijklmnop|qrstuvw\"x|y\n"},
      {"cr late in a long row", "abcdefghijklmnop,qrstuvw\r\nx\n", ',',
       "1:abcdefghijklmnop|qrstuvw\n2:x\n"},
      {"unclosed quote", "1,2\n3,\"x\ny\n", ',', "1:1|2\nerror 2:2 unclosed quote"},
      {"text after closing quote", "\"a\"b,c\n", ',', "error 1:1 text after a closing quote"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(Rows(c.text, c.delimiter), c.rows) << c.name;
  }
}

// A file of many rows, longer than the input's buffer, so that rows lie
// across its refills: the fields and lines are those of the text.
TEST(TableReaderTest, ReadsAFileLongerThanItsBuffer) {
  const std::string path = testing::TempDir() + "table_reader_long.csv";
  std::string text;
  std::vector<std::vector<std::string>> expected;
  // 40000 rows of growing length make sure rows straddle buffer refills. Every 97th row's second
  // field is quoted and holds a comma and a doubled quote, so quoted fields straddle refills too.
  // Each row ends with a delimiter, which gives an empty fourth field.
  for (int r = 0; r < 40000; ++r) {
    std::vector<std::string> fields{std::to_string(r), std::string(r % 13, 'x'),
                                    std::to_string(r * 0.25), ""};
    if (r % 97 == 0) fields[1] = "q,\"" + std::to_string(r);
    expected.push_back(fields);
    text += fields[0] + "," +
            (r % 97 == 0 ? "\"q,\"\"" + std::to_string(r) + "\"" : fields[1]) + "," +
            fields[2] + ",\n";
  }
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
  }
  TextInput in;
  ASSERT_TRUE(in.Open(path.c_str()));
  TableReader reader(in, ',');
  for (int r = 0; r < 40000; ++r) {
    ASSERT_TRUE(reader.ReadRow()) << r;
    ASSERT_EQ(reader.RowLine(), r + 1);
    ASSERT_EQ(reader.Fields(), 4) << r;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(reader.Field(i), expected[r][i]) << r << " " << i;
      // No field here spans lines, so every field's line is its row's line.
      ASSERT_EQ(reader.FieldLine(i), r + 1);
    }
  }
  EXPECT_FALSE(reader.ReadRow());
  std::remove(path.c_str());
}

// Plain decimals are read without from_chars: the values must be its own.
TEST(TableReaderTest, PlainDecimalsReadAsFromChars) {
  // A fixed seed keeps the random texts the same on every run.
  std::mt19937_64 random(11);
  std::vector<std::string> texts{"5.", ".5", "-.5", "-0", "0", "-", ".", "-5.", "00000000000000000001",
                                 "9007199254740993", "9007199254740992", "90071992547409931",
                                 "0.1234567890123456789", "123456789012345678901234",
                                 "1234567890123456789012345", "1.5e3", "1.5E-3", "12-3", "1..2"};
  for (int i = 0; i < 200000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 20);
    // point runs from 0 to digits + 1 and '.' goes before digit number point. For example, 3
    // digits with point 0 gives ".123" and point 2 gives "12.3", while a point of 3 or 4 is never
    // reached, so the text stays an integer.
    const int point = static_cast<int>(random() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    // The text must be a number from first to last character: "12-3", "1..2", "-" and "." fail
    // from_chars or leave characters over. ParseTableNumber must accept exactly the texts that
    // pass.
    const bool whole = error == std::errc() && end == text.data() + text.size();
    double value = 0;
    ASSERT_EQ(ParseTableNumber(text, &value), whole) << text;
    if (whole) {
      // Bits are compared, not values, so "-0" must keep its sign and every last digit must round
      // the way from_chars rounds it.
      ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
    }
  }
}

TEST(TableReaderTest, RefusesARowBeyondItsLimit) {
  // The error points at column 2, where the oversized field begins after "1,".
  const std::string text = "1," + std::string(kMaxTableRowBytes + 1, 'x') + "\n";
  EXPECT_EQ(Rows(text, ','), "error 1:2 row longer than 1048576 bytes");
  // With 65537 commas every field is empty, so field k starts at column k. The first field beyond
  // the 65536-column limit is therefore reported at column 65537.
  const std::string wide(kMaxTableColumns + 1, ',');
  EXPECT_EQ(Rows(wide, ','), "error 1:65537 more than 65536 columns");
}

TEST(TableReaderTest, DetectsTheDelimiter) {
  struct Case {
    std::string sample;
    bool complete;
    char delimiter;
  } cases[] = {
      {"a,b,c\n1,2,3\n", true, ','},
      {"a;b;c\n1.5;2;3\n", true, ';'},
      {"a\tb\n1\t2\n", true, '\t'},
      {"a b  c\n1 2 3\n", true, kWhitespaceDelimiter},
      {"\"x,y\";b\n1;2\n", true, ';'},
      {"one\ntwo\n", true, ','},
      // Commas inconsistent, semicolons consistent.
      {"a;b,c\n1;2\n", true, ';'},
      // The cut-off last row is not judged.
      {"a,b\n1,2\n3", false, ','},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectDelimiter(c.sample, c.complete), c.delimiter) << c.sample;
  }
}

TEST(TableReaderTest, NumbersAndMissingValues) {
  double value = 0;
  // Blanks around the number and a leading '+' are accepted. Overflow reads as HUGE_VAL and
  // underflow as 0, but trailing text, hexadecimal, a decimal comma, two signs or a gap after the
  // sign are refused.
  EXPECT_TRUE(ParseTableNumber(" 2.5e1 ", &value));
  EXPECT_EQ(value, 25.0);
  EXPECT_TRUE(ParseTableNumber("+3", &value));
  EXPECT_EQ(value, 3.0);
  EXPECT_TRUE(ParseTableNumber("1e400", &value));
  EXPECT_EQ(value, HUGE_VAL);
  EXPECT_TRUE(ParseTableNumber("-1e-400", &value));
  EXPECT_EQ(value, 0.0);
  for (const char* text : {"5abc", "", "+-1", "0x10", "1,5", "- 1", "1e400x"}) {
    EXPECT_FALSE(ParseTableNumber(text, &value)) << text;
  }
  // Missing-value matching is case sensitive for NA ("na" and "N/A" are refused) but takes both
  // "NaN" and "nan", as well as the empty or blank field.
  for (const char* text : {"", "  ", "NA", "?", "NaN", "nan"}) {
    EXPECT_TRUE(IsMissingText(text)) << text;
  }
  for (const char* text : {"0", "na", "N/A", "x"}) {
    EXPECT_FALSE(IsMissingText(text)) << text;
  }
}

// The row below decides. Under all-text names, a row with a number makes them a header, but a row
// with only the missing value NA where the names row could show its header does not. With no row
// below, the all-text row is taken as a header, while a row holding a number is not.
TEST(TableReaderTest, JudgesAHeaderByTheRowBelow) {
  const std::vector<std::string> names{"width", "class"};
  const std::vector<std::string> numbers{"1", "a"};
  const std::vector<std::string> more{"2", "b"};
  const std::vector<std::string> missing{"NA", "b"};
  EXPECT_TRUE(LooksLikeHeader(names, &numbers));
  EXPECT_FALSE(LooksLikeHeader(numbers, &more));
  EXPECT_FALSE(LooksLikeHeader(names, &missing));
  EXPECT_TRUE(LooksLikeHeader(names, nullptr));
  EXPECT_FALSE(LooksLikeHeader(numbers, nullptr));
}

}  // namespace
