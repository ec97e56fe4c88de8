/*
 * Works out where the bits of one image component lie in a buffer, and reads or writes them there.
 * ComputeLayout derives the pixel group and the strides from the geometry fields; the size, offset
 * and component functions build on those stored values, so it must run first unless the strides
 * are set by hand. A component access goes from the coordinate check to a locator that yields a
 * short byte range, then through a reader into a local array, where the bits are unpacked or
 * patched. The host forms supply plain memory copies as that reader and writer.
 */
#include "hardware/interfaces/buffer_description.h"

#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include "base/bits.h"
#include "base/logging.h"
#include "base/math_helpers.h"

namespace hardware {
namespace {

// C++ division truncates toward zero, so an inexact negative quotient is lowered by one: -1 / 4
// gives 0 and becomes -1, which puts coordinate -1 in the group before the first. The divisor must
// not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// The remainder with the divisor's sign.
int64_t FloorRem(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// A truncated quotient of unlike signs is already the ceiling, so it is raised for like signs
// alone: 5 and 4 give 2, while -5 and 4 stay at -1.
int64_t CeilDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) == (b < 0))) ++q;
  return q;
}

// Used where a remainder would mean lost bits, such as a pixel that does not start on a byte; it
// is fatal instead of rounding.
int64_t ExactDiv(int64_t a, int64_t b) {
  CHECK_EQ(0, a % b);
  return a / b;
}

// Geometry comes in from outside (wire descriptions); a product that int64
// cannot hold must stop here rather than wrap into a small, wrong size.
int64_t Mul(int64_t a, int64_t b) {
  int64_t result;
  CHECK(!__builtin_mul_overflow(a, b, &result)) << "buffer geometry overflows: " << a << " x " << b;
  return result;
}

int64_t Add(int64_t a, int64_t b) {
  int64_t result;
  CHECK(!__builtin_add_overflow(a, b, &result)) << "buffer geometry overflows: " << a << " + " << b;
  return result;
}

// The field is copied to a local of the same name because the check prints its expression, and the
// tests match that text.
void CheckNotManuallyConfigured(const BufferDescription& d) {
  const bool manually_configured = d.manually_configured;
  CHECK(manually_configured == false)
      << "This DmaBufferLayout is configured manually and cannot be changed!";
}

// The pixel group is the unit in which x advances: ComputeBitOffset multiplies the group stride by
// x divided by the group size, so the two fields have to change together. An encoding outside the
// enum leaves the switch and is fatal.
void ComputePixelGroup(BufferDescription* d) {
  CheckNotManuallyConfigured(*d);
  switch (d->encoding_) {
    case BUFFER_ENCODING_FLAT:
      d->pixelgroup_size_in_pixels_ = 1;
      d->pixelgroup_stride_in_bits_ = Mul(d->bits_per_component_, d->components_per_plane_);
      return;
    // RAW10 packs four values into 40 bits whatever the component count, so 1 component gives 4
    // pixels per group, 2 give 2 and 4 give 1. Zero components would divide by zero; they yield a
    // group size of 0 instead, which CheckPixelGroup refuses.
    case BUFFER_ENCODING_RAW10:
      d->pixelgroup_size_in_pixels_ =
          d->components_per_plane_ == 0 ? 0 : static_cast<int32_t>(4 / d->components_per_plane_);
      d->pixelgroup_stride_in_bits_ = 40;
      return;
    case BUFFER_ENCODING_RAW12:
      d->pixelgroup_size_in_pixels_ = 2;
      d->pixelgroup_stride_in_bits_ = 24;
      return;
    case BUFFER_ENCODING_RGBA1010102:
    case BUFFER_ENCODING_ARGB2101010:
      d->pixelgroup_size_in_pixels_ = 1;
      d->pixelgroup_stride_in_bits_ = 32;
      return;
  }
  LOG(FATAL) << "Unimplemented code ";
}

// The tile arithmetic assumes one component of whole bytes per pixel. The locals carry the member
// names so that a failed check names the field.
void CheckTileable(const BufferDescription& d) {
  const int64_t components_per_plane_ = d.components_per_plane_;
  const BufferEncoding encoding_ = d.encoding_;
  const int64_t bits_per_component_ = d.bits_per_component_;
  CHECK_EQ(components_per_plane_, 1);
  CHECK_EQ(encoding_, BUFFER_ENCODING_FLAT);
  CHECK_EQ(bits_per_component_ % 8, 0);
}

