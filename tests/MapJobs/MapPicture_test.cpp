#include "Working/MapJobs/MapPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/ParseTools.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string Replacements(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += kReplacement;
  return text;
}

TEST(MapPictureXmlText, EscapesAndReplaces) {
  struct Case {
    std::string text, expected;
    int characters;
  } cases[] = {
      {"plain", "plain", 5},
      {"R&D", "R&amp;D", 3},
      {"\"x'y", "&quot;x&apos;y", 4},
      {"&amp;", "&amp;amp;", 5},
      {"<b>", "&lt;b&gt;", 3},
      {"a\tb\nc\rd", "a\tb\nc\rd", 7},                       // white space XML allows
      {std::string("a\0b", 3), "a" + kReplacement + "b", 3},  // NUL
      {"\x01\x1F\x0B", Replacements(3), 3},
      {"caf\xC3\xA9", "caf\xC3\xA9", 4},                 // U+00E9
      {"\xE2\x82\xAC\xF0\x9F\x8D\x8E", "\xE2\x82\xAC\xF0\x9F\x8D\x8E", 2},  // U+20AC U+1F34E
      {"\xFF", kReplacement, 1},                          // never valid in UTF-8
      {"x\xC3", "x" + kReplacement, 2},                   // cut short at the end
      {"\xC3(", kReplacement + "(", 2},                   // bad continuation
      {"\xC0\xAF", Replacements(2), 2},       // overlong "/"
      {"\xED\xA0\x80", Replacements(3), 3},  // a surrogate
      {"\xEF\xBF\xBE", Replacements(3), 3},  // U+FFFE
      {"\xF4\x90\x80\x80", Replacements(4), 4},         // past U+10FFFF
  };
  for (const Case& c : cases) {
    std::string out = "<";
    EXPECT_EQ(AppendXmlText(c.text, &out), c.characters) << c.text;
    EXPECT_EQ(out, "<" + c.expected) << c.text;
  }
}

TEST(MapPictureDistances, MeanDistanceToGridNeighbours) {
  // One dimension, one component: 0, 3, 7.
  const double line[] = {0, 3, 7};
  EXPECT_EQ(UnifiedDistances(line, 1, {3}), (std::vector<double>{3, 3.5, 4}));

  // 2 x 2 in the plane: (0,0) (3,4) / (0,8) (3,4). Cell 0's neighbours are
  // cells 1 (distance 5) and 2 (distance 8).
  const double square[] = {0, 0, 3, 4, 0, 8, 3, 4};
  EXPECT_EQ(UnifiedDistances(square, 2, {2, 2}),
            (std::vector<double>{(5 + 8) / 2.0, (5 + 0) / 2.0, (8 + 5) / 2.0, (0 + 5) / 2.0}));

  // 2 x 1 x 2: the last dimension links cells 0-1 and 2-3, the first 0-2
  // and 1-3; the middle one (size 1) links nothing.
  const double cube[] = {0, 1, 3, 10};
  EXPECT_EQ(UnifiedDistances(cube, 1, {2, 1, 2}),
            (std::vector<double>{(1 + 3) / 2.0, (1 + 9) / 2.0, (3 + 7) / 2.0, (9 + 7) / 2.0}));

  const double single[] = {5, 5};
  EXPECT_EQ(UnifiedDistances(single, 2, {1}), std::vector<double>{0});
}

