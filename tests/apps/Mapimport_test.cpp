// End-to-end: Mapimport on real tables. Each good run must write the exact
// DataSet file (and scaling file) and report on standard error exactly
// what it did; each refusal must be its one line with status 1 and leave
// no output, or an earlier one intact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;

// The DataSet text of rows with the given number of inputs.
std::string DataSet(int inputs, bool labels, const std::vector<std::string>& rows) {
  // The header lines and blank lines are written exactly as Mapimport writes them. Each row string
  // must already carry the trailing spaces and bracketed labels, and the row count comes from
  // rows.size().
  std::string text = "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = " + std::to_string(rows.size()) +
                     "]\n[Inputs = " + std::to_string(inputs) + "]\n[ExpectedOutputs = " +
                     (labels ? "Labels" : "0") + "]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n";
  for (const std::string& row : rows) text += row + "\n";
  return text + "[~Data]\n\n[~DataSet]\n";
}

// An empty data field marks a case that must fail with "every column is ignored".
struct GoodCase {
  const char* name;
  std::string table;
  std::vector<std::string> options;
  std::string data;
};

TEST(MapimportTest, TableFormsGiveTheirDataSetFiles) {
  // Header detection treats a numeric first row as data unless --header yes forces it. The byte
  // order mark and CR are dropped, and quotes are unwrapped. In labels a comma becomes %2C, a
  // space %20 and a line break %0A, while a bare quote stays raw. --label and --ignore take a name
  // or a 1-based number. With zero inputs a row starts with two spaces. The same label from two
  // columns adds up to weight 2, written with nine decimals. Numbers keep 15 significant digits.
  const GoodCase cases[] = {
      {"header and label", "w,h,kind\n1,2,a\n3,4.5,b\n", {"--label", "kind"},
       DataSet(2, true, {"1 2   [a ] ", "3 4.5   [b ] "})},
      {"no header", "1,2\n3,4\n", {}, DataSet(2, false, {"1 2   ", "3 4   "})},
      {"forced header", "1,2\n3,4\n", {"--header", "yes"}, DataSet(2, false, {"3 4   "})},
      {"forced no header", "a,b\n3,4\n", {"--header", "no", "--ignore", "1", "--ignore", "2"},
       ""},
      {"crlf, bom, quotes", "\xEF\xBB\xBFx,\"name\"\r\n1,\"a,b\"\r\n2,\"say \"\"hi\"\"\"\r\n",
       {"--label", "name"}, DataSet(1, true, {"1   [a%2Cb ] ", "2   [say%20\"hi\" ] "})},
      {"line break in a label", "v;c\n1;\"two\nlines\"\n", {"--label", "2"},
       DataSet(1, true, {"1   [two%0Alines ] "})},
      {"header named by --label", "kind,note\nx,a\ny,b\n", {"--label", "kind", "--ignore", "note"},
       DataSet(0, true, {"  [x ] ", "  [y ] "})},
      {"semicolons", "a;b\n1.5;2\n", {}, DataSet(2, false, {"1.5 2   "})},
      {"tabs", "a\tb\n1\t2\n", {}, DataSet(2, false, {"1 2   "})},
      {"whitespace", "  a  b\n 1   2\n3 4  \n", {}, DataSet(2, false, {"1 2   ", "3 4   "})},
      {"forced delimiter", "1,5;2\n", {"--delimiter", ";", "--label", "1"},
       DataSet(1, true, {"2   [1%2C5 ] "})},
      {"ignore", "a,b,c\n1,2,3\n", {"--ignore", "b"}, DataSet(2, false, {"1 3   "})},
      {"empty label", "v,c\n1,\n2,x\n", {"--label", "c"}, DataSet(1, true, {"1   [] ", "2   [x ] "})},
      {"two label columns add up", "v,c,d\n1,x,x\n2,x,y\n", {"--label", "c", "--label", "d"},
       DataSet(1, true, {"1   [x=2.000000000 ] ", "2   [x y ] "})},
      {"any label text", "v,c\n1,M/G1\n2,a b\n3,50%\n4,caf\xC3\xA9\n5,na\xC3\xAFve\n6,\xE8\x8B\xB9\xE6\x9E\x9C\n",
       {"--label", "c"},
       DataSet(1, true, {"1   [M%2FG1 ] ", "2   [a%20b ] ", "3   [50%25 ] ", "4   [caf%C3%A9 ] ",
                         "5   [na%C3%AFve ] ", "6   [%E8%8B%B9%E6%9E%9C ] "})},
      {"15 digits", "x\n0.12345678901234567\n", {}, DataSet(1, false, {"0.123456789012346   "})},
  };
  // Each case gets its own directory, so no output from an earlier case can be read by mistake.
  for (const GoodCase& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.options;
    args.push_back(dir.Write("t.csv", c.table));
    args.push_back(dir.File("out.dat"));
    const auto run = RunTool("Mapimport", args);
    // The forced-no-header case ignores both columns, so the failure message is checked here
    // instead of a file.
    if (c.data.empty()) {
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_EQ(run.err, "Mapimport: " + dir.File("t.csv") + ": every column is ignored\n") << c.name;
      continue;
    }
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(ReadFile(dir.File("out.dat")), c.data) << c.name;
  }
}