// A group of zero pixels (RAW10 with more than four components) would divide
// by zero below; no such buffer can be addressed.
void CheckPixelGroup(const BufferDescription& d) {
  const int32_t pixelgroup_size_in_pixels_ = d.pixelgroup_size_in_pixels_;
  CHECK_GT(pixelgroup_size_in_pixels_, 0);
}

// A 4x4 tile has 16 pixels, so 8-bit components take 16 bytes and 16-bit ones 32. The product is a
// multiple of 8 for whatever width, so the exact division leaves no remainder.
int64_t TileBytes(const BufferDescription& d) {
  return ExactDiv(Mul(d.bits_per_component_, 16), 8);
}

// The first byte and the byte count of the bits [bit_offset, bit_offset +
// bit_count); they must lie inside the buffer.
void ComputeByteRange(const BufferDescription& d, int64_t bit_offset, int64_t bit_count,
                      int64_t* byte_offset_start, int64_t* byte_count) {
  *byte_offset_start = FloorDiv(bit_offset, 8);
  // The last bit is inclusive, hence the minus one. A 10-bit field at bit 10 covers bits 10 to 19,
  // so it starts in byte 1, ends in byte 2 and takes 2 bytes. Without the minus one, a field
  // ending on a byte boundary would claim one byte too many.
  const int64_t last = FloorDiv(bit_offset + bit_count - 1, 8);
  *byte_count = last - *byte_offset_start + 1;
  // Through this lambda the check below prints plain ComputeSize(), the text the tests match.
  auto ComputeSize = [&d] { return d.ComputeSize(); };
  // Hand-set strides may point before the buffer.
  CHECK_GE(*byte_offset_start, 0);
  CHECK_LE(*byte_offset_start + *byte_count, ComputeSize());
}

// Bit offset and bit count of component `c` of pixel (x, y).
void ComputeComponentLocation(const BufferDescription& d, int64_t x, int64_t y, int64_t c,
                              int64_t* bit_offset, int64_t* bit_count) {
  // Components are numbered across planes: with 3 per plane, component 4 is the second component
  // of plane 1. The divisor is not zero here, because the accessors check the coordinates first
  // and no component is in bounds when a plane has none.
  const int64_t plane = FloorDiv(c, d.components_per_plane_);
  const int64_t k = FloorRem(c, d.components_per_plane_);
  const int64_t base = d.ComputeBitOffset(x, y, plane);
  switch (d.encoding_) {
    case BUFFER_ENCODING_FLAT:
      *bit_offset = Add(base, Mul(d.bits_per_component_, k));
      *bit_count = d.bits_per_component_;
      return;
    // Inside the 32-bit pixel, components 0 to 2 start at bits 0, 10 and 20, and component 3 takes
    // the two bits from bit 30.
    case BUFFER_ENCODING_RGBA1010102:
      *bit_offset = base + 10 * c;
      *bit_count = c == 3 ? 2 : 10;
      return;
    // Component 3 takes bits 0 and 1, which moves the others up by two, to bits 2, 12 and 22.
    case BUFFER_ENCODING_ARGB2101010:
      *bit_offset = base + (c == 3 ? 0 : 10 * c + 2);
      *bit_count = c == 3 ? 2 : 10;
      return;
    // The RAW encodings have locators of their own, so an access gets here with an encoding value
    // outside the enum.
    default:
      break;
  }
  LOG(FATAL) << "Unimplemented code ";
}

// Works on the extracted value, so the bytes swapped are those of the component and not of the
// memory around it. With 16 bits, mode 1 turns 0x1234 into 0x3412; with 32 bits, mode 2 turns
// 0x11223344 into 0x22114433. Writes do not come through here, so a value written and read back
// under a swizzle returns swapped.
int64_t ApplySwizzle(const BufferDescription& d, int64_t value) {
  const int width = static_cast<int>(d.bits_per_component_ & 255);
  switch (d.swizzle_) {
    case 0:
      return value;
    case 1:
      return static_cast<int64_t>(base::SwapBytes(static_cast<uint64_t>(value), width));
    case 2:
      return static_cast<int64_t>(base::SwapBytesInHalfWords(static_cast<uint64_t>(value), width));
  }
  LOG(FATAL) << "Unimplemented code ";
  return 0;
}

