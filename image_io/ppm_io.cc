#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "image_io/image_helper.h"

namespace tavik {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Reads one number of the header at data[*pos..end) like strtol with base 0,
// clamped to int32, and steps past the one separator that must follow it.
// The bytes are not zero-terminated, so the number is copied out first.
bool ParseUintToken(const uint8_t* data, size_t end, size_t* pos, int32_t* value) {
  size_t i = *pos;
  while (i < end && IsSeparator(data[i])) ++i;
  char text[32];
  size_t n = 0;
  while (i + n < end && n + 1 < sizeof(text) && data[i + n] != 0 && !IsSeparator(data[i + n])) {
    text[n] = static_cast<char>(data[i + n]);
    ++n;
  }
  text[n] = '\0';
  if (n == 0 || i + n >= end || !IsSeparator(data[i + n])) return false;
  char* stop = nullptr;
  errno = 0;
  long long parsed = strtoll(text, &stop, 0);
  if (stop != text + n) return false;
  if (parsed > INT32_MAX) parsed = INT32_MAX;
  if (parsed < INT32_MIN) parsed = INT32_MIN;
  *value = static_cast<int32_t>(parsed);
  *pos = i + n + 1;
  return true;
}

}  // namespace

bool WritePpm(const std::string& path, const InterleavedReadViewU8& image) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    LOG(ERROR) << "Error opening the file to write: " << strerror(errno);
    return false;
  }
  const char* magic;
  if (image.num_channels() == 1) {
    magic = "P5";
  } else if (image.num_channels() == 3) {
    magic = "P6";
  } else {
    LOG(ERROR) << "Unsupported number of color channels.";
    fclose(f);
    return false;
  }
  fprintf(f, "%s %d %d %d ", magic, image.width(), image.height(), 255);
  if (ferror(f)) {
    LOG(ERROR) << "Error writing header.";
    fclose(f);
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(image.width()) * image.num_channels();
  for (int32_t y = 0; y < image.height(); ++y) {
    if (fwrite(image.Row(y), 1, row_bytes, f) != row_bytes) {
      LOG(ERROR) << "Failed to write a scanline: " << strerror(errno);
      fclose(f);
      return false;
    }
  }
  if (fclose(f) != 0) {
    LOG(ERROR) << "Failed to write a scanline: " << strerror(errno);
    return false;
  }
  return true;
}

InterleavedReadViewU8 ReadPpmFromMemory(const uint8_t* data, size_t size) {
  int channels = 0;
  if (data != nullptr && size >= 2 && data[0] == 'P' && data[1] == '5') channels = 1;
  if (data != nullptr && size >= 2 && data[0] == 'P' && data[1] == '6') channels = 3;
  if (channels == 0) {
    LOG(ERROR) << "Invalid PPM format.";
    return InterleavedReadViewU8();
  }
  size_t pos = 3;
  int32_t width, height, max_value;
  if (pos > size || !IsSeparator(data[2]) || !ParseUintToken(data, size, &pos, &width) ||
      !ParseUintToken(data, size, &pos, &height) || !ParseUintToken(data, size, &pos, &max_value)) {
    return InterleavedReadViewU8();
  }
  // An image without samples is refused too: its row count alone (up to
  // 2^31 - 1) would keep every reader of the rows busy.
  if (width < 1 || height < 1) {
    LOG(ERROR) << "Invalid PPM dimensions.";
    return InterleavedReadViewU8();
  }
  if (max_value < 0 || max_value > 255) {
    LOG(ERROR) << "PPM has a max value of " << max_value
               << ", which can't be represented by an InterleavedReadViewU8.";
    return InterleavedReadViewU8();
  }
  // The view must not reach past the bytes it was given.
  const uint64_t samples = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                           static_cast<uint32_t>(channels);
  if (samples > size - pos) {
    LOG(ERROR) << "PPM data too short: " << size - pos << " bytes for " << samples << " samples.";
    return InterleavedReadViewU8();
  }
  return InterleavedReadViewU8(data + pos, width, height, channels);
}

}  // namespace tavik
