// The MD5 message digest of RFC 1321. Not for security: it derives keys and
// checksums that peers compute the same way.
#ifndef BASE_MD5_H_
#define BASE_MD5_H_

#include <stddef.h>
#include <stdint.h>

constexpr size_t kMD5DigestSize = 16;

struct MD5Context;

// The operations of a hash, so that an MD5Context can be used through a
// generic hash interface.
struct HashFunctions {
  void (*init)(MD5Context* context);
  void (*update)(MD5Context* context, const void* data, size_t length);
  const uint8_t* (*final)(MD5Context* context);
  const uint8_t* (*digest)(const void* data, size_t length, uint8_t* out);
};

// The state of one digest in progress. Plain data: copy it to fork a digest.
struct MD5Context {
  const HashFunctions* functions;
  uint64_t count;      // Bytes fed so far.
  uint8_t buffer[64];  // The partial block; the digest after MD5Final.
  uint32_t state[4];
};

// Starts a digest: sets the function table, a count of 0 and the RFC 1321
// initial state.
void MD5Init(MD5Context* context);

// Feeds `length` bytes at `data` (may be null when length is 0). Every block
// completed is transformed at once.
void MD5Update(MD5Context* context, const void* data, size_t length);

// Pads the message and returns the 16-byte digest, which lives at the start of
// context->buffer (valid until the context is used again). The context must be
// initialised again before it is fed more bytes.
const uint8_t* MD5Final(MD5Context* context);

// The digest of the `length` bytes at `data`, written to out[0..15] (not
// null); returns out.
const uint8_t* MD5Digest(const void* data, size_t length, uint8_t out[kMD5DigestSize]);

#endif  // BASE_MD5_H_
