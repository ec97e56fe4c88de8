/*
 * Checks the derived strides, offsets, component access, host memory life cycle and printed text
 * of buffer descriptions against fixed values. Describe builds a description with its layout
 * computed, and HostBuffer adds host memory whose raw bytes a test can set and compare. The death
 * tests match the text of the failed check, so the spelling of check expressions and of the local
 * names in them is part of what is tested. Tests that need an invalid description change a copy,
 * since HostBuffer still has to free its own.
 */
#include "hardware/interfaces/buffer_description.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "gtest/gtest.h"

namespace hardware {
namespace {

// The fields up to components are inputs and the rest are expected results. The table fills them
// by position, so a change of their order silently shifts the numbers.
struct LayoutCase {
  BufferLayout layout;
  BufferEncoding encoding;
  int64_t width, height, planes, bits, components;
  int32_t group_size;
  int64_t group_stride_bits, row_stride, plane_stride, size;
};

// Fields are set before ComputeLayout, which reads them. A test that changes a geometry field
// afterwards keeps the old strides.
BufferDescription Describe(BufferLayout layout, BufferEncoding encoding, int64_t width,
                           int64_t height, int64_t planes, int64_t bits, int64_t components) {
  BufferDescription d;
  d.layout_ = layout;
  d.encoding_ = encoding;
  d.width_ = width;
  d.height_ = height;
  d.planes_ = planes;
  d.bits_per_component_ = bits;
  d.components_per_plane_ = components;
  d.ComputeLayout();
  return d;
}

TEST(BufferDescriptionTest, LayoutTable) {
  const BufferLayout L = BUFFER_LAYOUT_LINEAR, T = BUFFER_LAYOUT_TILED,
                     I = BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED;
  // Second row: 3 components of 16 bits make 48 bits per pixel, 5 pixels take 30 bytes, 3 rows 90
  // and 2 planes 180. Last row: 5 pixels need 2 tiles across and 2 down, so a tile row holds 2 x 3
  // planes x 16 = 96 bytes and the buffer 192, while the plane stride is a single tile of 16.
  const LayoutCase cases[] = {
      {L, BUFFER_ENCODING_FLAT, 5, 3, 1, 8, 1, 1, 8, 5, 15, 15},
      {L, BUFFER_ENCODING_FLAT, 5, 3, 2, 16, 3, 1, 48, 30, 90, 180},
      // 30 bits per row round up to 4 bytes.
      {L, BUFFER_ENCODING_FLAT, 3, 1, 1, 10, 1, 1, 10, 4, 4, 4},
      {L, BUFFER_ENCODING_RAW10, 8, 2, 1, 10, 1, 4, 40, 10, 20, 20},
      {L, BUFFER_ENCODING_RAW10, 4, 1, 1, 10, 2, 2, 40, 10, 10, 10},
      {L, BUFFER_ENCODING_RAW12, 4, 2, 1, 12, 1, 2, 24, 6, 12, 12},
      {L, BUFFER_ENCODING_RGBA1010102, 2, 2, 1, 10, 4, 1, 32, 8, 16, 16},
      {T, BUFFER_ENCODING_FLAT, 5, 5, 1, 8, 1, 1, 8, 32, 64, 64},
      {T, BUFFER_ENCODING_FLAT, 8, 4, 2, 16, 1, 1, 16, 64, 64, 128},
      {I, BUFFER_ENCODING_FLAT, 5, 5, 3, 8, 1, 1, 8, 96, 16, 192},
  };
  for (const LayoutCase& c : cases) {
    const BufferDescription d =
        Describe(c.layout, c.encoding, c.width, c.height, c.planes, c.bits, c.components);
    // Adds the inputs to a failure message, since the expectations inside the loop share their
    // source lines between cases.
    SCOPED_TRACE(testing::Message()
                 << "layout " << c.layout << " encoding " << c.encoding << " width " << c.width);
    EXPECT_EQ(d.pixelgroup_size_in_pixels_, c.group_size);
    EXPECT_EQ(d.pixelgroup_stride_in_bits_, c.group_stride_bits);
    EXPECT_EQ(d.row_stride_in_bytes_, c.row_stride);
    EXPECT_EQ(d.plane_stride_in_bytes_, c.plane_stride);
    EXPECT_EQ(d.ComputeSize(), c.size);
  }
}

TEST(BufferDescriptionTest, MakeBufferDescription) {
  BufferDescription d = MakeBufferDescription(7, 8);
  EXPECT_EQ(d.row_stride_in_bytes_, 7);
  EXPECT_EQ(d.ComputeSize(), 7);
  // 4 pixels of 2 bytes give 8 bytes per row, 3 rows give 24, and 2 planes give 48.
  d = MakeBufferDescription(4, 3, 2, 16);
  EXPECT_EQ(d.ComputeSize(), 48);
  d = MakeBufferDescription(BUFFER_LAYOUT_TILED, 5, 5, 1, 8, 1);
  EXPECT_EQ(d.ComputeSize(), 64);
}

TEST(BufferDescriptionTest, BitOffsets) {
  struct Case {
    BufferDescription desc;
    int64_t x, y, plane, bits;
  };
  const BufferDescription tiled =
      Describe(BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT, 5, 5, 1, 8, 1);
  const BufferDescription interleaved =
      Describe(BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED, BUFFER_ENCODING_FLAT, 8, 4, 2, 8, 1);
  const BufferDescription linear =
      Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 4, 3, 2, 16, 1);
  const BufferDescription raw12 =
      Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW12, 4, 2, 1, 12, 1);
  // Tiled (4, 4) is the first pixel of the second tile in the second tile row: 16 bytes for the
  // tile plus 32 for the row. Interleaved (5, 1) in plane 1 is pixel 5 of its tile, 40 bits, after
  // 3 tiles of 16 bytes. RAW12 (2, 1) is the second group, 24 bits in, after a row of 6 bytes.
  const Case cases[] = {
      {tiled, 5, 2, 0, 8 * 9 + 8 * 16},
      {tiled, 0, 0, 0, 0},
      {tiled, 3, 3, 0, 120},
      {tiled, 4, 4, 0, 8 * (16 + 32)},
      {interleaved, 5, 1, 1, 40 + 8 * 16 * 3},
      {linear, 3, 2, 1, 48 + 8 * (16 + 24)},
      {raw12, 2, 1, 0, 24 + 8 * 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.desc.ComputeBitOffset(c.x, c.y, c.plane), c.bits)
        << "(" << c.x << ", " << c.y << ", " << c.plane << ")";
  }
  // The expected 46 bytes are the 368 bits of the linear case above. The base address is just a
  // number here; no memory is touched.
  BufferDescription at = linear;
  at.base_address_ = 1000;
  EXPECT_EQ(at.ComputeOffset(3, 2, 1), 1000u + 46);
}

