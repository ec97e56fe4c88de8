// Encoder: appends bytes to a buffer that it either borrows from the caller
// or owns. Writing past the end is a fatal error, checked before each write.
#ifndef UTIL_CODING_CODER_H_
#define UTIL_CODING_CODER_H_

#include <stddef.h>
#include <stdint.h>

namespace util {
namespace coding {

class Encoder {
 public:
  // An empty encoder over the shared zero-length buffer: it can take no byte.
  Encoder();
  // Writes into the `size` bytes at `buf` (not owned; must outlive the
  // encoder).
  Encoder(void* buf, size_t size);
  // Writes into `size` bytes of its own.
  explicit Encoder(size_t size);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void put8(uint8_t v);
  // Little-endian.
  void put64(uint64_t v);

  // Bytes written so far; bytes still free.
  size_t length() const;
  size_t avail() const;
  // The first byte written.
  const uint8_t* base() const { return orig_; }

 private:
  uint8_t* buf_;                // write position
  uint8_t* limit_;              // end of the buffer
  uint8_t* orig_;               // start of the data
  uint8_t* underlying_buffer_;  // owned storage, or null
};

}  // namespace coding
}  // namespace util

#endif  // UTIL_CODING_CODER_H_
