/*
 * Checks that EncodeLabel turns every byte outside the plain label set into a percent sign and two
 * upper-case hex digits, and that DecodeLabel reverses it. Malformed escapes are left as written
 * when decoding.
 */
#include "Working/DataObject/LabelText.h"

#include <gtest/gtest.h>

#include <string>

#include "Working/FileHandler/ParseTools.h"

namespace {

struct Case {
  std::string text;
  std::string encoded;
};

// Each case runs both ways. The NUL case is built with an explicit length of 14, since a plain
// literal would end at the NUL.
const Case kCases[] = {
    {"apple", "apple"},
    {"M/G1", "M%2FG1"},
    {"a b", "a%20b"},
    {"50%", "50%25"},
    {"caf\xC3\xA9", "caf%C3%A9"},
    {"na\xC3\xAFve", "na%C3%AFve"},
    {"\xE8\x8B\xB9\xE6\x9E\x9C", "%E8%8B%B9%E6%9E%9C"},
    {"[x]=<y>,*z", "%5Bx%5D%3D%3Cy%3E%2C%2Az"},
    {std::string("tab\there\nnul\0!", 14), "tab%09here%0Anul%00!"},
    {"~!#$&'()+-.:;?@^_`{|}\\\"", "~!#$&'()+-.:;?@^_`{|}\\\""},
    {"", ""},
};

TEST(LabelText, EncodesEveryByteAWordCannotHoldAndDecodesBack) {
  for (const Case& c : kCases) {
    EXPECT_EQ(EncodeLabel(c.text), c.encoded) << c.encoded;
    EXPECT_EQ(DecodeLabel(c.encoded), c.text) << c.encoded;
  }
}

TEST(LabelText, EveryByteRoundTripsAndTheEncodingIsOneWord) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string encoded = EncodeLabel(all);
  EXPECT_EQ(DecodeLabel(encoded), all);
  // Only plain bytes and '%' may appear, so the encoding holds no blank that would split a word.
  for (const char c : encoded) EXPECT_TRUE(IsPlainLabelByte(c) || c == '%') << int(c);
  // The tokenizer reads the whole encoding as a single word.
  TextInput in(encoded + " next");
  // ReadToken stops at the space, so it must return the whole encoding and nothing of "next".
  char scratch[kScratchSize];
  EXPECT_EQ(ReadToken(scratch, in), encoded);
}

TEST(LabelText, PercentWithoutTwoHexDigitsStaysAsItIs) {
  EXPECT_EQ(DecodeLabel("%"), "%");
  EXPECT_EQ(DecodeLabel("a%4"), "a%4");
  EXPECT_EQ(DecodeLabel("%G1x"), "%G1x");
  // Lower-case hex digits decode as well.
  EXPECT_EQ(DecodeLabel("%2f%2F"), "//");
  // The first '%' is followed by "%4", which is not two hex digits, so it stays; then "%41"
  // becomes 'A'.
  EXPECT_EQ(DecodeLabel("100%%41"), "100%A");
}

}  // namespace
