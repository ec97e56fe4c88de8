// How an image lies in memory for the IPU's DMA engine and for host code:
// dimensions, component width and numeric type, packed encoding, linear or
// 4x4-tiled layout, the strides derived from those, and where the bytes are.
// Every violated precondition is a fatal check; no operation reports an error.
#ifndef HARDWARE_INTERFACES_BUFFER_DESCRIPTION_H_
#define HARDWARE_INTERFACES_BUFFER_DESCRIPTION_H_

#include <cstdint>
#include <functional>
#include <ostream>

namespace hardware {

enum BufferLayout : int32_t {
  BUFFER_LAYOUT_LINEAR = 0,
  // 4x4-pixel tiles, one plane after the other.
  BUFFER_LAYOUT_TILED = 1,
  // 4x4-pixel tiles, the tiles of all planes of one tile position side by side.
  BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED = 2,
};

enum BufferEncoding : int32_t {
  BUFFER_ENCODING_FLAT = 0,
  BUFFER_ENCODING_RAW10 = 1,  // Four 10-bit values in five bytes.
  BUFFER_ENCODING_RAW12 = 2,  // Two 12-bit values in three bytes.
  BUFFER_ENCODING_RGBA1010102 = 3,
  BUFFER_ENCODING_ARGB2101010 = 4,
};

enum BufferNumericType : int32_t {
  BUFFER_NUMERIC_TYPE_VOID = 0,
  BUFFER_NUMERIC_TYPE_UINT = 1,
  BUFFER_NUMERIC_TYPE_SINT = 2,
  BUFFER_NUMERIC_TYPE_UNORM = 3,
  BUFFER_NUMERIC_TYPE_SNORM = 4,
  BUFFER_NUMERIC_TYPE_FLOAT = 5,
};

enum BufferMemorySpace : int32_t {
  BUFFER_MEMORY_SPACE_NONE = 0,
  BUFFER_MEMORY_SPACE_IPU = 1,
  BUFFER_MEMORY_SPACE_HOST = 2,
};

// Copies `count` bytes from `address` into `bytes`.
using ComponentByteReader = std::function<void(uint64_t address, int32_t count, uint8_t* bytes)>;
// Copies `count` bytes from `bytes` to `address`.
using ComponentByteWriter =
    std::function<void(uint64_t address, int32_t count, const uint8_t* bytes)>;

// No single component access may span more bytes.
constexpr int32_t kMaxPixelSizeInBytes = 16;

// A plain copyable record. Copies share the base address; only the copy on
// which FreeHostMemory is called releases memory that AllocateHostMemory made.
struct BufferDescription {
  // Derives the pixel group and the strides from the dimensions, encoding and
  // layout. Fatal when `manually_configured`, for components under 8 bits,
  // for a linear width that is not a whole number of pixel groups, and for a
  // tiled layout with more than one component per plane, a packed encoding or
  // a component width that is not whole bytes.
  void ComputeLayout();

  // Bytes of the whole buffer.
  int64_t ComputeSize() const;

  // Address of the byte at which pixel (x, y) of `plane` starts; the pixel
  // must start on a byte.
  uint64_t ComputeOffset(int64_t x, int64_t y, int64_t plane) const;
  // Bit offset of pixel (x, y) of `plane` from base_address_; x must be the
  // first pixel of its group.
  int64_t ComputeBitOffset(int64_t x, int64_t y, int64_t plane) const;

  // 0 <= x < width_, 0 <= y < height_, 0 <= component < planes_ x
  // components_per_plane_.
  bool AreCoordinatesInBounds(int64_t x, int64_t y, int64_t component) const;

  // The raw bits of one component (the swizzle applied, no sign extension).
  // Fatal for coordinates out of bounds and for bytes beyond ComputeSize().
  int64_t ReadComponentWith(int64_t x, int64_t y, int64_t component,
                            const ComponentByteReader& reader) const;
  // Read-modify-write of the bytes that hold one component; no swizzle. For
  // FLAT and the 32-bit encodings the value must fit the component (negative
  // values as two's complement); the RAW encodings take its low 10 or 12 bits.
  void WriteComponentWith(int64_t x, int64_t y, int64_t component, int64_t value,
                          const ComponentByteReader& reader,
                          const ComponentByteWriter& writer) const;
  // The same on host memory; need memory_space_ == BUFFER_MEMORY_SPACE_HOST.
  int64_t ReadComponent(int64_t x, int64_t y, int64_t component) const;
  void WriteComponent(int64_t x, int64_t y, int64_t component, int64_t value) const;

  // Gives the description an owned, uninitialised host array of ComputeSize()
  // bytes. Needs memory space NONE, no base address and a computed layout.
  void AllocateHostMemory();
  // Releases the array of AllocateHostMemory and returns to memory space NONE.
  void FreeHostMemory();
  void* GetBaseAddressAsPointer() const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(base_address_));
  }

  int64_t width_ = 1;
  int64_t height_ = 1;
  int64_t planes_ = 1;
  int64_t components_per_plane_ = 1;
  BufferLayout layout_ = BUFFER_LAYOUT_LINEAR;
  // Carried for the DMA set-up.
  bool is_raw_packing_ = false;
  int32_t rgba_packing_ = 0;
  BufferEncoding encoding_ = BUFFER_ENCODING_FLAT;
  // Host pointer (host memory) or device address of the first byte.
  uint64_t base_address_ = 0;
  int64_t bits_per_component_ = 16;
  BufferNumericType numeric_type_ = BUFFER_NUMERIC_TYPE_UNORM;
  // Derived by ComputeLayout unless manually_configured.
  int32_t pixelgroup_size_in_pixels_ = 1;
  int64_t pixelgroup_stride_in_bits_ = 0;
  int64_t row_stride_in_bytes_ = 0;    // Per row, or per row of 4x4 tiles.
  int64_t plane_stride_in_bytes_ = 0;  // Per plane, or per tile when interleaved.
  // 0 none; 1 reverse the bytes of a read component; 2 swap the bytes of each
  // 16-bit unit of a read component.
  int32_t swizzle_ = 0;
  bool manually_configured = false;
  BufferMemorySpace memory_space_ = BUFFER_MEMORY_SPACE_NONE;
  // Sharing settings of the wire form; not used by these operations.
  bool shareable = false;
  int32_t share_fd = -1;
  int64_t share_offset = 0;
};

BufferDescription MakeBufferDescription(int64_t width, int64_t bits_per_component);
BufferDescription MakeBufferDescription(int64_t width, int64_t height, int64_t planes,
                                        int64_t bits_per_component);
// Needs bits_per_component >= 8.
BufferDescription MakeBufferDescription(BufferLayout layout, int64_t width, int64_t height,
                                        int64_t planes, int64_t bits_per_component,
                                        int64_t components_per_plane);

// "dim:w/h/p/c bits:b/group/row/plane LINEAR UNORM FLAT @ 0x..."; fatal for a
// layout other than LINEAR or TILED and for unknown numeric types or encodings.
void PrintBufferGeometry(std::ostream& os, const BufferDescription& desc);
// The geometry followed by the memory space.
void PrintBufferDescription(std::ostream& os, const BufferDescription& desc);
// The geometry form.
std::ostream& operator<<(std::ostream& os, const BufferDescription& desc);

}  // namespace hardware

#endif  // HARDWARE_INTERFACES_BUFFER_DESCRIPTION_H_
