// Zero-filled blocks that take memory only where they are written.
//
// A weight set holds one weight (and a pruneable set one flag byte) for
// every pair of neurons of its two layers, whether or not the weight is
// used, so a set between two large layers is a large block even when it
// holds a single weight. A ZeroBlock takes its storage from calloc: large
// blocks come straight from the system as fresh zero pages, which cost
// address space but no memory until a value is written into them, and a
// new block is neither written nor read, however large. Copies, assign
// with a value other than zero and writes through data() or [] make the
// pages they touch resident, as with any memory.
#ifndef MAPTAG_WORKING_NEURALNETS_ZEROPAGES_H_
#define MAPTAG_WORKING_NEURALNETS_ZEROPAGES_H_

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class ZeroBlock {
 public:
  static_assert(std::is_trivially_copyable_v<T>, "zero-filled storage needs plain values");
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  ZeroBlock() noexcept = default;
  // n elements, every byte zero.
  explicit ZeroBlock(std::size_t n) : data_(Allocate(n)), size_(n) {}
  ZeroBlock(const ZeroBlock& other) : ZeroBlock(other.size_) {
    if (size_ > 0) std::memcpy(data_, other.data_, size_ * sizeof(T));
  }
  ZeroBlock(ZeroBlock&& other) noexcept { swap(other); }
  ZeroBlock& operator=(const ZeroBlock& other) {
    if (this != &other) {
      ZeroBlock copy(other);
      swap(copy);
    }
    return *this;
  }
  ZeroBlock& operator=(ZeroBlock&& other) noexcept {
    ZeroBlock gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~ZeroBlock() { std::free(data_); }

  void swap(ZeroBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  // n elements of value; a zero value writes nothing.
  void assign(std::size_t n, const T& value) {
    ZeroBlock fresh(n);
    if (!IsZero(value)) {
      for (std::size_t i = 0; i < n; ++i) fresh.data_[i] = value;
    }
    swap(fresh);
  }
  // Removes the elements [first, last); the storage stays as it is.
  iterator erase(const_iterator first, const_iterator last) {
    T* at = data_ + (first - data_);
    const std::size_t removed = static_cast<std::size_t>(last - first);
    const std::size_t tail = static_cast<std::size_t>(end() - last);
    if (removed > 0 && tail > 0) std::memmove(at, last, tail * sizeof(T));
    size_ -= removed;
    return at;
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }

 private:
  static T* Allocate(std::size_t n) {
    if (n == 0) return nullptr;
    void* block = std::calloc(n, sizeof(T));  // also refuses n * sizeof(T) overflowing
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  static bool IsZero(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes) {
      if (b != 0) return false;
    }
    return true;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// The weight and flag blocks of the weight-carrying sets.
using WeightBlock = ZeroBlock<double>;
using MaskBlock = ZeroBlock<char>;

#endif  // MAPTAG_WORKING_NEURALNETS_ZEROPAGES_H_
