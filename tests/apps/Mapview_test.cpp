// End-to-end tests: the built Mapview binary on real files, its pictures
// checked by a real XML parser (xmllint) and a real SVG renderer
// (rsvg-convert), whose PNG is sampled pixel by pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Working/MapJobs/ComponentPlanes.h"
#include "Working/MapJobs/MapPicture.h"
#include "support/PictureSupport.h"
#include "support/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::DirectoryNames;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::RunTool;
using testsupport::SourcePath;
using testsupport::TempDir;
using namespace picturesupport;

const std::string kUsage =
    "Usage: Mapview [--labels K] [--hits CoordinateFile] [--component N]... [--components all] "
    "[--names ScalingFile] WeightFile MapFile Picture.svg\n";


// ---------------------------------------------------------------------------

TEST(MapviewArguments, HelpUsageAndBadOptions) {
  const RunResult help = RunTool("Mapview", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u);
  EXPECT_NE(help.out.find("dark purple is far"), std::string::npos);
  EXPECT_NE(help.out.find("--components all"), std::string::npos);
  EXPECT_EQ(help.err, "");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, kUsage},
      {{"a", "b"}, kUsage},
      {{"a", "b", "c", "d"}, kUsage},
      {{"--labels", "0", "a", "b", "c"},
       "Mapview: --labels needs a count from 1 to 100, not \"0\"\n" + kUsage},
      {{"--labels", "101", "a", "b", "c"},
       "Mapview: --labels needs a count from 1 to 100, not \"101\"\n" + kUsage},
      {{"--labels=x", "a", "b", "c"},
       "Mapview: --labels needs a count from 1 to 100, not \"x\"\n" + kUsage},
      {{"--hits=", "a", "b", "c"}, "Mapview: --hits needs a file name\n" + kUsage},
      {{"--colour", "red", "a", "b", "c"}, "Mapview: unknown option --colour\n" + kUsage},
      {{"--component", "0", "a", "b", "c"},
       "Mapview: --component needs an input number from 1, not \"0\"\n" + kUsage},
      {{"--component", "2", "--component=x", "a", "b", "c"},
       "Mapview: --component needs an input number from 1, not \"x\"\n" + kUsage},
      {{"--component", "-1", "a", "b", "c"},
       "Mapview: --component needs an input number from 1, not \"-1\"\n" + kUsage},
      {{"--components", "some", "a", "b", "c"},
       "Mapview: --components takes \"all\", not \"some\"\n" + kUsage},
      {{"--component", "1", "--components", "all", "a", "b", "c"},
       "Mapview: --components all already draws every --component\n" + kUsage},
      {{"--names", "s.txt", "a", "b", "c"},
       "Mapview: --names titles component planes: give --component\n" + kUsage},
      {{"--names=", "--component", "1", "a", "b", "c"}, "Mapview: --names needs a file name\n" + kUsage},
      {{"--component", "1", "--labels", "2", "a", "b", "c"},
       "Mapview: --labels does not apply to component planes\n" + kUsage},
      {{"--components", "all", "--hits", "h.dat", "a", "b", "c"},
       "Mapview: --hits does not apply to component planes\n" + kUsage},
  };
  for (const Case& c : cases) {
    const RunResult r = RunTool("Mapview", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(MapviewRefusals, OneLineAndNothingWritten) {
  TempDir dir;
  const std::vector<int> grid = {2, 3};
  const std::string net = dir.Write("map.net", KohonenNet(grid, 1, {0, 1, 2, 3, 4, 5}));
  const std::vector<std::string> six(6, "[a]");
  const std::string map = dir.Write("map.dat", MapFile(grid, six));
  const std::string connected = SourcePath("tests/fixtures/networks/connected.net");
  const std::string short_map = dir.Write("short.dat", MapFile({5}, std::vector<std::string>(5, "[a]")));
  std::string swapped_text = MapFile(grid, six);
  swapped_text.replace(swapped_text.find("0 1 [a]"), 7, "1 0 [a]");
  const std::string swapped = dir.Write("swapped.dat", swapped_text);
  const std::string unlabelled = dir.Write(
      "unlabelled.dat", "[DataSet] [Rows = 6] [Inputs = 2] [ExpectedOutputs = 0]\n[Data]\n"
                        "0 0 0 1 0 2 1 0 1 1 1 2 [~Data] [~DataSet]\n");
  const std::string hits_1d = dir.Write("hits1.dat", HitsFile({6}, {0, 5}));
  std::string outside_text = HitsFile(grid, {0, 5});
  outside_text.replace(outside_text.find("0.5 1 2"), 7, "0.5 2 0");
  const std::string outside = dir.Write("outside.dat", outside_text);
  const std::string below = dir.Write("below.dat", CoordinateFile(2, {"0 0", "1 -1.5"}));
  const std::string hits = dir.Write("hits.dat", HitsFile(grid, {0, 5}));
  const std::string missing = dir.File("missing.dat");
  const std::string picture = dir.Write("picture.svg", "earlier picture");
  // Weight files the reader accepts although they describe no map.
  std::string zero_text = KohonenNet({2, 3}, 1, {0, 1, 2, 3, 4, 5});
  zero_text.replace(zero_text.find("[Dimension = 1 Size = 3]"), 24, "[Dimension = 1 Size = 0]");
  const std::string zero_size = dir.Write("zero.net", zero_text);
  std::string negative_text = KohonenNet({2, 3}, 1, {0, 1, 2, 3, 4, 5});
  negative_text.replace(negative_text.find("Size = 2]"), 9, "Size = -2]");
  negative_text.replace(negative_text.find("Size = 3]"), 9, "Size = -3]");
  const std::string negative = dir.Write("negative.net", negative_text);
  std::string no_codebook_text = KohonenNet(grid, 1, {0, 1, 2, 3, 4, 5});
  no_codebook_text.replace(no_codebook_text.find("[LayerFrom = 1] [LayerTo = 2]"), 29,
                           "[LayerFrom = 2] [LayerTo = 1]");
  const std::string no_codebook = dir.Write("nocodebook.net", no_codebook_text);

  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{connected, map, picture}, "",
       "Mapview: weight file " + connected + " is not a Kohonen network\n"},
      {{net, missing, picture}, "", "Mapview: " + missing + ": No such file or directory\n"},
      {{zero_size, map, picture}, "",
       "Mapview: weight file " + zero_size + " has a grid size of 0\n"},
      {{negative, map, picture}, "",
       "Mapview: weight file " + negative + " has a grid size of -2\n"},
      {{no_codebook, map, picture}, "",
       "Mapview: weight file " + no_codebook + " has no weights from layer 1 to layer 2\n"},
      {{net, short_map, picture}, "",
       "Mapview: map file " + short_map + " does not fit the network's grid: it has 5 rows of 1 "
       "coordinates with labels, the grid needs 6 rows of 2 coordinates with labels\n"},
      {{net, unlabelled, picture}, "",
       "Mapview: map file " + unlabelled + " does not fit the network's grid: it has 6 rows of 2 "
       "coordinates without labels, the grid needs 6 rows of 2 coordinates with labels\n"},
      {{net, swapped, picture}, "",
       "Mapview: map file " + swapped + " does not list the cells in grid order: row 2 should be "
       "cell (0, 1)\n"},
      {{"--hits", missing, net, map, picture}, "",
       "Mapview: " + missing + ": No such file or directory\n"},
      {{"--hits", hits_1d, net, map, picture}, "",
       "Mapview: coordinate file " + hits_1d + " has 1 where the grid needs 2 coordinates\n"},
      {{"--hits", map, net, map, picture}, "",
       "Mapview: coordinate file " + map + " has labels where the grid needs 2 coordinates\n"},
      {{"--hits", outside, net, map, picture}, "",
       "Mapview: coordinate file " + outside + ": row 2 lies outside the grid\n"},
      {{"--hits", below, net, map, picture}, "",
       "Mapview: coordinate file " + below + ": row 2 lies outside the grid\n"},
      // Malformed or missing files: the readers' messages, with the file and line.
      {{missing, map, picture}, "", "Mapview: " + missing + ": No such file or directory\n"},
      {{net, dir.Write("bad.dat", "[DataSet] [Rows = 6] [Inputs = 2] [ExpectedOutputs = Labels]\n"
                                  "[Data] 0 0 [a] 0 x [a] [~Data] [~DataSet]\n"),
        picture},
       "", "Mapview: " + dir.File("bad.dat") + ": line 2: number-expected\n"},
      {{net, map, dir.File("no-such-dir/picture.svg")}, "",
       "Mapview: " + dir.File("no-such-dir/picture.svg") + ": No such file or directory\n"},
  };
  const std::set<std::string> names = DirectoryNames(dir.path());
  for (const Case& c : cases) {
    const RunResult r = RunTool("Mapview", c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(picture), "earlier picture") << c.err;
    EXPECT_EQ(DirectoryNames(dir.path()), names) << c.err;
  }
  // And with everything in order the picture is replaced (--labels at the
  // end of its range).
  const RunResult ok = RunTool("Mapview", {"--hits", hits, "--labels", "100", net, map, picture});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out + ok.err, "");
  EXPECT_EQ(ReadFile(picture).rfind("<?xml", 0), 0u);
}

