// Buffered input (TextInput, ParseTools.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Working/FileHandler/ParseTools.h"

namespace {

// Whether [p, p + n) holds a byte outside printable ASCII: 64 bytes at a
// time where the vector unit allows (as signed bytes, those below 0x20,
// which takes in 0x80..0xFF, other than tab, line feed and carriage return;
// and 0x7F).
bool AnyOutsidePrintable(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (; i + 64 <= n; i += 64) {
    __m128i any = _mm_setzero_si128();
    for (std::size_t part = 0; part < 64; part += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + part));
      const __m128i blank = _mm_or_si128(is(bytes, '\t'), _mm_or_si128(is(bytes, '\n'), is(bytes, '\r')));
      const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
      any = _mm_or_si128(any, _mm_or_si128(_mm_andnot_si128(blank, below), is(bytes, 0x7F)));
    }
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (IsOutsidePrintable(static_cast<unsigned char>(p[i]))) return true;
  }
  return false;
}

}  // namespace

TextInput::TextInput() = default;

TextInput::TextInput(std::string text) : text_(std::move(text)) {
  data_ = text_.data();
  end_ = text_.size();
  size_ = static_cast<std::int64_t>(text_.size());
  at_eof_ = true;  // nothing more to read beyond the text
}

TextInput::~TextInput() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextInput::Open(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    open_error_ = errno;
    return false;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  // The buffer below is the only one: reads go straight into it.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  size_ = -1;
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long size = std::ftell(file_);
    if (size >= 0) size_ = size;
  }
  std::fseek(file_, 0, SEEK_SET);
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  text_.clear();
  data_ = buffer_.get();
  pos_ = end_ = 0;
  base_ = 0;
  at_eof_ = false;
  read_failed_ = false;
  open_error_ = 0;
  watching_ = false;
  buffer_plain_ = -1;
  // The first block is read at once, so that what opens but cannot be read
  // (a directory, say) counts as not opened.
  if (Refill() != kEof) {
    Unget();
  } else if (read_failed_) {
    open_error_ = errno;
    std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
    return false;
  }
  return true;
}

bool TextInput::FileStatus(struct stat* status) const {
  return file_ != nullptr && fstat(fileno(file_), status) == 0;
}

// Called when the buffer is used up. The last two bytes of the old block
// move to the front of the new one, so that Unget stays possible across
// blocks.
int TextInput::Refill() {
  if (at_eof_ || file_ == nullptr) return kEof;
  if (watching_) ScanWatch(end_);  // the block is about to go
  buffer_plain_ = -1;
  const std::size_t keep = std::min<std::size_t>(end_, kPushBack);
  std::memmove(buffer_.get(), data_ + end_ - keep, keep);
  base_ += end_ - keep;
  const std::size_t n = std::fread(buffer_.get() + keep, 1, kBufferSize - keep, file_);
  data_ = buffer_.get();
  pos_ = keep;
  end_ = keep + n;
  if (n == 0) {
    at_eof_ = true;
    if (std::ferror(file_)) read_failed_ = true;
    return kEof;
  }
  return static_cast<unsigned char>(data_[pos_++]);
}

void TextInput::ScanWatch(std::size_t to) {
  const std::uint64_t stop = base_ + to;
  if (buffer_plain_ < 0) buffer_plain_ = AnyOutsidePrintable(data_, end_) ? 0 : 1;
  if (watch_found_ < 0 && watch_from_ < stop && buffer_plain_ == 0) {
    for (std::size_t i = watch_from_ > base_ ? watch_from_ - base_ : 0; i < to; ++i) {
      if (IsOutsidePrintable(static_cast<unsigned char>(data_[i]))) {
        watch_found_ = static_cast<std::int64_t>(base_ + i);
        break;
      }
    }
  }
  if (watch_from_ < stop) watch_from_ = stop;
}

bool TextInput::SeekTo(std::uint64_t position) {
  watching_ = false;  // a watch follows input read forwards only
  buffer_plain_ = -1;
  if (file_ == nullptr) {
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, end_));
    return true;
  }
  if (position >= base_ && position <= base_ + end_) {
    pos_ = static_cast<std::size_t>(position - base_);
    return true;
  }
  if (position > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) {
    return false;
  }
  base_ = position;
  pos_ = end_ = 0;
  at_eof_ = false;
  return true;
}