// The patterns are regular expressions, hence the escaped parentheses. The operand values in them
// show which check fired and with what numbers.
TEST(BufferDescriptionDeathTest, LayoutPreconditions) {
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW10, 6, 1, 1, 10, 1),
               "Check failed: width_ % pixelgroup_size_in_pixels_ == 0 \\(2 vs. 0\\)");
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT, 4, 4, 1, 8, 2),
               "Check failed: components_per_plane_ == 1 \\(2 vs. 1\\)");
  // The width of 12 bits would fail the whole-byte check too; the expected text relies on the
  // encoding being checked first.
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_TILED, BUFFER_ENCODING_RAW12, 4, 4, 1, 12, 1),
               "Check failed: encoding_ == BUFFER_ENCODING_FLAT \\(2 vs. 0\\)");
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT, 4, 4, 1, 12, 1),
               "Check failed: bits_per_component_ % 8 == 0 \\(4 vs. 0\\)");
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 4, 4, 1, 4, 1),
               "Check failed: bits_per_component_ >= 8 \\(4 vs. 8\\)");
  // The factory has its own check, so the name in the message lacks the trailing underscore of the
  // field in the case above.
  EXPECT_DEATH(MakeBufferDescription(BUFFER_LAYOUT_LINEAR, 4, 4, 1, 7, 1),
               "Check failed: bits_per_component >= 8 \\(7 vs. 8\\)");
  // The enum has a fixed underlying type, so 9 is a valid value of it without a name, and it falls
  // through the switch to the fatal log.
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_LINEAR, static_cast<BufferEncoding>(9), 4, 4, 1, 8, 1),
               "Unimplemented code ");
  // RAW10 with more than four components has no whole pixel per group; it
  // must stop with a check, not a division by zero.
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW10, 4, 1, 1, 10, 5),
               "Check failed: pixelgroup_size_in_pixels_ > 0 \\(0 vs. 0\\)");
  // Geometry too large for 64-bit sizes.
  EXPECT_DEATH(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, int64_t{1} << 40,
                        int64_t{1} << 40, 1, 8, 1),
               "buffer geometry overflows");
}