// A picture that would replace one of the inputs, named as it is or through
// a link, is refused before anything is read or written.
TEST(MapviewRefusals, PictureThatIsAnInput) {
  TempDir dir;
  const std::vector<int> grid = {2, 3};
  const std::string net_text = KohonenNet(grid, 1, {0, 1, 2, 3, 4, 5});
  const std::string map_text = MapFile(grid, std::vector<std::string>(6, "[a]"));
  const std::string hits_text = HitsFile(grid, {0, 5});
  const std::string net = dir.Write("map.net", net_text);
  const std::string map = dir.Write("map.dat", map_text);
  const std::string hits = dir.Write("hits.dat", hits_text);
  const std::string link = dir.File("link.svg");
  ASSERT_EQ(symlink(map.c_str(), link.c_str()), 0);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {net, map, net}, {net, map, link}, {"--hits", hits, net, map, hits}}) {
    const RunResult r = RunTool("Mapview", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Mapview: " + args.back() + ": is one of the inputs\n");
    EXPECT_EQ(ReadFile(net), net_text);
    EXPECT_EQ(ReadFile(map), map_text);
    EXPECT_EQ(ReadFile(hits), hits_text);
  }
}

// Two clusters on a 4 x 6 grid: columns 0-2 at one point, 3-5 at another.
// The cells beside the border (columns 2 and 3) must come out darker than
// the cells inside the clusters, labels in black or white by the fill.
TEST(MapviewPicture, TwoClustersShowTheirBorder) {
  REQUIRE_COMMAND("xmllint");
  REQUIRE_COMMAND("rsvg-convert");
  REQUIRE_PNG();
  TempDir dir;
  const std::vector<int> grid = {4, 6};
  std::vector<double> codebook;
  std::vector<std::string> labels;
  for (int i = 0; i < 24; ++i) {
    const bool right = i % 6 >= 3;
    codebook.push_back(right ? 10 : 0);
    codebook.push_back(right ? 10 : 0);
    const bool border = i % 6 == 2 || i % 6 == 3;
    labels.push_back(border ? "[edge=2 other]" : "[other inner=3]");
  }
  const std::string net = dir.Write("two.net", KohonenNet(grid, 2, codebook));
  const std::string map = dir.Write("two.dat", MapFile(grid, labels));
  const std::string svg = dir.File("two.svg");
  const RunResult r = RunTool("Mapview", {net, map, svg});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWellFormed(svg, dir);
  const std::string texts = Texts(svg, dir);
  EXPECT_NE(texts.find(net + ": 4 x 6 grid"), std::string::npos) << texts;
  EXPECT_NE(texts.find("edge"), std::string::npos);
  EXPECT_NE(texts.find("inner"), std::string::npos);
  EXPECT_EQ(texts.find("other"), std::string::npos);  // only the strongest by default
  // Labels contrast with their cells: white on the dark border, black
  // inside the clusters.
  const std::string text = ReadFile(svg);
  const std::size_t black = text.find("<g text-anchor=\"middle\" fill=\"#000000\">");
  const std::size_t white = text.find("<g text-anchor=\"middle\" fill=\"#ffffff\">");
  ASSERT_NE(black, std::string::npos);
  ASSERT_NE(white, std::string::npos);
  const std::string on_light = text.substr(black, text.find("</g>", black) - black);
  const std::string on_dark = text.substr(white, text.find("</g>", white) - white);
  EXPECT_EQ(on_light.find(">edge<"), std::string::npos);
  EXPECT_NE(on_light.find(">inner<"), std::string::npos);
  EXPECT_NE(on_dark.find(">edge<"), std::string::npos);
  EXPECT_EQ(on_dark.find(">inner<"), std::string::npos);

  Image image;
  ASSERT_TRUE(Render(svg, dir, &image));
  const TMapLayout layout(grid, false);
  ASSERT_EQ(image.width, static_cast<int>(layout.Width()));
  ASSERT_EQ(image.height, static_cast<int>(layout.Height()));
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 6; ++column) {
      // Sample a cell's top left corner, clear of its label.
      const TCellBox box = layout.Cell(row * 6 + column);
      const auto pixel = image.At(box.x + 4, box.y + 4);
      const bool border = column == 2 || column == 3;
      if (border) {
        EXPECT_LT(Luminance(pixel), 110) << row << "," << column;  // blue to purple
      } else {
        EXPECT_GT(Luminance(pixel), 180) << row << "," << column;  // light yellow
      }
    }
  }
}

