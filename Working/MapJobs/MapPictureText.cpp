/*
 * Handles the picture's text: it checks bytes against UTF-8 and XML 1.0, escapes text for SVG,
 * counts characters, and decides how many label lines and characters a cell holds.
 * ValidXmlSequence is the single rule for what one character is. AppendXmlText and CharactersEnd,
 * and through CharactersEnd both CutLabelToFit and LabelTooLong, all count with it, so a cut label
 * and its written form agree on length. StrongestLabels orders a cell's labels before they are
 * cut.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "Working/DataObject/Labels.h"
#include "Working/MapJobs/MapPicture.h"
#include "Working/MapJobs/PictureSvg.h"

using namespace mappicture;

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// --- text -----------------------------------------------------------------

// Length of the valid UTF-8 sequence at s (n bytes available) whose code
// point XML 1.0 allows, or 0.
std::size_t ValidXmlSequence(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  // ASCII control bytes are refused, except tab, line feed and carriage return.
  if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
  std::size_t length;
  std::uint32_t code;
  // The lead byte gives the length and the high payload bits; C0, C1 and F5 to FF are refused as
  // lead bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid.
  if (n < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Each continuation byte must have the form 10xxxxxx, and contributes six bits.
    if ((s[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (s[i] & 0x3F);
  }
  // Overlong forms, surrogates, the two non-characters XML excludes, and
  // code points past U+10FFFF.
  static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the three-byte minimum 0x800, so it is refused.
  if (code < kShortest[length]) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

int AppendXmlText(std::string_view text, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  int characters = 0;
  // Each iteration appends exactly one character, a replacement included, so it counts once.
  for (std::size_t i = 0; i < n; ++characters) {
    const std::size_t length = ValidXmlSequence(s + i, n - i);
    // One U+FFFD replaces a single invalid byte, and scanning resumes at the next byte.
    if (length == 0) {
      out->append("\xEF\xBF\xBD");  // U+FFFD
      ++i;
      continue;
    }
    // Only single bytes can match these cases, because multibyte sequences start at 0xC2 or above.
    switch (s[i]) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      case '\'': out->append("&apos;"); break;
      default: out->append(text.data() + i, length); break;
    }
    i += length;
  }
  return characters;
}

namespace {

// Byte offset of the end of the first max characters of text, counted as
// AppendXmlText counts them, and whether text has more than that.
std::size_t CharactersEnd(std::string_view text, int max, bool* more) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (int characters = 0; i < text.size() && characters < max; ++characters) {
    // A byte that is not valid counts as one character, as in AppendXmlText.
    i += std::max<std::size_t>(ValidXmlSequence(s + i, text.size() - i), 1);
  }
  *more = i < text.size();
  return i;
}

int LabelCharactersThatFit() {
  // The quotient is truncated toward zero.
  return static_cast<int>(kLabelWidth * TMapLayout::kCell / (kGlyphWidth * kLabelFontMin));
}

}  // namespace

int LabelLinesThatFit(bool marks) {
  const double room = TMapLayout::kCell * (marks ? 1 - kMarkBand : 1);
  // Never fewer than one line, however small the room.
  return std::max(1, static_cast<int>(kLabelHeight * room / kLabelFontMin));
}

bool CutLabelToFit(std::string* name) {
  bool longer = false;
  // A name of exactly the fitting length is left whole.
  CharactersEnd(*name, LabelCharactersThatFit(), &longer);
  if (!longer) return false;
  bool more = false;
  // One character fewer plus the ellipsis keeps the total at the fitting count: if 10 fit, a
  // 12-character name becomes 9 and "…".
  name->resize(CharactersEnd(*name, LabelCharactersThatFit() - 1, &more));
  name->append(kEllipsis);
  return true;
}

bool mappicture::LabelTooLong(std::string_view name) {
  bool longer = false;
  CharactersEnd(name, LabelCharactersThatFit(), &longer);
  return longer;
}

std::vector<std::string> StrongestLabels(const TLabelList& list, int k) {
  std::vector<int> order(static_cast<std::size_t>(list.count));
  std::iota(order.begin(), order.end(), 0);
  // A negative k keeps nothing; a k above the count keeps every label.
  const std::size_t keep = std::min(order.size(), static_cast<std::size_t>(std::max(k, 0)));
  // NaN values sort last.
  auto stronger = [&list](int a, int b) {
    const double va = list.labels[a].value, vb = list.labels[b].value;
    // Any number beats NaN, and two NaNs compare as equal, so the stable sort keeps their list
    // order.
    if (std::isnan(vb)) return !std::isnan(va);
    return va > vb;
  };
  std::stable_sort(order.begin(), order.end(), stronger);
  std::vector<std::string> names;
  names.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) names.emplace_back(list.labels[order[i]].name);
  return names;
}