TEST(BufferDescriptionDeathTest, ManuallyConfiguredIsFrozen) {
  BufferDescription d = MakeBufferDescription(4, 2, 2, 8);
  // Set after the strides were computed, so they hold usable values: a plane stride of 8 bytes and
  // two planes.
  d.manually_configured = true;
  EXPECT_DEATH(d.ComputeLayout(),
               "Check failed: manually_configured == false This DmaBufferLayout is configured "
               "manually and cannot be changed!");
  EXPECT_DEATH(d.ComputeSize(), "cannot be changed!");
  // With a single plane the size is the plane stride itself, so a hand-set description is
  // accepted.
  d.planes_ = 1;
  EXPECT_EQ(d.ComputeSize(), 8);
}

// A host buffer whose bytes the test sets and inspects directly.
struct HostBuffer {
  // Owns its array through desc, so it must not be copied: both destructors would free the same
  // memory. The description needs a computed layout and a size above zero.
  explicit HostBuffer(BufferDescription d) : desc(d) { desc.AllocateHostMemory(); }
  // FreeHostMemory requires the HOST space and the allocated address, so both must be unchanged in
  // desc when the test ends.
  ~HostBuffer() { desc.FreeHostMemory(); }
  uint8_t* bytes() { return static_cast<uint8_t*>(desc.GetBaseAddressAsPointer()); }
  // Copies without a length check; the list must not be longer than ComputeSize(). Bytes beyond a
  // shorter list stay uninitialised.
  void Set(std::vector<uint8_t> v) { std::memcpy(bytes(), v.data(), v.size()); }
  // Returns the whole buffer, padding bits included, so a stray write shows up in the comparison.
  std::vector<uint8_t> Get() const {
    const uint8_t* p = static_cast<const uint8_t*>(desc.GetBaseAddressAsPointer());
    return std::vector<uint8_t>(p, p + desc.ComputeSize());
  }
  BufferDescription desc;
};

TEST(BufferDescriptionTest, PackedRawReads) {
  HostBuffer raw12(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW12, 2, 1, 1, 12, 1));
  raw12.Set({0x12, 0x34, 0x56});
  // Byte 0 gives the high 8 bits, 0x12, and the low nibble of byte 2 gives 6.
  EXPECT_EQ(raw12.desc.ReadComponent(0, 0, 0), 0x126);
  // Pixel 1: byte 1 is its high 8 bits, the high nibble of byte 2 its low 4.
  EXPECT_EQ(raw12.desc.ReadComponent(1, 0, 0), 0x345);

  HostBuffer raw10(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW10, 4, 2, 1, 10, 1));
  raw10.Set({0x01, 0x02, 0x03, 0x04, 0xE4, 0xFF, 0x00, 0x80, 0x01, 0x1B});
  // In row 0 the fifth byte, 0xE4, is 11 10 01 00 in binary, so pixels 0 to 3 get the low bits 0,
  // 1, 2 and 3: pixel 1 is 0x02 x 4 + 1 = 0x009. Row 1 starts at byte 5 and ends in 0x1B, 00 01 10
  // 11, which gives the low bits in reverse order: pixel 2 is 0x80 x 4 + 1 = 0x201.
  const int64_t want[2][4] = {{0x004, 0x009, 0x00E, 0x013}, {0x3FF, 0x002, 0x201, 0x004}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(raw10.desc.ReadComponent(x, y, 0), want[y][x]) << x << "," << y;
  }
}

