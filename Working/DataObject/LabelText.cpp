/*
 * Encodes any bytes as one label word and decodes them back. Each byte that IsPlainLabelByte
 * rejects becomes "%" and two upper-case hex digits, and decoding accepts either case.
 */
#include "Working/DataObject/LabelText.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsPlainLabelByte(unsigned char c) {
  // Control bytes, blank, DEL and every byte from 0x80 up are rejected, so each byte of a UTF-8
  // letter is escaped on its own.
  if (c < 0x21 || c > 0x7E) return false;
  switch (c) {
    case ',': case '[': case ']': case '/': case '*': case '=': case '<': case '>': case '%':
      return false;
    default:
      return true;
  }
}

void AppendEncodedLabel(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsPlainLabelByte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string EncodeLabel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEncodedLabel(out, text);
  return out;
}

std::string DecodeLabel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Both digits must lie inside name, so a trailing "%" or "%4" is copied as it stands. In
    // "M%2FG1" the digits 2 and F give 2*16+15=47, which is "/", and i skips both digits.
    if (name[i] == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 &&
        HexValue(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}
