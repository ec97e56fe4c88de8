#!/usr/bin/python3
"""Prints the pinned values of hash_test.cc's CityHash64 and SeededStringHash32
tables, computed here independently of the C++ code.

Inputs are Pattern(len) of the test: byte i is (7 * i + 3) mod 256.
Run: /usr/bin/python3 util/hash/testdata/hash_pins.py
"""

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1

K0 = 0xC3A5C85C97CB3127
K1 = 0xB492B66FBE98F273
K2 = 0x9AE16A3B2F90404F
K3 = 0xC949D7C7509E6557
KMUL = 0x9DDFEA08EB382D69


def pattern(n):
    return bytes((7 * i + 3) & 0xFF for i in range(n))


def fetch64(s, i):
    return int.from_bytes(s[i:i + 8], "little")


def fetch32(s, i):
    return int.from_bytes(s[i:i + 4], "little")


def rot(v, r):
    return v if r == 0 else ((v >> r) | (v << (64 - r))) & M64


def shift_mix(v):
    return v ^ (v >> 47)


def hash_len16(u, v):
    a = ((u ^ v) * KMUL) & M64
    a ^= a >> 47
    b = ((v ^ a) * KMUL) & M64
    b ^= b >> 47
    return (b * KMUL) & M64


def len0to16(s):
    n = len(s)
    if n > 8:
        a = fetch64(s, 0)
        b = fetch64(s, n - 8)
        return hash_len16(a, rot((b + n) & M64, n)) ^ b
    if n >= 4:
        a = fetch32(s, 0)
        return hash_len16((n + (a << 3)) & M64, fetch32(s, n - 4))
    if n > 0:
        y = (s[0] + (s[n >> 1] << 8)) & M32
        z = (n + (s[n - 1] << 2)) & M32
        return (shift_mix(((y * K2) ^ (z * K3)) & M64) * K2) & M64
    return K2


def len17to32(s):
    n = len(s)
    a = (fetch64(s, 0) * K1) & M64
    b = fetch64(s, 8)
    c = (fetch64(s, n - 8) * K2) & M64
    d = (fetch64(s, n - 16) * K0) & M64
    return hash_len16((rot((a - b) & M64, 43) + rot(c, 30) + d) & M64,
                      (a + rot(b ^ K3, 20) - c + n) & M64)


def weak32(s, i, a, b):
    w, x, y, z = (fetch64(s, i + 8 * k) for k in range(4))
    a = (a + w) & M64
    b = rot((b + a + z) & M64, 21)
    c = a
    a = (a + x + y) & M64
    b = (b + rot(a, 44)) & M64
    return (a + z) & M64, (b + c) & M64


def len33to64(s):
    n = len(s)
    z = fetch64(s, 24)
    a = (fetch64(s, 0) + (n + fetch64(s, n - 16)) * K0) & M64
    b = rot((a + z) & M64, 52)
    c = rot(a, 37)
    a = (a + fetch64(s, 8)) & M64
    c = (c + rot(a, 7)) & M64
    a = (a + fetch64(s, 16)) & M64
    vf = (a + z) & M64
    vs = (b + rot(a, 31) + c) & M64
    a = (fetch64(s, 16) + fetch64(s, n - 32)) & M64
    z = fetch64(s, n - 8)
    b = rot((a + z) & M64, 52)
    c = rot(a, 37)
    a = (a + fetch64(s, n - 24)) & M64
    c = (c + rot(a, 7)) & M64
    a = (a + fetch64(s, n - 16)) & M64
    wf = (a + z) & M64
    ws = (b + rot(a, 31) + c) & M64
    r = shift_mix(((vf + ws) * K2 + (wf + vs) * K0) & M64)
    return (shift_mix((r * K0 + vs) & M64) * K2) & M64


def city64(s):
    n = len(s)
    if n <= 16:
        return len0to16(s)
    if n <= 32:
        return len17to32(s)
    if n <= 64:
        return len33to64(s)
    x = fetch64(s, n - 40)
    y = (fetch64(s, n - 16) + fetch64(s, n - 56)) & M64
    z = hash_len16((fetch64(s, n - 48) + n) & M64, fetch64(s, n - 24))
    v = weak32(s, n - 64, n, z)
    w = weak32(s, n - 32, (y + K1) & M64, x)
    x = (x * K1 + fetch64(s, 0)) & M64
    left = (n - 1) & ~63
    p = 0
    while True:
        x = (rot((x + y + v[0] + fetch64(s, p + 8)) & M64, 37) * K1) & M64
        y = (rot((y + v[1] + fetch64(s, p + 48)) & M64, 42) * K1) & M64
        x ^= w[1]
        y = (y + v[0] + fetch64(s, p + 40)) & M64
        z = (rot((z + w[0]) & M64, 33) * K1) & M64
        v = weak32(s, p, (v[1] * K1) & M64, (x + w[0]) & M64)
        w = weak32(s, p + 32, (z + w[1]) & M64, (y + fetch64(s, p + 16)) & M64)
        z, x = x, z
        p += 64
        left -= 64
        if left == 0:
            break
    return hash_len16((hash_len16(v[0], w[0]) + shift_mix(y) * K1 + z) & M64,
                      (hash_len16(v[1], w[1]) + x) & M64)


PRIMES = [0x10001, 0x10003, 0x10007, 0x1000F, 0x10015, 0x1001B, 0x1002B, 0x1002D,
          0x10033, 0x1003F, 0x10049, 0x10051, 0x1005D, 0x10061, 0x1006F, 0x10073]


def mix(a, b, c):
    def step(x, y, z, shift):
        x = (x - y - z) & M32
        return x ^ ((z >> shift) if shift > 0 else ((z << -shift) & M32))
    a = step(a, b, c, 13)
    b = step(b, c, a, -8)
    c = step(c, a, b, 13)
    a = step(a, b, c, 12)
    b = step(b, c, a, -16)
    c = step(c, a, b, 5)
    a = step(a, b, c, 3)
    b = step(b, c, a, -10)
    c = step(c, a, b, 15)
    return a, b, c


def seeded32(s, seed):
    c = seed & M32
    b = 0x12F905FF
    pos = 0
    while pos < len(s):
        block = s[pos:pos + 12]
        pos += len(block)
        h = c
        for i in range(0, len(block), 2):
            value = block[i] + 256 * (block[i + 1] if i + 1 < len(block) else 0)
            k = i // 2
            h = ((h * PRIMES[k % 16]) ^ (value * PRIMES[(k + 8) % 16])) & M32
        _, b, c = mix(h, b, c)
    return c


CITY_LENGTHS = [0, 1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 65, 100, 129, 1000]
SEEDED = [(0, 0), (0, 314159265), (1, 0), (2, 7), (11, 314159265), (12, 314159265),
          (13, 314159265), (24, 1), (25, 0xFFFFFFFF), (100, 314159265)]

if __name__ == "__main__":
    print("  // CityHash64 of Pattern(len).")
    for n in CITY_LENGTHS:
        print("      {%d, 0x%016XULL}," % (n, city64(pattern(n))))
    print("  // SeededStringHash32 of Pattern(len) with a seed.")
    for n, seed in SEEDED:
        print("      {%d, %du, 0x%08Xu}," % (n, seed, seeded32(pattern(n), seed)))