double Luminance(const std::array<unsigned char, 3>& rgb) {
  auto linear = [](unsigned char c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

TEST(MapPictureScale, LightNearDarkFar) {
  using Rgb = std::array<unsigned char, 3>;
  EXPECT_EQ(ScaleColour(0), (Rgb{0xFD, 0xE7, 0x25}));
  EXPECT_EQ(ScaleColour(1), (Rgb{0x44, 0x01, 0x54}));
  EXPECT_EQ(ScaleColour(-3), ScaleColour(0));
  EXPECT_EQ(ScaleColour(7), ScaleColour(1));
  EXPECT_EQ(ScaleColour(std::nan("")), ScaleColour(0));
  // Halfway between the fifth and sixth stops (#26828e, #1f9e89).
  EXPECT_EQ(ScaleColour(0.5), (Rgb{0x23, 0x90, 0x8C}));
  // Darker all the way along: a larger distance never looks lighter.
  double previous = 2;
  for (int i = 0; i <= 200; ++i) {
    const double l = Luminance(ScaleColour(i / 200.0));
    EXPECT_LT(l, previous) << i;
    previous = l;
  }
}

TEST(MapPictureLabels, StrongestFirst) {
  TLabelList list;
  list.AddLabel("a", 1);
  list.AddLabel("b", 3);
  list.AddLabel("nan", std::nan(""));
  list.AddLabel("c", 3);
  list.AddLabel("d", 0.5);
  EXPECT_EQ(StrongestLabels(list, 1), (std::vector<std::string>{"b"}));
  EXPECT_EQ(StrongestLabels(list, 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(StrongestLabels(list, 10), (std::vector<std::string>{"b", "c", "a", "d", "nan"}));
  EXPECT_TRUE(StrongestLabels(TLabelList(), 3).empty());
}

TEST(MapPictureLayout, CellsApartAndInside) {
  const std::vector<std::vector<int>> grids = {{1}, {7}, {2, 3}, {3, 1}, {2, 3, 4}, {2, 2, 3, 2}};
  for (const auto& sizes : grids) {
    for (bool marks : {false, true}) {
      const TMapLayout layout(sizes, marks);
      long long cells = 1;
      for (int s : sizes) cells *= s;
      std::vector<TCellBox> boxes;
      for (long long i = 0; i < cells; ++i) boxes.push_back(layout.Cell(i));
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        const TCellBox& a = boxes[i];
        EXPECT_GE(a.x, 0);
        EXPECT_GE(a.y, TMapLayout::kTitleBand);
        EXPECT_LE(a.x + a.size, layout.LegendX());
        EXPECT_LE(a.y + a.size, layout.Height());
        for (std::size_t j = 0; j < i; ++j) {
          const TCellBox& b = boxes[j];
          const bool apart = a.x + a.size <= b.x || b.x + b.size <= a.x ||
                             a.y + a.size <= b.y || b.y + b.size <= a.y;
          EXPECT_TRUE(apart) << "cells " << j << " and " << i << " of grid " << sizes.size();
        }
      }
    }
  }
}

TEST(MapPictureLayout, RowsColumnsAndPanels) {
  // One dimension: one row, left to right.
  const TMapLayout line({4}, false);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(line.Cell(i).y, line.Cell(0).y);
    EXPECT_EQ(line.Cell(i).x, line.Cell(i - 1).x + TMapLayout::kCell);
  }
  // Two: coordinate 0 down, coordinate 1 across.
  const TMapLayout rect({2, 3}, false);
  EXPECT_EQ(rect.Cell(1).x, rect.Cell(0).x + TMapLayout::kCell);
  EXPECT_EQ(rect.Cell(3).x, rect.Cell(0).x);
  EXPECT_EQ(rect.Cell(3).y, rect.Cell(0).y + TMapLayout::kCell);
  // Three: cells (r, c, k) of one k share a panel laid out as in two.
  const TMapLayout cube({2, 3, 2}, false);
  EXPECT_EQ(cube.PanelCount(), 2);
  EXPECT_TRUE(cube.PanelTitles());
  const TCellBox k0 = cube.Cell(0), k1 = cube.Cell(1);  // (0,0,0), (0,0,1)
  EXPECT_EQ(k1.x - k0.x, cube.PanelX(1) - cube.PanelX(0));
  EXPECT_EQ(cube.Cell(2).x, k0.x + TMapLayout::kCell);  // (0,1,0)
  EXPECT_EQ(cube.Cell(6).y, k0.y + TMapLayout::kCell);  // (1,0,0)
}

TEST(MapPictureWriter, WellShaped) {
  TMapPicture picture;
  picture.title = "net & <map>";
  picture.sizes = {1, 3};
  picture.distances = {0.25, std::nan(""), 1.5};
  picture.labels = {{"R&D"}, {}, {"a", "bb"}};
  picture.hits = {4, 0, 1};
  TextOutput out;
  WriteMapPicture(picture, out);
  const std::string svg = out.text();
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_NE(svg.find("<title>net &amp; &lt;map&gt;: 1 x 3 grid</title>"), std::string::npos);
  EXPECT_NE(svg.find(">R&amp;D</text>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#bdbdbd\""), std::string::npos);  // the undefined distance
  EXPECT_NE(svg.find("fill=\"#fde725\""), std::string::npos);  // the nearest cell
  EXPECT_NE(svg.find("fill=\"#440154\""), std::string::npos);  // the farthest
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // Two marks on the map (none for the empty cell) and samples 4 and 1 in
  // the legend; areas proportional to the counts.
  // With 48-pixel cells the largest mark has radius 0.17 * 48 = 8.16.
  ASSERT_EQ(TMapLayout::kCell, 48);
  const std::string b = "8.16", s = "4.08";
  auto count = [&svg](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<circle"), 4u);
  EXPECT_EQ(count(" r=\"" + b + "\""), 2u) << svg;
  EXPECT_EQ(count(" r=\"" + s + "\""), 2u) << svg;
}

TEST(MapPictureWriter, NoItemsNoMarks) {
  TMapPicture picture;
  picture.title = "t";
  picture.sizes = {2};
  picture.distances = {1, 1};
  picture.labels = {{}, {}};
  picture.hits = {0, 0};
  TextOutput out;
  WriteMapPicture(picture, out);
  EXPECT_EQ(out.text().find("<circle"), std::string::npos);
  EXPECT_NE(out.text().find(">no items</text>"), std::string::npos);
  // Equal distances everywhere: every cell at the near end of the scale.
  EXPECT_NE(out.text().find("<path fill=\"#fde725\" d=\"M10 40h48v48h-48z\nM58 40h48v48h-48z\n\"/>"),
            std::string::npos)
      << out.text();
}

// A cell shows what can be read in it: no more lines than fit at the
// smallest label size (fewer under the hit marks), names cut with an
// ellipsis; the note under the legend counts the rest.
TEST(MapPictureLabels, CellsShowWhatFitsAndTheNoteCountsTheRest) {
  // 48-pixel cells, labels at 5 pixels or more in 0.8 of their line: 7
  // lines, 4 under the marks; 14 characters of 0.6 em in 0.92 of the cell.
  ASSERT_EQ(LabelLinesThatFit(false), 7);
  ASSERT_EQ(LabelLinesThatFit(true), 4);
  const struct {
    std::string name, cut;
  } names[] = {
      {"fourteen chars", "fourteen chars"},
      {"fifteen chars!!", "fifteen chars\xE2\x80\xA6"},
      {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9",  // 15 characters
       "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\xA9\xE2\x80\xA6"},
      {std::string(14, '\xFF'), std::string(14, '\xFF')},  // each byte one character
      {std::string(100000, 'x'), std::string(13, 'x') + "\xE2\x80\xA6"},
  };
  for (const auto& c : names) {
    std::string name = c.name;
    EXPECT_EQ(CutLabelToFit(&name), c.name != c.cut) << c.name.substr(0, 20);
    EXPECT_EQ(name, c.cut);
  }

  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (bool marks : {false, true}) {
    TMapPicture picture;
    picture.title = "t";
    picture.sizes = {3};
    picture.distances = {1, 2, 3};
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("w" + std::to_string(i));
    picture.labels = {many, {"a", std::string(40, 'y')}, {}};
    if (marks) picture.hits = {1, 0, 2};
    picture.labels_left_out = 1000;  // left out before the writer saw them
    TextOutput out;
    WriteMapPicture(picture, out);
    const std::string svg = out.text();
    const int lines = LabelLinesThatFit(marks);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(count(svg, ">w" + std::to_string(i) + "<"), i < lines ? 1u : 0u) << i;
    }
    EXPECT_EQ(count(svg, ">" + std::string(13, 'y') + "\xE2\x80\xA6<"), 1u);
    EXPECT_NE(svg.find(">left out for room:</text>"), std::string::npos);
    EXPECT_NE(svg.find(">" + std::to_string(1000 + 20 - lines) + " labels</text>"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find(">1 label cut short</text>"), std::string::npos);
    // The note has room of its own below the legend.
    EXPECT_EQ(TMapLayout(picture.sizes, marks, true).Height(),
              TMapLayout(picture.sizes, marks).Height() + TMapLayout::kNoteHeight);
  }
  // Nothing left out: no note.
  TMapPicture plain;
  plain.title = "t";
  plain.sizes = {1};
  plain.distances = {0};
  plain.labels = {{"a", "b"}};
  TextOutput out;
  WriteMapPicture(plain, out);
  EXPECT_EQ(out.text().find("left out"), std::string::npos);
}

}  // namespace
