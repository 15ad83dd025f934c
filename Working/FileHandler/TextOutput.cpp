// Buffered output (TextOutput, ParseTools.h), with the exact writing of
// numbers.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "Working/FileHandler/ParseTools.h"
#include "Working/NumberText/GeneralRuns.h"
#include "Working/NumberText/NumberWriting.h"

using number_text::FormatFifteenRun;
using number_text::FormatGeneralQuickly;

TextOutput::TextOutput() : buffer_(new char[kBufferSize]) {}

TextOutput::~TextOutput() {
  if (file_ != nullptr) Close();
}

bool TextOutput::Open(const char* path, Mode mode) {
  if (file_ != nullptr) Close();
  len_ = 0;
  text_.clear();
  to_string_ = false;
  replace_.reset();
  if (mode == Mode::kReplace) {
    replace_ = std::make_unique<ReplaceFile>();
    failed_ = false;
    system_error_ = 0;
    if (!replace_->Open(path)) Failed();
    return !failed_;
  }
  file_ = std::fopen(path, mode == Mode::kAppend ? "ab" : "wb");
  failed_ = false;
  system_error_ = 0;
  if (file_ == nullptr) Failed();
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  return file_ != nullptr;
}

void TextOutput::Failed() {
  if (!failed_) system_error_ = errno;
  failed_ = true;
}

void TextOutput::FlushBuffer() {
  if (len_ == 0) return;
  if (to_string_) {
    text_.append(buffer_.get(), len_);
  } else if (failed_ || (file_ == nullptr && replace_ == nullptr)) {
    failed_ = true;
  } else if (replace_ != nullptr) {
    if (!replace_->Write(buffer_.get(), len_)) Failed();
  } else if (std::fwrite(buffer_.get(), 1, len_, file_) != len_) {
    Failed();
  }
  len_ = 0;
}

void TextOutput::Write(std::string_view text) {
  while (!text.empty()) {
    if (len_ == kBufferSize) FlushBuffer();
    const std::size_t n = std::min(text.size(), kBufferSize - len_);
    std::memcpy(buffer_.get() + len_, text.data(), n);
    len_ += n;
    text.remove_prefix(n);
  }
}

void TextOutput::WriteInteger(long value) {
  char* at = Reserve(24);
  len_ = std::to_chars(at, at + 24, value).ptr - buffer_.get();
}

void TextOutput::WriteFixed(double value, int precision) {
  if (precision < 0) precision = 6;
  // Sign, up to 309 digits before the point, the point and the decimals.
  const std::size_t need = 320 + static_cast<std::size_t>(precision);
  if (need <= kBufferSize) {
    char* at = Reserve(need);
    len_ = std::to_chars(at, at + need, value, std::chars_format::fixed, precision).ptr -
           buffer_.get();
    return;
  }
  std::string text(need, '\0');
  const auto result = std::to_chars(text.data(), text.data() + need, value,
                                    std::chars_format::fixed, precision);
  Write(std::string_view(text.data(), result.ptr - text.data()));
}

void TextOutput::WriteGeneral(double value, int significant) {
  if (significant < 0) significant = 6;
  if (char* const end = FormatGeneralQuickly(Reserve(40), value, significant)) {
    len_ = static_cast<std::size_t>(end - buffer_.get());
    return;
  }
  // At most one digit before the point in exponent form, or up to
  // `significant` digits and four leading zeros in fixed form.
  const std::size_t need = 32 + static_cast<std::size_t>(significant);
  if (need <= kBufferSize) {
    char* at = Reserve(need);
    len_ = std::to_chars(at, at + need, value, std::chars_format::general, significant).ptr -
           buffer_.get();
    return;
  }
  std::string text(need, '\0');
  const auto result = std::to_chars(text.data(), text.data() + need, value,
                                    std::chars_format::general, significant);
  Write(std::string_view(text.data(), result.ptr - text.data()));
}

void TextOutput::WriteGeneralRun(const double* values, int n, int significant) {
  // The numbers of data rows: formatted in this loop, without a call each.
  constexpr std::size_t kRoom = 41;
  if (significant == 15) {
    // The precision of the DataSet files: runs of numbers at once, in
    // pieces that fit the buffer.
    static_assert(kRoom == number_text::kFifteenRunRoom);
    constexpr int kPiece = 64;
    for (int first = 0; first < n; first += kPiece) {
      const int count = std::min(kPiece, n - first);
      char* const at = Reserve(count * kRoom);
      len_ = static_cast<std::size_t>(FormatFifteenRun(at, values + first, count) - buffer_.get());
    }
    return;
  }
  // The place to write is kept in a local: the text written could alias
  // the members (it is char), which would make every number wait for
  // len_ to be stored and read back.
  char* const start = buffer_.get();
  char* const last = start + kBufferSize - kRoom;  // the last place with room
  char* at = Reserve(kRoom);
  for (int i = 0; i < n; ++i) {
    if (at > last) {
      len_ = static_cast<std::size_t>(at - start);
      at = Reserve(kRoom);
    }
    char* const end = FormatGeneralQuickly(at, values[i], significant);
    if (end == nullptr) {
      len_ = static_cast<std::size_t>(at - start);
      WriteGeneral(values[i], significant);
      Put(' ');
      at = Reserve(kRoom);
      continue;
    }
    *end = ' ';
    at = end + 1;
  }
  len_ = static_cast<std::size_t>(at - start);
}

bool TextOutput::Flush() {
  FlushBuffer();
  if (file_ != nullptr && !failed_ && std::fflush(file_) != 0) Failed();
  return !failed_;
}

bool TextOutput::Close() {
  if (to_string_) return true;
  Flush();
  if (replace_ != nullptr) {
    if (!replace_->is_open() || !replace_->Commit()) Failed();
    replace_.reset();
  } else if (file_ != nullptr) {
    if (std::fclose(file_) != 0) Failed();
    file_ = nullptr;
  } else {
    failed_ = true;
  }
  return !failed_;
}

const std::string& TextOutput::text() {
  if (to_string_) FlushBuffer();
  return text_;
}

void TextOutput::ClearText() {
  if (!to_string_) return;
  len_ = 0;
  text_.clear();
}
