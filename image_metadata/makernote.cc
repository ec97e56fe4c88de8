/*
 * Packs a payload into the makernote container: compress to a gzip member, scramble it, then
 * append it to a plain five-byte prefix. Scrambling comes last because compression needs the
 * payload's patterns intact.
 */
#include "image_metadata/makernote.h"

#include "image/tavik/tavik_log.h"
#include "image_metadata/zlib_wrapper.h"

namespace tavik {
namespace {

// Shared by every writer and reader of makernotes; never change them.
constexpr uint64_t kScrambleSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kScrambleMultiplier = 0x2545F4914F6CDD1Dull;
constexpr size_t kMaxMakerNoteSize = 65535;

}  // namespace

std::vector<uint8_t> ScrambleMakerNote(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(bytes.size());
  uint64_t x = kScrambleSeed;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Runs at index 0 too, so the seed itself is never used as keystream. Each word then serves
    // eight bytes, lowest byte first.
    if (i % 8 == 0) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      x *= kScrambleMultiplier;
    }
    out[i] = bytes[i] ^ static_cast<uint8_t>(x >> (8 * (i % 8)));
  }
  return out;
}

std::vector<uint8_t> EncodeMakerNote(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {'V', 'Q', 'M', 'R', 2};
  ZlibWrapper zlib;
  zlib.compression_level_ = 1;
  zlib.SetGzipHeaderMode();
  // Leaves room for data that grows: a payload of 65500 gets 65605 bytes.
  std::vector<uint8_t> compressed(payload.size() + payload.size() / 1000 + 40, 0);
  size_t length = compressed.size();
  if (zlib.Compress(compressed.data(), &length, payload.data(), payload.size()) != Z_OK) {
    TAVIK_LOG_WARNING("Failed to compress MakerNote.");
    return {};
  }
  compressed.resize(length);
  const std::vector<uint8_t> scrambled = ScrambleMakerNote(compressed);
  out.insert(out.end(), scrambled.begin(), scrambled.end());
  // The limit applies to the whole note, prefix included.
  if (out.size() > kMaxMakerNoteSize) {
    TAVIK_LOG_ERROR("MakerNote too large to fit in EXIF. Discarding.");
    return {};
  }
  return out;
}

}  // namespace tavik