TEST(MapviewPicture, LabelsEscapedAndShownAsWritten) {
  REQUIRE_COMMAND("xmllint");
  TempDir dir;
  const std::vector<int> grid = {1, 4};
  const std::string net = dir.Write("e.net", KohonenNet(grid, 1, {0, 1, 2, 3}));
  const std::string map = dir.Write(
      "e.dat", MapFile(grid, {"[R&D]", "[\"x'y=2 a]", "[&amp; &lt;b&gt;=0.5]", "[]"}));
  const std::string svg = dir.File("e.svg");
  const RunResult r = RunTool("Mapview", {"--labels", "2", net, map, svg});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWellFormed(svg, dir);
  const std::string text = ReadFile(svg);
  EXPECT_NE(text.find(">R&amp;D<"), std::string::npos);
  EXPECT_NE(text.find(">&quot;x&apos;y<"), std::string::npos);
  EXPECT_NE(text.find(">&amp;amp;<"), std::string::npos);
  // What an XML reader sees: each label as written.
  for (const char* label : {"R&D", "\"x'y", "a", "&amp;", "&lt;b&gt;"}) {
    EXPECT_EQ(CountTexts(svg, label, dir), 1) << label;
  }
  EXPECT_EQ(CountTexts(svg, "R&amp;D", dir), 0);  // escaped once, not twice
  // Strongest first: "x'y (2) above a (1).
  const std::size_t quote = text.find(">&quot;x&apos;y<"), a = text.find(">a<");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(quote, a);
}