struct BadCase {
  const char* name;
  std::string table;
  std::vector<std::string> options;
  // The message part after the fixed prefix, where the table path is only known at run time.
  std::string reason;  // after "Mapimport: <table>: "
};

TEST(MapimportTest, RefusalsSayWhere) {
  const BadCase cases[] = {
      {"not a number", "w,h\n1,2\n3,x y\n", {}, "line 3, column 2 (h): not a number: \"x y\""},
      {"trailing text", "w\n1\n5abc\n", {}, "line 3, column 1 (w): not a number: \"5abc\""},
      {"infinite", "w\n1\ninf\n", {}, "line 3, column 1 (w): not a finite number: \"inf\""},
      {"too large", "w\n1\n-1e400\n", {}, "line 3, column 1 (w): not a finite number: \"-1e400\""},
      {"ragged short", "a,b,c\n1,2,3\n4,5\n", {}, "line 3, column 3 (c): ragged row: 2 fields where the table has 3"},
      {"ragged long", "a,b\n1,2\n4,5,6\n", {}, "line 3, column 3: ragged row: 3 fields where the table has 2"},
      {"missing", "a,b\n1,2\n,5\n", {}, "line 3, column 1 (a): missing value (--missing drop or --missing mean imports it)"},
      {"missing NA", "a,b\n1,NA\n", {}, "line 2, column 2 (b): missing value (--missing drop or --missing mean imports it)"},
      {"unclosed quote", "a,b\n1,2\n3,\"x\n4,5\n", {"--label", "b"}, "line 3, column 2 (b): unclosed quote"},
      {"after quote", "a,b\n1,\"x\"y\n", {"--label", "b"}, "line 2, column 2 (b): text after a closing quote"},
      {"position after a quoted line break", "a,b\n\"x\ny\",z\n", {"--header", "yes", "--label", "a"}, "line 3, column 2 (b): not a number: \"z\""},
      {"control bytes in a name", "a,\"b\nc\"\n1,x\n", {}, "line 3, column 2 (b?c): not a number: \"x\""},
      {"unknown column", "a,b\n1,2\n", {"--label", "c"}, "--label c: no column of that name or number"},
      {"both roles", "a,b\n1,2\n", {"--label", "a", "--ignore", "1"}, "column 1 (a) is given to both --label and --ignore"},
      {"empty", "", {}, "the table is empty"},
      {"only a header", "a,b\n", {"--header", "yes"}, "the table holds no rows"},
      {"every row dropped", "a\nNA\n", {"--header", "yes", "--missing", "drop"}, "every row has a missing value"},
      {"long label", "a,b\n1," + std::string(400, '/') + "\n", {"--label", "b"}, "line 2, column 2 (b): label longer than 1027 bytes once encoded"},
  };
  for (const BadCase& c : cases) {
    TempDir dir;
    const std::string earlier = "earlier\n";
    // An earlier output is written first, so a refusal can be seen to leave it untouched.
    dir.Write("out.dat", earlier);
    std::vector<std::string> args = c.options;
    args.push_back(dir.Write("t.csv", c.table));
    args.push_back(dir.File("out.dat"));
    const auto run = RunTool("Mapimport", args);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, "Mapimport: " + dir.File("t.csv") + ": " + c.reason + "\n") << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(ReadFile(dir.File("out.dat")), earlier) << c.name;
  }
}

