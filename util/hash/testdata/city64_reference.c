/* A second, separate generator of hash_test.cc's CityHash64 pins for strings
 * longer than 64 bytes (the 64-byte block loop), written in C from the
 * published CityHash algorithm, sharing no code with the library or with
 * hash_pins.py. Inputs are Pattern(len) of the test: byte i is
 * (7 * i + 3) mod 256.
 *
 * Build and run: cc -O2 -o /tmp/city64_reference city64_reference.c &&
 *                /tmp/city64_reference 129 1000
 * With no arguments it prints every length 65..1100, for comparing with
 * hash_pins.py's city64 over the same range. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const uint64_t k1 = 0xb492b66fbe98f273ULL;

static uint64_t load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

static uint64_t rotr(uint64_t v, int s) { return s == 0 ? v : (v >> s) | (v << (64 - s)); }

static uint64_t mix47(uint64_t v) { return v ^ (v >> 47); }

/* Hash128to64: two 64-bit halves folded into one. */
static uint64_t pair(uint64_t u, uint64_t v) {
  const uint64_t mul = 0x9ddfea08eb382d69ULL;
  uint64_t a = (u ^ v) * mul;
  a ^= a >> 47;
  uint64_t b = (v ^ a) * mul;
  b ^= b >> 47;
  return b * mul;
}

struct two {
  uint64_t first, second;
};

static struct two weak_mix(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a,
                           uint64_t b) {
  a += w;
  b = rotr(b + a + z, 21);
  uint64_t c = a;
  a += x;
  a += y;
  b += rotr(a, 44);
  struct two r = {a + z, b + c};
  return r;
}

static struct two weak_at(const unsigned char* p, uint64_t a, uint64_t b) {
  return weak_mix(load64(p), load64(p + 8), load64(p + 16), load64(p + 24), a, b);
}

/* Strings longer than 64 bytes: the only path whose pins this program
 * makes (the shorter paths have pins of their own from hash_pins.py). */
uint64_t city64(const unsigned char* s, size_t n) {
  uint64_t x = load64(s + n - 40);
  uint64_t y = load64(s + n - 16) + load64(s + n - 56);
  uint64_t z = pair(load64(s + n - 48) + n, load64(s + n - 24));
  struct two v = weak_at(s + n - 64, n, z);
  struct two w = weak_at(s + n - 32, y + k1, x);
  x = x * k1 + load64(s);
  size_t left = (n - 1) & ~(size_t)63;
  do {
    x = rotr(x + y + v.first + load64(s + 8), 37) * k1;
    y = rotr(y + v.second + load64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + load64(s + 40);
    z = rotr(z + w.first, 33) * k1;
    v = weak_at(s, v.second * k1, x + w.first);
    w = weak_at(s + 32, z + w.second, y + load64(s + 16));
    uint64_t t = z;
    z = x;
    x = t;
    s += 64;
    left -= 64;
  } while (left != 0);
  return pair(pair(v.first, w.first) + mix47(y) * k1 + z, pair(v.second, w.second) + x);
}

int main(int argc, char** argv) {
  unsigned char buf[4096];
  for (size_t i = 0; i < sizeof(buf); ++i) buf[i] = (unsigned char)((7 * i + 3) & 0xFF);
  if (argc > 1) {
    for (int a = 1; a < argc; ++a) {
      const size_t n = (size_t)strtoul(argv[a], NULL, 10);
      if (n <= 64 || n > sizeof(buf)) return 1;
      printf("      {%zu, 0x%016llXULL},\n", n, (unsigned long long)city64(buf, n));
    }
    return 0;
  }
  for (size_t n = 65; n <= 1100; ++n) printf("%zu %016llX\n", n, (unsigned long long)city64(buf, n));
  return 0;
}