TEST(MapviewPicture, BytesXmlCannotCarryAreReplaced) {
  REQUIRE_COMMAND("xmllint");
  TempDir dir;
  const std::vector<int> grid = {2};
  // The weight file's name, shown in the title, holds a control character
  // and a byte that is not UTF-8.
  const std::string net = dir.Write("n\x01\xFF.net", KohonenNet(grid, 1, {0, 1}));
  const std::string map = dir.Write("m.dat", MapFile(grid, {"[a]", "[b]"}));
  const std::string svg = dir.File("m.svg");
  const RunResult r = RunTool("Mapview", {net, map, svg});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWellFormed(svg, dir);
  EXPECT_NE(Texts(svg, dir).find("n\xEF\xBF\xBD\xEF\xBF\xBD.net: 2 grid"), std::string::npos);
}

TEST(MapviewPicture, OneTwoAndThreeDimensions) {
  REQUIRE_COMMAND("xmllint");
  REQUIRE_COMMAND("rsvg-convert");
  REQUIRE_PNG();
  struct Case {
    std::vector<int> grid;
    std::vector<std::string> panel_titles;
  } cases[] = {
      {{5}, {}},
      {{3, 2}, {}},
      {{2, 3, 2}, {"(*, *, 0)", "(*, *, 1)"}},
      {{2, 2, 2, 3}, {"(*, *, 0, 0)", "(*, *, 1, 2)"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const long long cells = CellCount(c.grid);
    // Codebook: cell i at i * i, so distances grow along the grid and the
    // last cell is the farthest from its neighbours.
    std::vector<double> codebook;
    std::vector<std::string> labels;
    for (long long i = 0; i < cells; ++i) {
      codebook.push_back(static_cast<double>(i * i));
      labels.push_back("[c" + std::to_string(i) + "]");
    }
    const std::string net = dir.Write("g.net", KohonenNet(c.grid, 1, codebook));
    const std::string map = dir.Write("g.dat", MapFile(c.grid, labels));
    const std::string svg = dir.File("g.svg");
    const RunResult r = RunTool("Mapview", {net, map, svg});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectWellFormed(svg, dir);
    const std::string texts = Texts(svg, dir);
    for (long long i = 0; i < cells; ++i) {
      EXPECT_NE(texts.find("c" + std::to_string(i) + "\n"), std::string::npos) << i;
    }
    for (const std::string& title : c.panel_titles) {
      EXPECT_NE(texts.find(title), std::string::npos) << title;
    }
    const std::string text = ReadFile(svg);
    // One square per cell.
    const std::string square = "h48v48h-48z";
    ASSERT_EQ(TMapLayout::kCell, 48);
    long long squares = 0;
    for (std::size_t at = text.find(square); at != std::string::npos; at = text.find(square, at + 1)) {
      ++squares;
    }
    EXPECT_EQ(squares, cells);

    // Every cell is drawn where the layout puts it: the last cell darkest.
    Image image;
    ASSERT_TRUE(Render(svg, dir, &image));
    const TMapLayout layout(c.grid, false);
    const TCellBox last = layout.Cell(cells - 1), first = layout.Cell(0);
    EXPECT_LT(Luminance(image.At(last.x + 3, last.y + 3)), 60);
    EXPECT_GT(Luminance(image.At(first.x + 3, first.y + 3)), 180);
  }
}

TEST(MapviewPicture, HitMarksScaleWithTheCounts) {
  REQUIRE_COMMAND("xmllint");
  REQUIRE_COMMAND("rsvg-convert");
  REQUIRE_PNG();
  TempDir dir;
  const std::vector<int> grid = {2, 2};
  const std::string net = dir.Write("h.net", KohonenNet(grid, 1, {0, 0, 0, 0}));
  const std::string map = dir.Write("h.dat", MapFile(grid, {"[]", "[]", "[]", "[]"}));
  // 16 items on cell 0, 4 on cell 3, 1 on cell 1, none on cell 2.
  std::vector<long long> items(16, 0);
  items.insert(items.end(), {3, 3, 3, 3, 1});
  const std::string hits = dir.Write("hits.dat", HitsFile(grid, items));
  const std::string svg = dir.File("h.svg");
  const RunResult r = RunTool("Mapview", {"--hits", hits, net, map, svg});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectWellFormed(svg, dir);

  // The radii of the map's marks, in cell order: areas proportional to the
  // counts, so radii as their square roots.
  const std::string text = ReadFile(svg);
  const std::regex circle("<circle cx=\"([0-9.]+)\" cy=\"([0-9.]+)\" r=\"([0-9.]+)\"/>");
  std::vector<double> radii;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), circle);
       it != std::sregex_iterator(); ++it) {
    radii.push_back(std::stod((*it)[3]));
  }
  ASSERT_GE(radii.size(), 3u);
  const double largest = radii[0];
  EXPECT_NEAR(radii[1], largest / 4, 0.01);  // cell 1: 1 item
  EXPECT_NEAR(radii[2], largest / 2, 0.01);  // cell 3: 4 items
  // The legend's samples follow: 16, 4 and 1 with their counts.
  ASSERT_EQ(radii.size(), 6u);
  EXPECT_EQ(radii[3], radii[0]);
  EXPECT_EQ(radii[4], radii[2]);
  EXPECT_EQ(radii[5], radii[1]);
  const std::string texts = Texts(svg, dir);
  EXPECT_NE(texts.find("items per cell\n16\n4\n1\n"), std::string::npos) << texts;

  // Rendered: the mark is white on the cell's fill; cell 2 has none.
  Image image;
  ASSERT_TRUE(Render(svg, dir, &image));
  const TMapLayout layout(grid, true);
  for (int cell = 0; cell < 4; ++cell) {
    const TCellBox box = layout.Cell(cell);
    const auto centre = image.At(box.x + box.size / 2, box.y + 0.2 * box.size);
    if (cell == 2) {
      EXPECT_NE(centre, (std::array<int, 3>{255, 255, 255}));
    } else {
      EXPECT_EQ(centre, (std::array<int, 3>{255, 255, 255})) << cell;
    }
  }
  // The largest mark reaches further from the centre than the smallest.
  const TCellBox big = layout.Cell(0), small = layout.Cell(1);
  const double reach = largest * 0.8;
  EXPECT_EQ(image.At(big.x + big.size / 2 + reach, big.y + 0.2 * big.size),
            (std::array<int, 3>{255, 255, 255}));
  EXPECT_NE(image.At(small.x + small.size / 2 + reach, small.y + 0.2 * small.size),
            (std::array<int, 3>{255, 255, 255}));
}