TEST(BufferDescriptionTest, WritesKeepNeighbours) {
  HostBuffer raw12(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW12, 2, 1, 1, 12, 1));
  raw12.Set({0x12, 0x34, 0x56});
  raw12.desc.WriteComponent(1, 0, 0, 0xABC);
  // Byte 1 becomes 0xAB and the high nibble of byte 2 becomes C. Its low nibble, 6, belongs to
  // pixel 0 and must stay.
  EXPECT_EQ(raw12.Get(), (std::vector<uint8_t>{0x12, 0xAB, 0xC6}));
  // Only the low 12 bits count.
  raw12.desc.WriteComponent(0, 0, 0, 0x1FED);
  EXPECT_EQ(raw12.Get(), (std::vector<uint8_t>{0xFE, 0xAB, 0xCD}));

  HostBuffer raw10(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW10, 4, 1, 1, 10, 1));
  raw10.Set({0, 0, 0, 0, 0});
  raw10.desc.WriteComponent(2, 0, 0, 0x3FF);
  // The low pair of pixel 2 sits in bits 4 and 5 of the fifth byte, so two set bits there read
  // 0x30.
  EXPECT_EQ(raw10.Get(), (std::vector<uint8_t>{0, 0, 0xFF, 0, 0x30}));

  HostBuffer flat(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 3, 1, 1, 10, 1));
  flat.Set({0xFF, 0xFF, 0xFF, 0xFF});
  flat.desc.WriteComponent(1, 0, 0, 0);
  // Pixel 1 covers bits 10 to 19: the upper six bits of byte 1 and the lower four of byte 2 are
  // cleared, and the rest stay set.
  EXPECT_EQ(flat.Get(), (std::vector<uint8_t>{0xFF, 0x03, 0xF0, 0xFF}));
  EXPECT_EQ(flat.desc.ReadComponent(0, 0, 0), 0x3FF);
  EXPECT_EQ(flat.desc.ReadComponent(2, 0, 0), 0x3FF);

  // ARGB2101010 keeps alpha in the two lowest bits, the colours above it.
  HostBuffer argb(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_ARGB2101010, 1, 1, 1, 10, 4));
  argb.Set({0, 0, 0, 0});
  argb.desc.WriteComponent(0, 0, 0, 0x3FF);
  argb.desc.WriteComponent(0, 0, 3, 1);
  // Component 0 starts at bit 2, so 0x3FF becomes 0xFFC; component 3 adds 1, and 0xFFD lies in
  // memory low byte first.
  EXPECT_EQ(argb.Get(), (std::vector<uint8_t>{0xFD, 0x0F, 0, 0}));
  HostBuffer rgba(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RGBA1010102, 1, 1, 1, 10, 4));
  rgba.Set({0, 0, 0, 0});
  rgba.desc.WriteComponent(0, 0, 2, 0x3FF);
  rgba.desc.WriteComponent(0, 0, 3, 2);
  // Component 2 fills bits 20 to 29 and component 3 sets bit 31, which makes 0xBFF00000, again low
  // byte first.
  EXPECT_EQ(rgba.Get(), (std::vector<uint8_t>{0, 0, 0xF0, 0xBF}));
}

