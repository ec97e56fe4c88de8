/*
 * Checks MD5 three ways: against the digests of known strings, against the md5sum program on
 * generated bytes, and by feeding one message in pieces and comparing with the one-shot result.
 * Digests are compared as lower-case hex strings, so a mismatch prints readably. The last test
 * reaches the same operations through the function table held in a context.
 */
#include "base/md5.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace {

std::string Hex(const uint8_t* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < kMD5DigestSize; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string DigestHex(const std::string& data) {
  uint8_t out[kMD5DigestSize];
  // Compares addresses, not bytes: the call must hand back the caller's own array.
  EXPECT_EQ(MD5Digest(data.data(), data.size(), out), out);
  return Hex(out);
}

// The digest that coreutils' md5sum computes for `data`.
std::string Md5sum(const std::string& data) {
  char path[] = "/tmp/md5_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
  std::string command = std::string("md5sum ") + path;
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    if (fgets(line, sizeof(line), pipe) != nullptr) output = line;
    // Waits for md5sum to end, so the file is still there while it is being read.
    pclose(pipe);
  }
  unlink(path);
  // The 32 hex digits come before the file name. If no line was read this is an empty string,
  // which matches no digest, so the caller's comparison fails.
  return output.substr(0, 32);
}

std::string Bytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(length, '\0');
  // The standard fixes the mt19937 sequence, so a seed gives the same bytes on every run.
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

TEST(MD5Test, RfcTestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestHex(c.input), c.digest) << '"' << c.input << '"';
}

// Lengths where the padding and the bit count fall on either side of a block
// boundary, and a buffer of many blocks, against md5sum.
TEST(MD5Test, MatchesMd5sum) {
  // Padding takes at least 9 bytes: 55 + 9 = 64 just fills one block, while 56 needs a second; 119
  // and 120 do the same one block later.
  for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 3 << 20}) {
    SCOPED_TRACE(length);
    const std::string data = Bytes(length, static_cast<uint32_t>(length));
    EXPECT_EQ(DigestHex(data), Md5sum(data));
  }
}

// Fed in pieces of every size from 1 to 130 bytes, the digest is the one-shot one.
TEST(MD5Test, IncrementalEqualsOneShot) {
  const std::string data = Bytes(1000, 7);
  const std::string expected = DigestHex(data);
  for (size_t piece = 1; piece <= 130; ++piece) {
    MD5Context context;
    MD5Init(&context);
    for (size_t at = 0; at < data.size(); at += piece) {
      MD5Update(&context, data.data() + at, std::min(piece, data.size() - at));
    }
    // 1000 = 15 * 64 + 40, so 40 bytes are waiting in the partial block, and an empty update must
    // not disturb them.
    MD5Update(&context, nullptr, 0);
    ASSERT_EQ(Hex(MD5Final(&context)), expected) << "piece " << piece;
    // 1000 bytes and 24 of padding make 16 whole blocks.
    EXPECT_EQ(context.count, 1024u) << "the padding is counted as fed bytes";
  }
}

TEST(MD5Test, ContextCarriesItsFunctionTable) {
  MD5Context context;
  MD5Init(&context);
  ASSERT_NE(context.functions, nullptr);
  const HashFunctions& f = *context.functions;
  MD5Context other;
  f.init(&other);
  f.update(&other, "abc", 3);
  EXPECT_EQ(Hex(f.final(&other)), "900150983cd24fb0d6963f7d28e17f72");
  uint8_t out[kMD5DigestSize];
  EXPECT_EQ(Hex(f.digest("abc", 3, out)), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