// Asking for more labels than a cell can show gives the same picture as
// asking for what it shows, with the note added: the picture grows with the
// cells, not with the labels.
TEST(MapviewPicture, ManyLabelsPerCellAreBounded) {
  REQUIRE_COMMAND("xmllint");
  TempDir dir;
  const std::vector<int> grid = {20, 20};
  std::vector<double> codebook;
  std::vector<std::string> lists;
  for (int i = 0; i < 400; ++i) {
    codebook.push_back(i % 7);
    std::string list = "[";
    for (int k = 0; k < 100; ++k) list += "label" + std::to_string(k) + "=" + std::to_string(100 - k) + " ";
    lists.push_back(list + "a-name-of-forty-characters-in-all-really]");
  }
  const std::string net = dir.Write("m.net", KohonenNet(grid, 1, codebook));
  const std::string map = dir.Write("m.dat", MapFile(grid, lists));
  const std::string all = dir.File("all.svg"), seven = dir.File("seven.svg");
  const RunResult r = RunTool("Mapview", {"--labels", "100", net, map, all});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(RunTool("Mapview", {"--labels", "7", net, map, seven}).status, 0);
  ExpectWellFormed(all, dir);
  EXPECT_EQ(CountTexts(all, "label6", dir), 400);
  EXPECT_EQ(CountTexts(all, "label7", dir), 0);
  // 93 of the 100 asked for, on each of the 400 cells.
  EXPECT_EQ(CountTexts(all, "37200 labels", dir), 1);
  std::string with_note = ReadFile(all);
  std::string without = ReadFile(seven);
  EXPECT_LT(with_note.size(), 400u * 600);  // a few hundred bytes a cell
  // Only the size (room for the note) and the note itself differ.
  const std::size_t note = with_note.rfind("<text", with_note.find(">left out for room:<"));
  ASSERT_NE(note, std::string::npos);
  with_note.erase(note, with_note.find("</svg>") - note);
  auto drop_size = [](std::string* svg) {
    const std::size_t view_box = svg->find("viewBox=\"");
    svg->erase(0, svg->find('"', view_box + 9));
  };
  drop_size(&with_note);
  drop_size(&without);
  EXPECT_EQ(with_note, without);
}