// Writes use this check as well. The geometry text is built after a first failed test, which keeps
// string work off the path of a valid access; the second test then fails the same way and carries
// the text.
void CheckInBoundsForRead(const BufferDescription& d, int64_t x, int64_t y, int64_t component) {
  auto AreCoordinatesInBounds = [&d](int64_t x, int64_t y, int64_t component) {
    return d.AreCoordinatesInBounds(x, y, component);
  };
  if (!AreCoordinatesInBounds(x, y, component)) {
    std::ostringstream geometry;
    PrintBufferGeometry(geometry, d);
    CHECK(AreCoordinatesInBounds(x, y, component))
        << "Co-ordinates: (" << x << "," << y << "," << component << ") " << geometry.str();
  }
}

// The address is used as a host pointer, so callers must check the memory space first, as
// ReadComponent and WriteComponent do. memcpy takes any alignment, which matters because a packed
// group can start at an odd byte.
void HostRead(uint64_t address, int32_t count, uint8_t* bytes) {
  std::memcpy(bytes, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), count);
}

void HostWrite(uint64_t address, int32_t count, const uint8_t* bytes) {
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), bytes, count);
}

}  // namespace

// The strides reflect the fields at the time of the call, so a later change to the dimensions,
// component width, encoding or layout needs another call.
void BufferDescription::ComputeLayout() {
  CheckNotManuallyConfigured(*this);
  CHECK_GE(bits_per_component_, 8);
  switch (layout_) {
    case BUFFER_LAYOUT_LINEAR:
      ComputePixelGroup(this);
      CheckPixelGroup(*this);
      // Has to follow CheckPixelGroup, since a group size of zero would divide by zero. A RAW10
      // row of 6 one-component pixels is refused: 6 % 4 leaves 2.
      CHECK_EQ(width_ % pixelgroup_size_in_pixels_, 0);
      // Rows start on a byte, so the bits of a row are rounded up: 3 pixels of 10 bits make 30
      // bits and a stride of 4 bytes.
      row_stride_in_bytes_ =
          CeilDiv(Mul(pixelgroup_stride_in_bits_, width_ / pixelgroup_size_in_pixels_), 8);
      plane_stride_in_bytes_ = Mul(height_, row_stride_in_bytes_);
      return;
    case BUFFER_LAYOUT_TILED: {
      CheckTileable(*this);
      const int64_t tile_bytes = TileBytes(*this);
      // The tiled offsets do not use the group stride, but AllocateHostMemory takes a zero there
      // as a layout not yet computed.
      ComputePixelGroup(this);
      // Partly covered tiles take their full space. For 5 by 5 pixels of 8 bits, 2 tiles of 16
      // bytes give a row stride of 32, and 2 tile rows give a plane stride of 64.
      row_stride_in_bytes_ = Mul(CeilDiv(width_, 4), tile_bytes);
      plane_stride_in_bytes_ = Mul(CeilDiv(height_, 4), row_stride_in_bytes_);
      return;
    }
    case BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED: {
      CheckTileable(*this);
      const int64_t tile_bytes = TileBytes(*this);
      ComputePixelGroup(this);
      // Planes alternate tile by tile, so the next plane is one tile away and the row stride spans
      // the tiles of all planes: 5 pixels of 8 bits in 3 planes give 3 x 16 x 2 = 96 bytes.
      plane_stride_in_bytes_ = tile_bytes;
      row_stride_in_bytes_ =
          Mul(Mul(static_cast<int32_t>(planes_), tile_bytes), CeilDiv(width_, 4));
      return;
    }
  }
}

