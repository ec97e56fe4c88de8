/*
 * Tests image ownership, view addressing and cropping, the memory layout of the view classes, the
 * aligned allocator and the timing table. Ownership is observed through an allocator that logs the
 * sizes passing through it. Layout is checked by copying real objects into plain structs that
 * mirror their fields and comparing those with the getters. A field added to or moved in a view
 * class therefore has to be matched in the Raw structs here, and in the native code that shares
 * the layout.
 */
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "image/allocator.h"
#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"
#include "image/timing_table.h"

namespace tavik {
namespace {

// Records what passes through it, so tests see exactly what was asked and returned.
class RecordingAllocator : public TImageSampleAllocator {
 public:
  void* Allocate(size_t size) override {
    allocated.push_back(size);
    return new unsigned char[size];
  }
  void Deallocate(void* block, size_t size) override {
    deallocated.push_back(size);
    delete[] static_cast<unsigned char*>(block);
  }
  std::vector<size_t> allocated, deallocated;
};

TEST(TImage, ReturnsItsBlockWithTheSizeItAskedFor) {
  struct Case {
    int w, h, c;
    size_t bytes;
  } cases[] = {{4, 3, 3, 36 * sizeof(float)}, {0, 5, 3, 0}, {7, 1, 1, 7 * sizeof(float)}};
  for (const Case& k : cases) {
    RecordingAllocator allocator;
    {
      // The inner braces destroy the image before the recorded sizes are compared, so the release
      // is included.
      TImage<float> image(k.w, k.h, k.c, &allocator);
      EXPECT_EQ(image.num_samples(), int64_t{k.w} * k.h * k.c);
      EXPECT_EQ(image.x_stride(), k.c);
      EXPECT_EQ(image.y_stride(), int64_t{k.c} * k.w);
      // Holds for the 0-byte case too, because new[] of length zero returns a non-null pointer.
      EXPECT_NE(image.allocation(), nullptr);
    }
    EXPECT_EQ(allocator.allocated, std::vector<size_t>{k.bytes});
    EXPECT_EQ(allocator.deallocated, std::vector<size_t>{k.bytes});
  }
}

TEST(TImage, EmptyImageReturnsNothingAndResetsToTheDefaultAllocator) {
  { TImage<uint8_t> empty; }
  RecordingAllocator allocator;
  TImage<uint8_t> image(2, 2, 1, &allocator);
  image.Reset();
  EXPECT_EQ(image.allocator(), DefaultTImageSampleAllocator());
  EXPECT_EQ(image.base(), nullptr);
  EXPECT_EQ(image.width(), 0);
  image.Reset();  // Nothing left to return.
  // The count stays at 1 after the second Reset, so the block was returned once.
  EXPECT_EQ(allocator.deallocated.size(), 1u);
}

TEST(ImageView, SampleAddressing) {
  uint8_t samples[2 * 3 * 3];
  for (int i = 0; i < 18; ++i) samples[i] = i;
  InterleavedReadViewU8 view(samples, 3, 2, 3);
  // Rows are 3 * 3 = 9 samples apart and pixels 3 apart, so (2, 1, 1) is sample 9 + 6 + 1 = 16.
  EXPECT_EQ(view.at(2, 1, 1), 3 * 3 + 2 * 3 + 1);
  EXPECT_EQ(view.Row(1), samples + 9);
}

TEST(ImageView, Crop) {
  struct Case {
    int x0, y0, c0, x1, y1, c1;
    int width, height, channels;
    int64_t base_offset;
  } cases[] = {
      {1, 1, 0, 3, 2, 3, 2, 1, 3, 3 * 4 + 3},  // plain box
      {-2, -1, 0, 2, 9, 9, 2, 3, 3, 0},        // negative starts crop from 0
      {3, 0, 0, 1, 3, 3, 0, 3, 3, 9},          // x1 below x0: width 0
      {0, 0, 1, 4, 3, 2, 4, 3, 1, 1},          // one channel
  };
  uint8_t samples[4 * 3 * 3] = {};
  for (const Case& k : cases) {
    InterleavedReadViewU8 view(samples, 4, 3, 3);
    // Ends are clamped as well: y1 = 9 on a height of 3 gives 3. The inverted box still moves the
    // base to x0, 3 pixels of 3 samples or offset 9, although its width is 0.
    view.Crop(k.x0, k.y0, k.c0, k.x1, k.y1, k.c1);
    EXPECT_EQ(view.width(), k.width) << k.x0;
    EXPECT_EQ(view.height(), k.height) << k.x0;
    EXPECT_EQ(view.num_channels(), k.channels) << k.x0;
    EXPECT_EQ(view.base() - samples, k.base_offset) << k.x0;
    // Cropping keeps the sample count and stride of the whole image, since rows are still 12
    // samples apart in memory.
    EXPECT_EQ(view.num_samples(), 36);
    EXPECT_EQ(view.y_stride(), 12);
  }
  InterleavedReadViewU8 empty;
  empty.Crop(1, 1, 0, 5, 5, 1);
  EXPECT_EQ(empty.base(), nullptr);
  EXPECT_EQ(empty.width(), 0);
}

TEST(YuvView, OddCropMovesChromaStartDownAndKeepsViewsInStep) {
  uint8_t luma[8 * 4] = {}, chroma[4 * 2 * 2] = {};
  YuvWriteView yuv(InterleavedWriteViewU8(luma, 8, 4, 1), InterleavedWriteViewU8(chroma, 4, 2, 2),
                   kYuvFormatNv21);
  // Chroma has half the luma resolution, so both corners are halved rounding down: x 3..7 becomes
  // 1..3 and y 1..4 becomes 0..2.
  yuv.Crop(3, 1, 7, 4);
  EXPECT_EQ(yuv.luma().base(), luma + 8 + 3);
  EXPECT_EQ(yuv.luma().width(), 4);
  EXPECT_EQ(yuv.chroma().base(), chroma + 1 * 2);  // x0/2 = 1, y0/2 = 0
  EXPECT_EQ(yuv.chroma().width(), 2);              // 7/2 - 1
  EXPECT_EQ(yuv.chroma().height(), 2);
  EXPECT_EQ(yuv.chroma().num_channels(), 2);
  // The object holds separate read and write views of each plane, and Crop has to move both.
  EXPECT_EQ(yuv.mutable_luma().base(), yuv.luma().base());
  EXPECT_EQ(yuv.mutable_chroma().base(), yuv.chroma().base());
  EXPECT_EQ(yuv.mutable_chroma().width(), yuv.chroma().width());

  YuvWriteView blank;
  blank.Crop(1, 1, 2, 2);
  EXPECT_EQ(blank.luma().base(), nullptr);
  EXPECT_EQ(blank.yuv_format(), kYuvFormatInvalid);
}

// Native code outside the image libraries makes these objects and hands over
// their addresses: the fields must sit where that code puts them.
struct RawView {
  // The classes have virtual functions, so a vtable pointer comes first. With 8-byte pointers the
  // fields up to num_channels end at byte 20, and padding puts x_stride at 24.
  void* vtable;
  int32_t width, height, num_channels;
  int64_t x_stride, y_stride, c_stride, num_samples;
  uint8_t* base;
};
struct RawYuvWrite {
  void* vtable;
  RawView luma_read, chroma_read;
  int32_t yuv_format;
  RawView luma_write, chroma_write;
};
struct RawImage {
  RawView view;
  uint8_t* allocation;
  TImageSampleAllocator* allocator;
};

template <typename Raw, typename T>
Raw RecordOf(const T& object) {
  // Catches an added or removed field, but not two swapped fields of equal size; the value
  // comparisons are there for those.
  static_assert(sizeof(Raw) == sizeof(T), "record size");
  Raw raw;
  std::memcpy(static_cast<void*>(&raw), static_cast<const void*>(&object), sizeof raw);
  return raw;
}

void ExpectView(const RawView& raw, const InterleavedReadViewU8& v) {
  EXPECT_EQ(raw.width, v.width());
  EXPECT_EQ(raw.height, v.height());
  EXPECT_EQ(raw.num_channels, v.num_channels());
  EXPECT_EQ(raw.x_stride, v.x_stride());
  EXPECT_EQ(raw.y_stride, v.y_stride());
  EXPECT_EQ(raw.c_stride, v.c_stride());
  EXPECT_EQ(raw.num_samples, v.num_samples());
  EXPECT_EQ(raw.base, v.base());
}

TEST(ImageLayout, RecordsMatchTheSharedLayout) {
  uint8_t samples[64];
  // Packed 5x3x2 data would have a row stride of 10 and 30 samples. Using 11 and 63 keeps the
  // fields distinct, so a mix-up shows.
  const InterleavedWriteViewU8 view(samples + 1, 5, 3, 2, 2, 11, 1, 63);
  ExpectView(RecordOf<RawView>(view), view);

  uint8_t luma[8 * 4], chroma[4 * 2 * 2];
  YuvWriteView yuv(InterleavedWriteViewU8(luma, 8, 4, 1), InterleavedWriteViewU8(chroma, 4, 2, 2),
                   kYuvFormatNv21);
  const RawYuvWrite raw = RecordOf<RawYuvWrite>(yuv);
  ExpectView(raw.luma_read, yuv.luma_read_view());
  ExpectView(raw.chroma_read, yuv.chroma_read_view());
  EXPECT_EQ(raw.yuv_format, kYuvFormatNv21);
  ExpectView(raw.luma_write, yuv.luma_write_view());
  ExpectView(raw.chroma_write, yuv.chroma_write_view());

  RecordingAllocator allocator;
  TImage<uint8_t> image(6, 4, 3, &allocator);
  const RawImage raw_image = RecordOf<RawImage>(image);
  ExpectView(raw_image.view, image);
  EXPECT_EQ(raw_image.allocation, image.allocation());
  EXPECT_EQ(raw_image.allocator, &allocator);
}

TEST(ImageAllocate, AlignedWritableAndFreed) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{1000}, size_t{1} << 20}) {
    auto* p = static_cast<unsigned char*>(ImageAllocate(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << n;
    // Writing the full requested size must leave the block address stored just before `p` intact,
    // as ImageFree reads it.
    memset(p, 0xA5, n);
    ImageFree(p);
  }
  ImageFree(nullptr);
}

TEST(ImageAllocate, ImpossibleSizeFailsInsteadOfWrapping) {
  // Adding the 88 bytes of overhead would wrap this size round to 77, a tiny request that malloc
  // could satisfy.
  EXPECT_EQ(ImageAllocate(SIZE_MAX - 10), nullptr);
}

TEST(TimingTable, FormatsLinesAndIgnoresEmptyLabels) {
  TimingTable table;
  table.AddElapsedLine("", 0);
  table.AddElapsedLine("fuse", ElapsedSeconds());
  ASSERT_EQ(table.Lines().size(), 1u);
  // The measured time varies, so just the label, the total length of 71 and the unit are compared.
  const std::string line = table.Lines()[0];
  EXPECT_EQ(line.substr(0, 4), "fuse");
  EXPECT_EQ(line.size(), 60u + 1 + 7 + 3);
  EXPECT_EQ(line.substr(line.size() - 3), " ms");
}

}  // namespace
}  // namespace tavik