// Coordinates are truncated toward zero, as the labeller reads them: items
// at fractional coordinates, some just below a grid edge, mark the cells
// their whole parts name, and the picture is the one of whole coordinates.
TEST(MapviewPicture, FractionalHitCoordinatesAreTruncated) {
  TempDir dir;
  const std::vector<int> grid = {2, 3};
  const std::string net = dir.Write("f.net", KohonenNet(grid, 1, {0, 1, 2, 3, 4, 5}));
  const std::string map = dir.Write("f.dat", MapFile(grid, std::vector<std::string>(6, "[a]")));
  // 3 items on cell (0,0), 2 on (0,1), 4 on (1,0) and 1 on (1,2).
  const std::string whole = dir.Write("whole.dat", HitsFile(grid, {0, 0, 0, 1, 1, 3, 3, 3, 3, 5}));
  const std::string fractional = dir.Write(
      "fractional.dat",
      CoordinateFile(2, {"0.5 0.99", "-0.5 0.4999", "0.9999999999999999 0", "0 1.5",
                         "0.25 1.9999999999999998", "1 0", "1.5 0.5", "1.49 -0.99",
                         "1.75 0.001", "1.9999999999999998 2.9999999999999996"}));
  std::string pictures[2];
  for (int k = 0; k < 2; ++k) {
    const std::string svg = dir.File(k == 0 ? "whole.svg" : "fractional.svg");
    const RunResult r = RunTool("Mapview", {"--hits", k == 0 ? whole : fractional, net, map, svg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    pictures[k] = ReadFile(svg);
  }
  EXPECT_TRUE(pictures[1] == pictures[0]) << "the marks moved";
  // The map's marks, in cell order, have areas in proportion to the counts.
  const std::regex circle("<circle cx=\"[0-9.]+\" cy=\"[0-9.]+\" r=\"([0-9.]+)\"/>");
  std::vector<double> radii;
  for (auto it = std::sregex_iterator(pictures[1].begin(), pictures[1].end(), circle);
       it != std::sregex_iterator(); ++it) {
    radii.push_back(std::stod((*it)[1]));
  }
  const double counts[] = {3, 2, 4, 1};
  ASSERT_GE(radii.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    EXPECT_NEAR(radii[m], radii[2] * std::sqrt(counts[m] / 4), 0.01) << m;
  }
}

TEST(MapviewPicture, TheBundledExample) {
  REQUIRE_COMMAND("xmllint");
  TempDir dir;
  const std::string svg = dir.File("fruit.svg");
  const RunResult r =
      RunTool("Mapview", {"--hits", SourcePath("examples/fruit-items.dat"), "--labels", "2",
                          SourcePath("examples/fruit.net"), SourcePath("examples/fruit-map.dat"), svg});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ExpectWellFormed(svg, dir);
  const std::string texts = Texts(svg, dir);
  for (const char* label : {"lemon", "lime", "plum", "grape", "pumpkin", "apple", "pear", "melon",
                            "mango"}) {
    EXPECT_NE(texts.find(std::string(label) + "\n"), std::string::npos) << label;
  }
}

// Component planes: a component the network does not have, and scaling
// files that cannot name its inputs, are refused in one line before
// anything is written.
TEST(MapviewRefusals, ComponentPlanes) {
  TempDir dir;
  const std::vector<int> grid = {2, 3};
  const std::string net = dir.Write("map.net", KohonenNet(grid, 2, std::vector<double>(12, 0.5)));
  const std::string map = dir.Write("map.dat", MapFile(grid, std::vector<std::string>(6, "[a]")));
  const std::string short_map = dir.Write("short.dat", MapFile({5}, std::vector<std::string>(5, "[a]")));
  const std::string three = dir.Write("three.txt", "scale none\ncolumns 3\na 0 1\nb 0 1\nc 0 1\n");
  const std::string bad = dir.Write("bad.txt", "scale z\ncolumns 2\nbogus line\n");
  const std::string two = dir.Write("two.txt", "scale none\ncolumns 2\na 0 1\nb 0 1\n");
  const std::string missing = dir.File("missing.txt");
  const std::string picture = dir.Write("picture.svg", "earlier picture");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--component", "3", net, map, picture},
       "Mapview: weight file " + net + " has 2 inputs, no component 3\n"},
      {{"--component", "1", "--component", "1073741824", net, map, picture},
       "Mapview: weight file " + net + " has 2 inputs, no component 1073741824\n"},
      {{"--components", "all", "--names", missing, net, map, picture},
       "Mapview: " + missing + ": No such file or directory\n"},
      {{"--components", "all", "--names", three, net, map, picture},
       "Mapview: scaling file " + three + " names 3 inputs, the network in " + net + " has 2\n"},
      {{"--component", "2", "--names", bad, net, map, picture},
       "Mapview: " + bad + ": line 3: a column name, an offset and a factor expected\n"},
      {{"--component", "1", "--names", two, net, short_map, picture},
       "Mapview: map file " + short_map + " does not fit the network's grid: it has 5 rows of 1 "
       "coordinates with labels, the grid needs 6 rows of 2 coordinates with labels\n"},
      {{"--component", "1", "--names", two, net, map, two},
       "Mapview: " + two + ": is one of the inputs\n"},
  };
  const std::set<std::string> names = DirectoryNames(dir.path());
  for (const Case& c : cases) {
    const RunResult r = RunTool("Mapview", c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(picture), "earlier picture") << c.err;
    EXPECT_EQ(ReadFile(two), "scale none\ncolumns 2\na 0 1\nb 0 1\n");
    EXPECT_EQ(DirectoryNames(dir.path()), names) << c.err;
  }
}