int64_t BufferDescription::ComputeSize() const {
  // Hand-set strides are accepted for a linear or tiled buffer of at most one plane. Beyond that
  // this is fatal, and so are component accesses, because their range check calls this function.
  if (planes_ > 1 || layout_ == BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED) {
    CheckNotManuallyConfigured(*this);
  }
  switch (layout_) {
    case BUFFER_LAYOUT_LINEAR:
    case BUFFER_LAYOUT_TILED:
      return Mul(planes_, plane_stride_in_bytes_);
    case BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED:
      // The planes are already inside the row stride and must not be multiplied in again: 96 bytes
      // x 2 tile rows = 192.
      return Mul(row_stride_in_bytes_, CeilDiv(height_, 4));
  }
  // Reached with a layout value outside the enum, for which the condition is false, so the check
  // is fatal.
  CHECK((layout_ == BUFFER_LAYOUT_TILED) || (layout_ == BUFFER_LAYOUT_LINEAR));
  return 0;
}

// The coordinates are not compared with the dimensions here; the component accessors do that
// before they call.
int64_t BufferDescription::ComputeBitOffset(int64_t x, int64_t y, int64_t plane) const {
  CheckPixelGroup(*this);
  // The division by the group size drops a remainder, so without this check pixel 3 of a RAW12 row
  // would get the offset of pixel 2.
  CHECK(base::remainder_round_minus_inf(x, pixelgroup_size_in_pixels_) == 0);
  switch (layout_) {
    case BUFFER_LAYOUT_LINEAR:
      return Add(Mul(pixelgroup_stride_in_bits_, x / pixelgroup_size_in_pixels_),
                 Mul(8, Add(Mul(y, row_stride_in_bytes_), Mul(plane, plane_stride_in_bytes_))));
    case BUFFER_LAYOUT_TILED: {
      CHECK_EQ(1, components_per_plane_);
      // Pixels inside a tile run row by row, with the low two bits of x as column and those of y
      // as row: (5, 2) is pixel 1 + 2 x 4 = 9 of its tile. The higher bits select the tile.
      const int64_t i = (x & 3) | ((y & 3) << 2);
      const int64_t bytes =
          Add(Add(Mul(x >> 2, TileBytes(*this)), Mul(plane, plane_stride_in_bytes_)),
              Mul(y >> 2, row_stride_in_bytes_));
      return Add(Mul(i, bits_per_component_), Mul(8, bytes));
    }
    case BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED: {
      CHECK_EQ(1, components_per_plane_);
      const int64_t i = (x & 3) | ((y & 3) << 2);
      // Counts tiles from the start of the tile row, the planes of one position before the next
      // position. With 2 planes, x = 5 in plane 1 is tile 1 + 2 x 1 = 3.
      const int64_t tiles = Add(plane, Mul(static_cast<int32_t>(planes_), x >> 2));
      const int64_t bytes = Add(Mul(y >> 2, row_stride_in_bytes_), Mul(TileBytes(*this), tiles));
      return Add(Mul(i, bits_per_component_), Mul(8, bytes));
    }
  }
  CHECK(false);
  return 0;
}

// A 10-bit FLAT pixel at x = 1 starts at bit 10 and is fatal here, while a bit offset of 368
// becomes 46 bytes.
uint64_t BufferDescription::ComputeOffset(int64_t x, int64_t y, int64_t plane) const {
  return base_address_ + ExactDiv(ComputeBitOffset(x, y, plane), 8);
}

bool BufferDescription::AreCoordinatesInBounds(int64_t x, int64_t y, int64_t component) const {
  int64_t components;
  // This function answers yes or no, so an overflowing product is replaced by the largest int64
  // where Mul would be fatal.
  if (__builtin_mul_overflow(planes_, components_per_plane_, &components)) {
    components = std::numeric_limits<int64_t>::max();
  }
  return x >= 0 && x < width_ && y >= 0 && y < height_ && component >= 0 && component < components;
}