TEST(MapimportTest, FilesThatCannotBeUsed) {
  TempDir dir;
  auto run = RunTool("Mapimport", {dir.File("none.csv"), dir.File("out.dat")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mapimport: " + dir.File("none.csv") + ": No such file or directory\n");
  // A directory given as the table must report the system error for reading a directory.
  run = RunTool("Mapimport", {dir.path(), dir.File("out.dat")});
  EXPECT_EQ(run.err, "Mapimport: " + dir.path() + ": Is a directory\n");
  const std::string table = dir.Write("t.csv", "1\n");
  run = RunTool("Mapimport", {table, table});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mapimport: " + table + ": is one of the inputs\n");
  // The output path is in a directory that does not exist.
  run = RunTool("Mapimport", {table, dir.File("no/such/dir.dat")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mapimport: " + dir.File("no/such/dir.dat") + ": No such file or directory\n");
  // After all four refusals the directory holds only the table: no output and no leftover file.
  EXPECT_EQ(testsupport::DirectoryNames(dir.path()), (std::set<std::string>{"t.csv"}));
}

TEST(MapimportTest, MissingValuesDroppedOrFilled) {
  TempDir dir;
  // NA and ? both count as missing.
  const std::string table = dir.Write("t.csv", "a,b\n1,2\nNA,4\n3,?\n5,6\n");
  // drop removes rows 2 and 3, leaving 1,2 and 5,6.
  auto run = RunTool("Mapimport", {"--missing", "drop", table, dir.File("out.dat")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Mapimport: " + table + ": dropped 2 rows with missing values\n");
  EXPECT_EQ(ReadFile(dir.File("out.dat")), DataSet(2, false, {"1 2   ", "5 6   "}));
  // mean fills a with 3, the mean of 1, 3 and 5, and b with 4, the mean of 2, 4 and 6.
  run = RunTool("Mapimport", {"--missing", "mean", table, dir.File("out.dat")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Mapimport: " + table + ": filled 2 missing values with the column's mean\n");
  EXPECT_EQ(ReadFile(dir.File("out.dat")), DataSet(2, false, {"1 2   ", "3 4   ", "3 4   ", "5 6   "}));
}

TEST(MapimportTest, ScalesAndAppliesTheSavedScaling) {
  TempDir dir;
  const std::string table = dir.Write("t.csv", "a,b,c\n1,10,7\n2,20,7\n3,30,7\n4,40,7\n");
  // Range scaling stores offset min and factor max - min. For a that is offset 1, factor 3, so 2
  // becomes 0.333333333333333. Constant c gets factor 0, its values become 0, and a warning is
  // printed.
  auto run = RunTool("Mapimport", {"--scale", "range", "--scaling", dir.File("s.txt"), table,
                                   dir.File("out.dat")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Mapimport: " + table + ": column 3 (c) is constant; its values become 0\n");
  EXPECT_EQ(ReadFile(dir.File("out.dat")),
            DataSet(3, false, {"0 0 0   ", "0.333333333333333 0.333333333333333 0   ",
                               "0.666666666666667 0.666666666666667 0   ", "1 1 0   "}));
  EXPECT_EQ(ReadFile(dir.File("s.txt")),
            "# Mapimport scaling: a value x is stored as (x - offset) / factor\n"
            "scale range\ncolumns 3\na 1 3\nb 10 30\nc 7 0\n");

  // The standard deviation is the sample form, dividing by n - 1: a's values give variance 5/3.
  run = RunTool("Mapimport", {"--scale", "z", "--scaling", dir.File("z.txt"), table, dir.File("z.dat")});
  EXPECT_EQ(run.status, 0);
  // Mean 2.5 and standard deviation sqrt(5/3) for a; ten times both for b.
  EXPECT_EQ(ReadFile(dir.File("z.txt")),
            "# Mapimport scaling: a value x is stored as (x - offset) / factor\n"
            "scale z\ncolumns 3\na 2.5 1.2909944487358056\nb 25 12.909944487358056\nc 7 0\n");

  const std::string fresh = dir.Write("new.csv", "a,b,c\n2.5,55,0\n");
  // Applying the saved z scaling: a 2.5 gives 0, and b 55 gives (55 - 25) / 12.909944487358056 =
  // 2.32379000772445. c has factor 0, so it becomes 0 again.
  run = RunTool("Mapimport", {"--apply", dir.File("z.txt"), fresh, dir.File("new.dat")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir.File("new.dat")), DataSet(3, false, {"0 2.32379000772445 0   "}));

  const std::string renamed = dir.Write("renamed.csv", "a,x,c\n1,2,3\n");
  // The scaling is matched by column name, not only by count.
  run = RunTool("Mapimport", {"--apply", dir.File("z.txt"), renamed, dir.File("r.dat")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mapimport: " + renamed + ": input column 2 is \"x\", the scaling in " +
                         dir.File("z.txt") + " has \"b\"\n");
  const std::string narrow = dir.Write("narrow.csv", "a,b\n1,2\n");
  run = RunTool("Mapimport", {"--apply", dir.File("z.txt"), narrow, dir.File("r.dat")});
  EXPECT_EQ(run.err, "Mapimport: " + narrow + ": 2 input columns, the scaling in " +
                         dir.File("z.txt") + " has 3\n");
  const std::string bad = dir.Write("bad.txt", "scale z\ncolumns 1\n");
  run = RunTool("Mapimport", {"--apply", bad, narrow, dir.File("r.dat")});
  EXPECT_EQ(run.err, "Mapimport: " + bad + ": line 2: 1 column lines announced, 0 found\n");
  // None of the three refused --apply runs created r.dat.
  EXPECT_FALSE(FileExists(dir.File("r.dat")));
}

TEST(MapimportTest, ReadsStandardInput) {
  TempDir dir;
  const std::string table = dir.Write("t.csv", "a;b;kind\n1;2;x\n3;4;y\n");
  // "-" makes Mapimport read the table from standard input. This is run through the shell, because
  // the redirections need a shell.
  const std::string command = std::string(MAPTAG_TOOL_DIR) + "/Mapimport --label kind --scale z - " +
                              dir.File("out.dat") + " < " + table + " 2> " + dir.File("err");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("err")), "");
  // The z scaling of 1 and 3 uses mean 2 and sample deviation sqrt(2), so 1 becomes
  // -0.707106781186547.
  EXPECT_EQ(ReadFile(dir.File("out.dat")),
            DataSet(2, true, {"-0.707106781186547 -0.707106781186547   [x ] ",
                              "0.707106781186547 0.707106781186547   [y ] "}));
}

TEST(MapimportTest, WrongCalls) {
  // An unknown scale method is refused with its message and the usage line, before any file is
  // opened.
  auto run = RunTool("Mapimport", {"--scale", "log", "a", "b"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mapimport: --scale needs none, z or range, not \"log\"\n"
                     "Usage: Mapimport [options] Table DataFile\n");
  run = RunTool("Mapimport", {"--scale", "z", "--apply", "s", "a", "b"});
  EXPECT_EQ(run.err, "Mapimport: --scale and --apply exclude each other\n"
                     "Usage: Mapimport [options] Table DataFile\n");
  // --help succeeds and prints the usage on standard output.
  run = RunTool("Mapimport", {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, 42), "Usage: Mapimport [options] Table DataFile\n");
}

}  // namespace
