/*
 * Turns a strided Halide buffer into a packed debug image file. The writer gets its header code
 * from the type mapping, and checks type, dimensions, host pointer and extents before it opens the
 * path, so a refused buffer neither creates nor truncates a file. Samples are then gathered
 * through the strides into one packed row at a time.
 */
#include "pipelines/depth_blur/tmp_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/android/log.h"

namespace depth_blur {
namespace {

void LogError(const std::string& text) {
  __android_log_write(ANDROID_LOG_ERROR, "depth_blur", text.c_str());
}

// Shifts take the lowest byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
void AppendLittleEndian(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int TmpElementCode(halide_type_t type) {
  if (type.lanes != 1) return -1;
  if (type.code == halide_type_float) {
    if (type.bits == 32) return 0;
    if (type.bits == 64) return 1;
    return -1;
  }
  const bool is_signed = type.code == halide_type_int;
  if (!is_signed && type.code != halide_type_uint) return -1;
  switch (type.bits) {
    case 8:
      return is_signed ? 3 : 2;
    case 16:
      return is_signed ? 5 : 4;
    case 32:
      return is_signed ? 7 : 6;
    case 64:
      return is_signed ? 9 : 8;
    // Other widths, such as Halide's one-bit bool, have no code.
    default:
      return -1;
  }
}

bool WriteTmpFile(const std::string& path, const halide_buffer_t& buffer) {
  const int code = TmpElementCode(buffer.type);
  if (code < 0 || buffer.dimensions > 4 || buffer.host == nullptr) {
    LogError("Cannot write " + path + " as a TMP file");
    return false;
  }
  // Absent dimensions keep extent 1 and stride 0, so their loops run once and add nothing to the
  // offset.
  int32_t extent[4] = {1, 1, 1, 1};
  int64_t stride[4] = {0, 0, 0, 0};
  for (int i = 0; i < buffer.dimensions; ++i) {
    extent[i] = buffer.dim[i].extent;
    stride[i] = buffer.dim[i].stride;
    if (extent[i] < 0) {
      LogError("Cannot write " + path + " as a TMP file");
      return false;
    }
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    LogError("Failed to open " + path + " for writing");
    return false;
  }
  std::vector<uint8_t> header;
  for (int32_t v : {extent[0], extent[1], extent[3], extent[2], code}) {
    AppendLittleEndian(&header, static_cast<uint32_t>(v));
  }
  bool ok = fwrite(header.data(), 1, header.size(), f) == header.size();
  const size_t bytes = buffer.type.bytes();
  std::vector<uint8_t> row(static_cast<size_t>(extent[0]) * bytes);
  for (int32_t c = 0; ok && c < extent[2]; ++c) {
    for (int32_t t = 0; ok && t < extent[3]; ++t) {
      for (int32_t y = 0; ok && y < extent[1]; ++y) {
        for (int32_t x = 0; x < extent[0]; ++x) {
          // Strides count elements and host points at the element at the minimum coordinates, so
          // no minimum is subtracted.
          const int64_t offset = x * stride[0] + y * stride[1] + c * stride[2] + t * stride[3];
          // Samples are stored little-endian, as the host holds them here.
          memcpy(&row[x * bytes], buffer.host + offset * static_cast<int64_t>(bytes), bytes);
        }
        ok = fwrite(row.data(), 1, row.size(), f) == row.size();
      }
    }
  }
  // Closing flushes buffered data, so a full disk may show up only here.
  if (fclose(f) != 0) ok = false;
  if (!ok) LogError("Write to TMP file failed: " + path);
  return ok;
}

}  // namespace depth_blur