namespace {

// Where the bytes of one component lie: `count` bytes at `address`; the
// component's bits start at `bit` of them. For the RAW encodings `bit` is the
// position of the value's pixel inside its packed group.
struct ComponentBytes {
  uint64_t address;
  int32_t count;
  int64_t bit;
  int64_t bit_count;
};

ComponentBytes LocateRaw12(const BufferDescription& d, int64_t x, int64_t y, int64_t component) {
  auto ComputeSize = [&d] { return d.ComputeSize(); };
  CHECK_EQ(component, 0);
  // With a row stride of 6, pixel 3 of row 1 lies in the group at byte 3 + 6 = 9, as its second
  // value.
  const int64_t byte_offset_of_2pixel_group =
      Add(FloorDiv(x, 2) * 3, Mul(y, d.row_stride_in_bytes_));
  const int64_t group_size = 3;
  CHECK_GE(byte_offset_of_2pixel_group, 0);
  CHECK_LE(byte_offset_of_2pixel_group + group_size, ComputeSize());
  return {d.base_address_ + byte_offset_of_2pixel_group, group_size, FloorRem(x, 2), 12};
}

ComponentBytes LocateRaw10(const BufferDescription& d, int64_t x, int64_t y, int64_t component) {
  auto ComputeSize = [&d] { return d.ComputeSize(); };
  // The components of successive pixels form one run of values: with 2 per plane, component 1 of
  // pixel 3 is value 7, the last of the second group, which starts at byte 5 of the row.
  const int64_t u = Add(Mul(static_cast<int32_t>(d.components_per_plane_), x), component);
  const int64_t byte_offset_of_4pixel_group =
      Add(FloorDiv(u, 4) * 5, Mul(y, d.row_stride_in_bytes_));
  const int64_t group_size = 5;
  CHECK_GE(byte_offset_of_4pixel_group, 0);
  CHECK_LE(byte_offset_of_4pixel_group + group_size, ComputeSize());
  return {d.base_address_ + byte_offset_of_4pixel_group, group_size, FloorRem(u, 4), 10};
}

// FLAT and the 32-bit encodings.
ComponentBytes LocateField(const BufferDescription& d, int64_t x, int64_t y, int64_t component) {
  int64_t bit_offset, bit_count, byte_offset_start, byte_count;
  ComputeComponentLocation(d, x, y, component, &bit_offset, &bit_count);
  ComputeByteRange(d, bit_offset, bit_count, &byte_offset_start, &byte_count);
  // The accessors read into arrays of this size, so a longer range has to stop before the reader
  // is called.
  CHECK_LE(byte_count, kMaxPixelSizeInBytes);
  // Lies between 0 and 7, since the range starts at the byte that holds the first bit: bit 10
  // gives byte 1 and offset 2.
  const int64_t bit_offset_within_group = bit_offset - 8 * byte_offset_start;
  CHECK_GE(bit_offset_within_group, 0);
  return {d.base_address_ + byte_offset_start, static_cast<int32_t>(byte_count),
          bit_offset_within_group, bit_count};
}

}  // namespace

int64_t BufferDescription::ReadComponentWith(int64_t x, int64_t y, int64_t component,
                                             const ComponentByteReader& reader) const {
  CheckInBoundsForRead(*this, x, y, component);
  uint8_t bytes[kMaxPixelSizeInBytes] = {};
  int64_t value = 0;
  if (encoding_ == BUFFER_ENCODING_RAW12) {
    const ComponentBytes at = LocateRaw12(*this, x, y, component);
    reader(at.address, at.count, bytes);
    // The high 8 bits have a byte of their own and the low 4 share the third byte, value 0 in its
    // low nibble and value 1 in its high one. Bytes 12 34 56 (hex) hold 0x126 and 0x345.
    value = (int64_t{base::ReadBits(bytes, 8 * at.bit, 8)} << 4) |
            base::ReadBits(bytes, 4 * at.bit + 16, 4);
  } else if (encoding_ == BUFFER_ENCODING_RAW10) {
    CHECK_LE(component, 3);
    const ComponentBytes at = LocateRaw10(*this, x, y, component);
    reader(at.address, at.count, bytes);
    // The fifth byte holds the low bit pairs, from bit 32 of the group up: value 3 has its pair at
    // bits 38 and 39.
    value = (int64_t{base::ReadBits(bytes, 8 * at.bit, 8)} << 2) |
            base::ReadBits(bytes, 2 * at.bit + 32, 2);
  } else {
    const ComponentBytes at = LocateField(*this, x, y, component);
    reader(at.address, at.count, bytes);
    value = base::ReadBits(bytes, at.bit, static_cast<int>(at.bit_count));
  }
  return ApplySwizzle(*this, value);
}