TEST(BufferDescriptionTest, RoundTripsByEncodingAndLayout) {
  struct Case {
    BufferDescription desc;
    int64_t value;
    // Differs from value for negative input, which reads back without its sign, and for swizzled
    // descriptions, where the swap happens on the read alone.
    int64_t read_back;
  };
  BufferDescription signed8 = Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 3, 2, 2, 8, 1);
  // Set after the layout, as the strides do not depend on it. The case with 200 shows that a
  // signed type does not narrow the accepted range.
  signed8.numeric_type_ = BUFFER_NUMERIC_TYPE_SINT;
  BufferDescription swizzled = Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 3, 2, 1, 16, 2);
  swizzled.swizzle_ = 1;
  BufferDescription half_swapped =
      Describe(BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT, 5, 6, 2, 32, 1);
  half_swapped.swizzle_ = 2;
  const Case cases[] = {
      {signed8, 200, 200},
      // Stored as its low bits; reads never extend the sign.
      {signed8, -1, 255},
      {signed8, -128, 128},
      {swizzled, 0x1234, 0x3412},
      {half_swapped, 0x11223344, 0x22114433},
      {Describe(BUFFER_LAYOUT_TILED_PLANE_INTERLEAVED, BUFFER_ENCODING_FLAT, 6, 5, 3, 16, 1),
       0xBEEF, 0xBEEF},
      // Component 3 of the 32-bit encodings is the 2-bit one.
      {Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RGBA1010102, 3, 2, 1, 10, 4), 3, 3},
      {Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_ARGB2101010, 3, 2, 1, 10, 4), 2, 2},
      {Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 2, 2, 1, 32, 1), 0xFFFFFFFFll,
       0xFFFFFFFFll},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Printing a plane-interleaved description is fatal: trace by number.
    SCOPED_TRACE(testing::Message() << "case " << n++);
    HostBuffer buffer(c.desc);
    // The array comes uninitialised, and each write first reads the bytes it changes, so they need
    // defined contents.
    std::memset(buffer.bytes(), 0, buffer.desc.ComputeSize());
    const BufferDescription& d = buffer.desc;
    const int64_t components = d.planes_ * d.components_per_plane_;
    // Write every component a value of its own, so that overlaps show.
    for (int64_t comp = 0; comp < components; ++comp) {
      for (int64_t y = 0; y < d.height_; ++y) {
        for (int64_t x = 0; x < d.width_; ++x) {
          // The target is the last component of the last pixel in row 1, so a case needs a height
          // of at least 2.
          const bool target = x == d.width_ - 1 && y == 1 && comp == components - 1;
          // Other components get 0 or 1 by parity, so direct neighbours in x, y and component
          // differ. Both values fit the 2-bit component as well.
          d.WriteComponent(x, y, comp, target ? c.value : (x + y + comp) & 1);
        }
      }
    }
    EXPECT_EQ(d.ReadComponent(d.width_ - 1, 1, components - 1), c.read_back);
    for (int64_t comp = 0; comp < components; ++comp) {
      for (int64_t y = 0; y < d.height_; ++y) {
        for (int64_t x = 0; x < d.width_; ++x) {
          if (x == d.width_ - 1 && y == 1 && comp == components - 1) continue;
          // Under swizzle 1 a stored 1 moves to the top byte, so 16 bits read 0x0100. Under
          // swizzle 2 it moves up 8 bits whatever the width, so 32 bits read 0x00000100.
          const int64_t bit = (x + y + comp) & 1;
          // A swizzled read moves the low byte up.
          const int64_t expect =
              d.swizzle_ == 0 ? bit : bit << (d.swizzle_ == 1 ? d.bits_per_component_ - 8 : 8);
          ASSERT_EQ(d.ReadComponent(x, y, comp), expect) << x << "," << y << "," << comp;
        }
      }
    }
  }
}

