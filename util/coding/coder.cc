/*
 * Moves a write pointer through a fixed buffer, checking the free space before anything is stored,
 * so a write that does not fit ends the program with nothing of it written.
 */
#include "util/coding/coder.h"

#include "base/logging.h"

namespace util {
namespace coding {
namespace {

uint8_t kEmptyBuffer[1];

}  // namespace

Encoder::Encoder()
    : buf_(kEmptyBuffer), limit_(kEmptyBuffer), orig_(kEmptyBuffer), underlying_buffer_(nullptr) {}

Encoder::Encoder(void* buf, size_t size)
    : buf_(static_cast<uint8_t*>(buf)),
      limit_(static_cast<uint8_t*>(buf) + size),
      orig_(static_cast<uint8_t*>(buf)),
      underlying_buffer_(nullptr) {}

// Delegating first leaves size 0 with the shared empty buffer and nothing to delete.
Encoder::Encoder(size_t size) : Encoder() {
  if (size == 0) return;
  underlying_buffer_ = new uint8_t[size];
  buf_ = orig_ = underlying_buffer_;
  limit_ = underlying_buffer_ + size;
}

Encoder::~Encoder() {
  CHECK_LE(buf_, limit_);
  delete[] underlying_buffer_;
}

void Encoder::put8(uint8_t v) {
  CHECK_GE(avail(), 1u);
  *buf_++ = v;
}

void Encoder::put64(uint64_t v) {
  CHECK_GE(avail(), 8u);
  // Shifting instead of copying memory gives the same byte order on any host.
  for (int i = 0; i < 8; ++i) *buf_++ = static_cast<uint8_t>(v >> (8 * i));
}

size_t Encoder::length() const {
  CHECK_LE(buf_, limit_);
  return static_cast<size_t>(buf_ - orig_);
}

size_t Encoder::avail() const { return static_cast<size_t>(limit_ - buf_); }

}  // namespace coding
}  // namespace util
