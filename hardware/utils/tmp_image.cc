/*
 * Writes a host buffer as a 20-byte header followed by its component values. WriteTmpImage does
 * the checks that depend on the description before it touches the file system, then creates the
 * directory, opens the file and writes value by value. The helpers supply the type code, the byte
 * order and the memory access.
 */
#include "hardware/utils/tmp_image.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/logging.h"

namespace hardware {
namespace {

// Passed to ReadComponentWith as its way of fetching bytes. The address is used as a pointer in
// this process, so it suits host memory only.
void HostRead(uint64_t address, int32_t count, uint8_t* bytes) {
  std::memcpy(bytes, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), count);
}

// Shifting an unsigned value fixes the byte order whatever the host's own is: 0x1234 becomes 34 12
// 00 00.
void PutInt32(uint8_t* out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t TypeCode(const BufferDescription& desc, int64_t bytes_per_component,
                 const std::string& path) {
  switch (desc.numeric_type_) {
    case BUFFER_NUMERIC_TYPE_FLOAT:
      CHECK_EQ(bytes_per_component, 4) << "Tmp doesn't support fp16 when saving " << path;
      return 0;
    case BUFFER_NUMERIC_TYPE_SINT:
    case BUFFER_NUMERIC_TYPE_SNORM:
    case BUFFER_NUMERIC_TYPE_VOID:
    case BUFFER_NUMERIC_TYPE_UINT:
    case BUFFER_NUMERIC_TYPE_UNORM: {
      // A signed type has the code of the unsigned type of equal size plus one, so 8-bit SNORM
      // gives 2 + 1 = 3.
      const bool is_signed = desc.numeric_type_ == BUFFER_NUMERIC_TYPE_SINT ||
                             desc.numeric_type_ == BUFFER_NUMERIC_TYPE_SNORM;
      const int32_t base = is_signed ? 1 : 0;
      if (bytes_per_component == 1) return 2 + base;
      if (bytes_per_component == 2) return 4 + base;
      if (bytes_per_component == 4) return 6 + base;
      CHECK(false) << "Unsupport bytes per component " << bytes_per_component;
    }
  }
  LOG(FATAL) << "Unreachable code ";
  return 0;
}

// The directory part of `path`: before its last "/", "" when that is the
// first character, "." when there is none.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

}  // namespace

void WriteTmpImage(const std::string& path, const BufferDescription& desc) {
  CHECK_EQ(desc.memory_space_, BUFFER_MEMORY_SPACE_HOST);
  // Rounds up to whole bytes: 12 bits take 2 bytes, and 24 bits take 3, which TypeCode rejects.
  const int64_t bytes_per_component = (desc.bits_per_component_ + 7) / 8;
  uint8_t header[20];
  PutInt32(header, static_cast<int32_t>(desc.width_));
  PutInt32(header + 4, static_cast<int32_t>(desc.height_));
  PutInt32(header + 8, 1);
  // The low 32 bits of each count, multiplied without signed overflow.
  PutInt32(header + 12, static_cast<int32_t>(static_cast<uint32_t>(desc.planes_) *
                                             static_cast<uint32_t>(desc.components_per_plane_)));
  // Also limits bytes_per_component to 4 or less, which the four-byte array in the write loop
  // relies on.
  PutInt32(header + 16, TypeCode(desc, bytes_per_component, path));

  // A failure shows up as the open failing just below.
  const std::string dir = DirectoryOf(path);
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
  }

  FILE* f = std::fopen(path.c_str(), "wb");
  CHECK(f) << "Failed to open " << path << " for writing";
  CHECK_EQ(std::fwrite(header, sizeof(header), 1, f), 1u);
  const int64_t channels = desc.planes_ * desc.components_per_plane_;
  for (int64_t c = 0; c < channels; ++c) {
    for (int64_t y = 0; y < desc.height_; ++y) {
      for (int64_t x = 0; x < desc.width_; ++x) {
        // Unsigned, so the shifts below just pick out the low bytes; a negative value keeps its
        // two's complement form.
        const uint64_t value = static_cast<uint64_t>(desc.ReadComponentWith(x, y, c, HostRead));
        uint8_t bytes[4];
        for (int i = 0; i < bytes_per_component; ++i)
          bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        const int pixels_written =
            static_cast<int>(std::fwrite(bytes, static_cast<size_t>(bytes_per_component), 1, f));
        CHECK_EQ(pixels_written, 1) << "Write to TMP file failed.";
      }
    }
  }
  // Buffered data may reach the disk only now, so a full disk can first show up here.
  CHECK_EQ(std::fclose(f), 0) << "Write to TMP file failed.";
}

}  // namespace hardware