TEST(BufferDescriptionDeathTest, ComponentAccessChecks) {
  HostBuffer flat(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 4, 2, 1, 8, 1));
  const BufferDescription& d = flat.desc;
  // 255 is the largest value for 8 bits. The case after it goes one below -128, the smallest.
  EXPECT_DEATH(d.WriteComponent(0, 0, 0, 256),
               "Check failed: value < 1ll << bit_count \\(256 vs. 256\\)");
  EXPECT_DEATH(d.WriteComponent(0, 0, 0, -129),
               "Check failed: value >= -\\(1ll << \\(bit_count-1\\)\\) \\(-129 vs. -128\\)");
  EXPECT_DEATH(
      d.ReadComponent(4, 0, 0),
      "Check failed: AreCoordinatesInBounds\\(x, y, component\\) Co-ordinates: \\(4,0,0\\) "
      "dim:4/2/1/1 bits:8/8/4/8 LINEAR UNORM FLAT @ 0x");
  EXPECT_DEATH(d.WriteComponent(0, 2, 0, 1),
               "Check failed: AreCoordinatesInBounds\\(x, y, component\\) ");
  // The plain writer-taking form checks the coordinates too.
  auto no_read = [](uint64_t, int32_t, uint8_t*) {};
  // Neither callback touches memory, so the expected death can come from the coordinate check
  // alone.
  auto no_write = [](uint64_t, int32_t, const uint8_t*) {};
  EXPECT_DEATH(d.WriteComponentWith(-1, 0, 0, 1, no_read, no_write), "Co-ordinates: \\(-1,0,0\\)");
  EXPECT_DEATH(d.ReadComponent(0, 0, 1), "Co-ordinates: \\(0,0,1\\)");

  // The copy keeps a valid host address; the memory space by itself must stop the access.
  BufferDescription unhosted = d;
  unhosted.memory_space_ = BUFFER_MEMORY_SPACE_IPU;
  EXPECT_DEATH(unhosted.ReadComponent(0, 0, 0),
               "Check failed: memory_space_ == BUFFER_MEMORY_SPACE_HOST \\(1 vs. 2\\)");

  // 136 bits are 17 bytes. The layout accepts the width and the bytes lie inside the buffer, so
  // the limit on a single access is what fails.
  HostBuffer wide(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT, 1, 1, 1, 136, 1));
  EXPECT_DEATH(wide.desc.ReadComponent(0, 0, 0),
               "Check failed: byte_count <= kMaxPixelSizeInBytes \\(17 vs. 16\\)");

  // Two planes put component 1 within bounds, so the rule that RAW12 takes component 0 alone is
  // what stops the read.
  HostBuffer raw12(Describe(BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW12, 2, 1, 2, 12, 1));
  EXPECT_DEATH(raw12.desc.ReadComponent(0, 0, 1), "Check failed: component == 0 \\(1 vs. 0\\)");

  // Strides set by hand that point before the buffer are refused.
  BufferDescription backwards = d;
  backwards.manually_configured = true;
  // Row 1 then starts at byte -4, although the coordinates themselves are valid.
  backwards.row_stride_in_bytes_ = -4;
  EXPECT_DEATH(backwards.ReadComponent(0, 1, 0), "Check failed: \\*byte_offset_start >= 0");
  // And strides beyond the buffer.
  BufferDescription beyond = d;
  beyond.manually_configured = true;
  // Row 1 then starts at byte 8, and one byte from there ends at 9, while the plane stride still
  // gives a size of 8.
  beyond.row_stride_in_bytes_ = 8;
  EXPECT_DEATH(
      beyond.ReadComponent(0, 1, 0),
      "Check failed: \\*byte_offset_start \\+ \\*byte_count <= ComputeSize\\(\\) \\(9 vs. 8\\)");

  BufferDescription bad_swizzle = d;
  // The bytes are read first; the unknown swizzle is found when the value is about to be returned.
  bad_swizzle.swizzle_ = 3;
  EXPECT_DEATH(bad_swizzle.ReadComponent(0, 0, 0), "Unimplemented code ");
}