// --components all: one small map per input on one page, titled with the
// names of the scaling file Mapimport wrote, each plane on its own scale:
// a cell whose component is the plane's largest is dark purple, the
// smallest light yellow, in the picture's path data and rendered.
TEST(MapviewPlanes, EveryInputOnOnePageTitledByName) {
  REQUIRE_COMMAND("xmllint");
  REQUIRE_COMMAND("rsvg-convert");
  REQUIRE_PNG();
  TempDir dir;
  const std::string csv = dir.Write("t.csv", "Sepal.Length,petal width,R&D\n1,2,3\n4,5,6\n");
  const std::string scaling = dir.File("scaling.txt");
  const RunResult imported =
      RunTool("Mapimport", {"--scale", "none", "--scaling", scaling, csv, dir.File("t.dat")});
  ASSERT_EQ(imported.status, 0) << imported.err;

  const std::vector<int> grid = {3, 4};
  // Component 1 rises along the cells, component 2 falls (on another
  // range), component 3 is 2 everywhere but 7 on cell 5.
  std::vector<double> codebook;
  for (int i = 0; i < 12; ++i) {
    codebook.insert(codebook.end(), {static_cast<double>(i), 100.0 - 10 * i, i == 5 ? 7.0 : 2.0});
  }
  const std::string net = dir.Write("p.net", KohonenNet(grid, 3, codebook));
  const std::string map = dir.Write("p.dat", MapFile(grid, std::vector<std::string>(12, "[x]")));
  const std::string svg = dir.File("p.svg");
  const RunResult r = RunTool("Mapview", {"--components", "all", "--names", scaling, net, map, svg});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ExpectWellFormed(svg, dir);
  // (xmllint writes the text nodes out escaped, one a line.)
  EXPECT_EQ(Texts(svg, dir),
            net + ": 3 x 4 grid\nSepal.Length\n0\n11\npetal width\n-10\n100\nR&amp;D\n2\n7\n\n");
  EXPECT_EQ(CountTexts(svg, "R&D", dir), 1);

  const std::string text = ReadFile(svg);
  const std::vector<DrawnCell> cells = DrawnCells(text);
  ASSERT_EQ(cells.size(), 36u);
  const TPlanesLayout layout(grid, TMapTopology(), 3);
  Image image;
  ASSERT_TRUE(Render(svg, dir, &image));
  ASSERT_EQ(image.width, static_cast<int>(layout.Width()));
  const std::array<int, 3> dark{0x44, 0x01, 0x54}, light{0xfd, 0xe7, 0x25};
  const struct {
    int largest;
    std::vector<int> smallest;
  } planes[] = {{11, {0}}, {0, {11}}, {5, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}}};
  for (int p = 0; p < 3; ++p) {
    auto fill_at = [&](int cell) {
      const TCellBox box = layout.Cell(p, cell);
      for (const DrawnCell& drawn : cells) {
        if (drawn.corners.size() == 4 && drawn.corners[0] == std::array<double, 2>{box.x, box.y}) {
          return drawn.fill;
        }
      }
      return std::string("none");
    };
    auto pixel_at = [&](int cell) {
      const TCellBox box = layout.Cell(p, cell);
      return image.At(box.x + box.size / 2, box.y + box.size / 2);
    };
    EXPECT_EQ(fill_at(planes[p].largest), "#440154") << p;
    EXPECT_EQ(pixel_at(planes[p].largest), dark) << p;
    for (int cell : planes[p].smallest) {
      EXPECT_EQ(fill_at(cell), "#fde725") << p << ", " << cell;
      EXPECT_EQ(pixel_at(cell), light) << p << ", " << cell;
    }
    // The plane's colour bar: light at its left end, dark at its right.
    const double bar_y = layout.BarY(p) + TPlanesLayout::kBarHeight / 2;
    EXPECT_GT(Luminance(image.At(layout.BarX(p) + 2, bar_y)), 180) << p;
    EXPECT_LT(Luminance(image.At(layout.BarX(p) + layout.BarWidth() - 2, bar_y)), 60) << p;
  }
  // Component 1's cell 6 is past the middle of its scale, component 2's
  // before it: each plane is coloured on its own range.
  EXPECT_LT(Luminance(image.At(layout.Cell(0, 8).x + 5, layout.Cell(0, 8).y + 5)), 120);
  EXPECT_GT(Luminance(image.At(layout.Cell(1, 8).x + 5, layout.Cell(1, 8).y + 5)), 120);
}

