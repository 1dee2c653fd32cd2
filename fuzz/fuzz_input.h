// Reads typed values off the front of a fuzz input; past its end every read gives zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  size_t left() const { return left_; }
  template <typename T>
  T take() {
    T v{};
    const size_t n = sizeof(T) < left_ ? sizeof(T) : left_;
    std::memcpy(&v, p_, n);
    p_ += n;
    left_ -= n;
    return v;
  }
  uint8_t byte() { return take<uint8_t>(); }
  std::string text(size_t maxLen) {
    size_t n = byte();
    n = n < maxLen ? n : maxLen;
    n = n < left_ ? n : left_;
    std::string s(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }
  const uint8_t *bytes(size_t n) {  // n bytes, or nullptr when fewer are left
    if (n > left_) return nullptr;
    const uint8_t *b = p_;
    p_ += n;
    left_ -= n;
    return b;
  }

 private:
  const uint8_t *p_;
  size_t left_;
};