TEST(BufferDescriptionTest, HostMemoryLifecycle) {
  BufferDescription d = MakeBufferDescription(4, 4, 1, 8);
  d.AllocateHostMemory();
  EXPECT_EQ(d.memory_space_, BUFFER_MEMORY_SPACE_HOST);
  EXPECT_NE(d.GetBaseAddressAsPointer(), nullptr);
  d.FreeHostMemory();
  EXPECT_EQ(d.memory_space_, BUFFER_MEMORY_SPACE_NONE);
  EXPECT_EQ(d.base_address_, 0u);
  // A second allocation works because FreeHostMemory reset both the address and the memory space.
  d.AllocateHostMemory();
  d.FreeHostMemory();
}

TEST(BufferDescriptionDeathTest, HostMemoryChecks) {
  BufferDescription d = MakeBufferDescription(4, 4, 1, 8);
  d.AllocateHostMemory();
  // EXPECT_DEATH runs its statement in a child process, so d still owns its array here and is
  // freed next.
  EXPECT_DEATH(d.AllocateHostMemory(),
               "Check failed: BUFFER_MEMORY_SPACE_NONE == memory_space_ \\(0 vs. 2\\)");
  d.FreeHostMemory();
  // The memory space check comes before the delete, so a second free stops there.
  EXPECT_DEATH(d.FreeHostMemory(), "Check failed: BUFFER_MEMORY_SPACE_HOST == memory_space_");
  // A default description has a group stride of zero, the sign that ComputeLayout has not run.
  BufferDescription fresh;
  EXPECT_DEATH(fresh.AllocateHostMemory(), "Check failed: pixelgroup_stride_in_bits_ != 0");
  // A width of 0 passes ComputeLayout, as 0 is a whole number of groups; the empty size is refused
  // at allocation.
  BufferDescription empty = MakeBufferDescription(0, 4, 1, 8);
  EXPECT_DEATH(empty.AllocateHostMemory(), "Check failed: size > 0 \\(0 vs. 0\\)");
  // The memory space is still NONE, so the address alone must stop the allocation.
  BufferDescription addressed = MakeBufferDescription(4, 4, 1, 8);
  addressed.base_address_ = 64;
  EXPECT_DEATH(addressed.AllocateHostMemory(), "Check failed: !GetBaseAddressAsPointer\\(\\) ");
}

TEST(BufferDescriptionTest, Printing) {
  BufferDescription d = MakeBufferDescription(5, 3, 1, 8);
  // Printed as a number or a pointer but not dereferenced, so it needs no memory behind it.
  d.base_address_ = 0x1000;
  std::ostringstream geometry;
  geometry << d;
  EXPECT_EQ(geometry.str(), "dim:5/3/1/1 bits:8/8/5/15 LINEAR UNORM FLAT @ 0x1000");
  d.memory_space_ = BUFFER_MEMORY_SPACE_IPU;
  std::ostringstream full;
  PrintBufferDescription(full, d);
  EXPECT_EQ(full.str(), "dim:5/3/1/1 bits:8/8/5/15 LINEAR UNORM FLAT @ 0x1000 IPU (4096)");
  d.memory_space_ = BUFFER_MEMORY_SPACE_NONE;
  d.numeric_type_ = BUFFER_NUMERIC_TYPE_VOID;
  // The layout and encoding change without a new ComputeLayout, so the expected text still shows
  // the linear strides 5 and 15.
  d.layout_ = BUFFER_LAYOUT_TILED;
  d.encoding_ = BUFFER_ENCODING_ARGB2101010;
  std::ostringstream none;
  PrintBufferDescription(none, d);
  EXPECT_EQ(none.str(), "dim:5/3/1/1 bits:8/8/5/15 TILEDVOID ARGB2101010 @ 0x1000 none (+4096)");
  d.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  std::ostringstream host;
  PrintBufferDescription(host, d);
  EXPECT_EQ(host.str(), "dim:5/3/1/1 bits:8/8/5/15 TILEDVOID ARGB2101010 @ 0x1000 HOST (0x1000 ) ");
}

}  // namespace
}  // namespace hardware