// One --component without names: titled by its number, alone on the page
// with larger cells, no labels drawn.
TEST(MapviewPlanes, OneComponentTitledByNumber) {
  REQUIRE_COMMAND("xmllint");
  TempDir dir;
  const std::vector<int> grid = {2, 2};
  const std::string net = dir.Write("o.net", KohonenNet(grid, 2, {0, 4, 1, 3, 2, 2, 3, 1}));
  const std::string map = dir.Write("o.dat", MapFile(grid, std::vector<std::string>(4, "[label]")));
  const std::string svg = dir.File("o.svg");
  const RunResult r = RunTool("Mapview", {"--component", "2", net, map, svg});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ExpectWellFormed(svg, dir);
  EXPECT_EQ(Texts(svg, dir), net + ": 2 x 2 grid\ncomponent 2\n1\n4\n\n");
  const std::vector<DrawnCell> cells = DrawnCells(ReadFile(svg));
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells.front().fill, "#fde725");  // levels in order: cell 3 (1) first
  EXPECT_EQ(cells.front().corners[0][0], TPlanesLayout({2, 2}, TMapTopology(), 1).Cell(0, 3).x);
  EXPECT_EQ(cells.back().fill, "#440154");   // cell 0 (4)
  EXPECT_EQ(cells.front().corners[1][0] - cells.front().corners[0][0], TPlanesLayout::kMaxCell);
}

}  // namespace

// The whole way for a shaped map: Maptrain writes a hexagonal torus,
// Mapcells labels its cells, and Mapview reads the shape from the network
// file and draws one hexagon per cell, for the distances and for each
// component plane.
TEST(MapviewPicture, MapsTrainedWithAShapeAreDrawnInIt) {
  TempDir dir;
  std::string rows;
  for (int i = 0; i < 120; ++i) {
    rows += std::to_string(i % 4 * 3 + (i * 7 % 11) / 10.0) + " " +
            std::to_string(i % 2 * 5 + (i * 5 % 13) / 10.0) + " [c" + std::to_string(i % 4) +
            " ]\n";
  }
  const std::string items = dir.Write(
      "items.dat", "[DataSet] [Rows = 120] [Inputs = 2] [ExpectedOutputs = Labels]\n[Data]\n" +
                       rows + "[~Data]\n[~DataSet]\n");
  const std::string net = dir.File("map.net");
  const std::string map = dir.File("map.dat");
  RunResult r = RunTool("Maptrain", {"--quiet", "--topology", "hexagonal", "--wrap", "--grid",
                                     "4x6", "--epochs", "3", items, net});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTool("Mapcells", {net, items, map});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const bool planes : {false, true}) {
    const std::string svg = dir.File(planes ? "planes.svg" : "map.svg");
    std::vector<std::string> args = {net, map, svg};
    if (planes) args.insert(args.begin(), {"--components", "all"});
    r = RunTool("Mapview", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string text = ReadFile(svg);
    EXPECT_NE(text.find("4 x 6 hexagonal grid, wrapped"), std::string::npos) << planes;
    const std::vector<DrawnCell> cells = DrawnCells(text);
    EXPECT_EQ(cells.size(), planes ? 48u : 24u);
    for (const DrawnCell& cell : cells) EXPECT_EQ(cell.corners.size(), 6u);
  }
}