void BufferDescription::WriteComponentWith(int64_t x, int64_t y, int64_t component, int64_t value,
                                           const ComponentByteReader& reader,
                                           const ComponentByteWriter& writer) const {
  // The group offsets come from the coordinates alone; out-of-bounds
  // coordinates could land on bytes before the buffer that the size check
  // does not catch.
  CheckInBoundsForRead(*this, x, y, component);
  // The bytes are read, patched here and written back whole, so neighbours sharing a byte keep
  // their bits. A change made to those bytes between the reader and the writer call is
  // overwritten.
  uint8_t bytes[kMaxPixelSizeInBytes] = {};
  ComponentBytes at;
  if (encoding_ == BUFFER_ENCODING_RAW12) {
    at = LocateRaw12(*this, x, y, component);
    reader(at.address, at.count, bytes);
    base::WriteBits(bytes, 8 * at.bit, 8, (value >> 4) & 255);
    base::WriteBits(bytes, 4 * at.bit + 16, 4, value & 15);
  } else if (encoding_ == BUFFER_ENCODING_RAW10) {
    // The same test guards the string work, so the check inside is sure to fail and carries the
    // geometry.
    if (component > 3) {
      std::ostringstream geometry;
      PrintBufferGeometry(geometry, *this);
      CHECK_LE(component, 3) << geometry.str();
    }
    at = LocateRaw10(*this, x, y, component);
    reader(at.address, at.count, bytes);
    base::WriteBits(bytes, 8 * at.bit, 8, (value >> 2) & 255);
    base::WriteBits(bytes, 2 * at.bit + 32, 2, value & 3);
  } else {
    at = LocateField(*this, x, y, component);
    reader(at.address, at.count, bytes);
    const int64_t bit_count = at.bit_count;
    // A field is at most 32 bits wide; checking that first keeps the bounds
    // below within a 64-bit shift.
    CHECK_LE(bit_count, 32);
    // The numeric type is not consulted, so the range joins the signed and the unsigned one: 8
    // bits accept -128 to 255.
    if (value >= 0) {
      CHECK_LT(value, 1ll << bit_count);
    } else {
      // The expression is the check's text, spacing included.
      // clang-format off
      CHECK_GE(value, -(1ll << (bit_count-1)));
      // clang-format on
    }
    // The mask keeps the low bits of the two's complement form, so -1 in 8 bits is stored as 255.
    const uint64_t field = static_cast<uint64_t>(value) & ((1ull << bit_count) - 1);
    base::WriteBits(bytes, at.bit, static_cast<int>(bit_count), field);
  }
  writer(at.address, at.count, bytes);
}

int64_t BufferDescription::ReadComponent(int64_t x, int64_t y, int64_t component) const {
  CHECK_EQ(memory_space_, BUFFER_MEMORY_SPACE_HOST);
  return ReadComponentWith(x, y, component, HostRead);
}

void BufferDescription::WriteComponent(int64_t x, int64_t y, int64_t component,
                                       int64_t value) const {
  CHECK_EQ(memory_space_, BUFFER_MEMORY_SPACE_HOST);
  // Comes before the same check in WriteComponentWith, so an out-of-bounds host write stops
  // without the geometry text.
  CHECK(AreCoordinatesInBounds(x, y, component));
  WriteComponentWith(x, y, component, value, HostRead, HostWrite);
}

void BufferDescription::AllocateHostMemory() {
  CHECK_EQ(BUFFER_MEMORY_SPACE_NONE, memory_space_);
  // Overwriting an existing address would lose the memory it refers to.
  CHECK(!GetBaseAddressAsPointer());
  CHECK_NE(pixelgroup_stride_in_bits_, 0);
  const int64_t size = ComputeSize();
  CHECK_GT(size, 0);
  // On a 32-bit host a size past the address space cannot be allocated.
  CHECK_LE(static_cast<uint64_t>(size), std::numeric_limits<size_t>::max());
  // With nothrow a failed allocation returns null and reaches the check below instead of throwing.
  uint8_t* memory = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  CHECK(memory != nullptr) << "cannot allocate " << size << " bytes";
  memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  base_address_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory));
  VLOG(3) << "AllocateHostMemory " << size << " @ " << GetBaseAddressAsPointer();
}

