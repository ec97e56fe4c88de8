/*
 * Hashes a byte string with MD5Digest and spells each digest byte high half first, so that 0xA7
 * becomes "a7".
 */
#include "formats/xmp/md5.h"

#include "base/md5.h"

namespace pixform {
namespace xmp {

std::string Md5Hex(std::string_view bytes) {
  uint8_t digest[kMD5DigestSize];
  MD5Digest(bytes.data(), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kMD5DigestSize);
  for (uint8_t byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

}  // namespace xmp
}  // namespace pixform
