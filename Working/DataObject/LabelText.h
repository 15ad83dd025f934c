// Label text of any bytes, kept in one label word.
//
// A label name in a DataSet file is one word token: bytes 0x21-0x7E other
// than "," and the specials "[]/*=<>". Every other byte would end the word
// or split it. To carry any text (blanks, "/", UTF-8 letters) the tools
// write such a byte, and "%" itself, as "%" and two upper-case hexadecimal
// digits: "M/G1" is written "M%2FG1", "café" "caf%C3%A9". Every reader of
// the format reads the result as one label; decoding gives the text back.
// Names without "%" are the same text encoded and decoded.
#ifndef MAPTAG_WORKING_DATAOBJECT_LABELTEXT_H_
#define MAPTAG_WORKING_DATAOBJECT_LABELTEXT_H_

#include <string>
#include <string_view>

// True for the bytes a label word holds as they stand (not "%").
bool IsPlainLabelByte(unsigned char c);

// Appends text to out with every other byte written as "%XX".
void AppendEncodedLabel(std::string& out, std::string_view text);
std::string EncodeLabel(std::string_view text);

// The original bytes of an encoded name: "%" and two hexadecimal digits
// (either case) become that byte; a "%" not followed by two hexadecimal
// digits stays as it is.
std::string DecodeLabel(std::string_view name);

#endif  // MAPTAG_WORKING_DATAOBJECT_LABELTEXT_H_