void BufferDescription::FreeHostMemory() {
  VLOG(3) << "FreeHostMemory @ " << GetBaseAddressAsPointer();
  CHECK_EQ(BUFFER_MEMORY_SPACE_HOST, memory_space_);
  CHECK(GetBaseAddressAsPointer() != nullptr);
  // The address must come from AllocateHostMemory, as delete[] has to match its new[]. Copies of
  // the description still hold the old address and the HOST space afterwards and must not be used
  // for access or freed.
  delete[] static_cast<uint8_t*>(GetBaseAddressAsPointer());
  base_address_ = 0;
  memory_space_ = BUFFER_MEMORY_SPACE_NONE;
}

BufferDescription MakeBufferDescription(int64_t width, int64_t bits_per_component) {
  BufferDescription d;
  d.width_ = width;
  d.bits_per_component_ = bits_per_component;
  d.ComputeLayout();
  return d;
}

BufferDescription MakeBufferDescription(int64_t width, int64_t height, int64_t planes,
                                        int64_t bits_per_component) {
  BufferDescription d;
  d.width_ = width;
  d.height_ = height;
  d.planes_ = planes;
  d.base_address_ = 0;
  d.bits_per_component_ = bits_per_component;
  d.ComputeLayout();
  return d;
}

BufferDescription MakeBufferDescription(BufferLayout layout, int64_t width, int64_t height,
                                        int64_t planes, int64_t bits_per_component,
                                        int64_t components_per_plane) {
  // Repeats a check of ComputeLayout, so that the message names the parameter instead of the
  // field.
  CHECK_GE(bits_per_component, 8);
  BufferDescription d;
  d.layout_ = layout;
  d.width_ = width;
  d.height_ = height;
  d.planes_ = planes;
  d.base_address_ = 0;
  d.bits_per_component_ = bits_per_component;
  d.components_per_plane_ = components_per_plane;
  d.ComputeLayout();
  return d;
}

void PrintBufferGeometry(std::ostream& os, const BufferDescription& d) {
  os << "dim:" << d.width_ << "/" << d.height_ << "/" << d.planes_ << "/" << d.components_per_plane_
     << " bits:" << d.bits_per_component_ << "/" << d.pixelgroup_stride_in_bits_ << "/"
     << d.row_stride_in_bytes_ << "/" << d.plane_stride_in_bytes_;
  switch (d.layout_) {
    case BUFFER_LAYOUT_LINEAR:
      os << " LINEAR";
      break;
    case BUFFER_LAYOUT_TILED:
      os << " TILED";
      break;
    default:
      LOG(FATAL) << "Unreachable code ";
  }
  // The enum value is the index, so a new numeric type needs an entry at its place here and a new
  // upper bound below.
  static const char* const kTypes[] = {"VOID", " UINT", " SINT", " UNORM", " SNORM", " FLOAT"};
  if (d.numeric_type_ < 0 || d.numeric_type_ > BUFFER_NUMERIC_TYPE_FLOAT) {
    LOG(FATAL) << "Unreachable code ";
  }
  os << kTypes[d.numeric_type_];
  static const char* const kEncodings[] = {" FLAT", " RAW10", " RAW12", " RGBA1010102",
                                           " ARGB2101010"};
  if (d.encoding_ < 0 || d.encoding_ > BUFFER_ENCODING_ARGB2101010) {
    LOG(FATAL) << "Unreachable code ";
  }
  os << kEncodings[d.encoding_] << " @ " << d.GetBaseAddressAsPointer();
}

void PrintBufferDescription(std::ostream& os, const BufferDescription& d) {
  PrintBufferGeometry(os, d);
  // The base address, already printed as a pointer by the geometry, follows in a form that depends
  // on the space: 0x1000 appears as the decimal 4096 for NONE and IPU, and as a pointer again for
  // HOST.
  switch (d.memory_space_) {
    case BUFFER_MEMORY_SPACE_NONE:
      os << " none (+" << d.base_address_ << ")";
      return;
    case BUFFER_MEMORY_SPACE_IPU:
      os << " IPU (" << d.base_address_ << ")";
      return;
    case BUFFER_MEMORY_SPACE_HOST:
      os << " HOST (" << d.GetBaseAddressAsPointer() << " ) ";
      return;
  }
  LOG(FATAL) << "Unreachable code ";
}

std::ostream& operator<<(std::ostream& os, const BufferDescription& desc) {
  PrintBufferGeometry(os, desc);
  return os;
}

}  // namespace hardware
