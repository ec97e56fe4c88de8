/*
 * Computes MD5 digests, either in pieces through a context or in one call. MD5Init must come
 * first, then any number of MD5Update calls, then MD5Final, after which the context needs MD5Init
 * before it can hash again. The context keeps the running state, the total byte count and a
 * 64-byte buffer; count modulo 64 tells how much of that buffer is waiting for a full block.
 */
#include "base/md5.h"

#include <string.h>

namespace {

const HashFunctions kMD5Functions = {MD5Init, MD5Update, MD5Final, MD5Digest};

// n must lie between 1 and 31, since a shift by 32 is undefined; the kShift entries do.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Works byte by byte, so neither the host's byte order nor the alignment of p matters: 78 56 34 12
// loads as 0x12345678.
inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLittleEndian32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Per-step shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLittleEndian32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round reads all sixteen words once in its own order: step 16 takes word 1, step 32
      // word 5 and step 48 word 0.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, modulo 2^32, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->functions = &kMD5Functions;
  context->count = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  // Returns before data is touched, so a null pointer is fine with length 0.
  if (length == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(context->count % 64);
  context->count += length;
  if (used != 0) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the next
    // one.
    const size_t take = length < 64 - used ? length : 64 - used;
    memcpy(context->buffer + used, bytes, take);
    bytes += take;
    length -= take;
    used += take;
    if (used < 64) return;
    Transform(context->state, context->buffer);
  }
  while (length >= 64) {
    Transform(context->state, bytes);
    bytes += 64;
    length -= 64;
  }
  if (length != 0) memcpy(context->buffer, bytes, length);
}

const uint8_t* MD5Final(MD5Context* context) {
  uint8_t length_bytes[8];
  // Taken before padding, because the padding updates raise count too. The bit length wraps modulo
  // 2^64, as MD5 defines it.
  const uint64_t bits = context->count * 8;
  for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  static const uint8_t kOne = 0x80;
  static const uint8_t kZero = 0;
  // Pads to 56 modulo 64 so that the 8 length bytes end a block. A 3-byte message gets 0x80 and 52
  // zeros; a 56-byte one gets 0x80 and 63 zeros, spilling into a second block.
  MD5Update(context, &kOne, 1);
  while (context->count % 64 != 56) MD5Update(context, &kZero, 1);
  MD5Update(context, length_bytes, 8);
  // The last block is already hashed, so the buffer can hold the digest. The returned pointer is
  // valid only as long as the context.
  for (int i = 0; i < 4; ++i) StoreLittleEndian32(context->state[i], context->buffer + 4 * i);
  return context->buffer;
}

const uint8_t* MD5Digest(const void* data, size_t length, uint8_t out[kMD5DigestSize]) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, data, length);
  // Copied out because the context ends with this function. out is written last, so it may overlap
  // data.
  memcpy(out, MD5Final(&context), kMD5DigestSize);
  return out;
}
