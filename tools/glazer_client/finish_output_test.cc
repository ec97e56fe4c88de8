/*
 * Tests the plane conversion on small hand-worked images and the file writer by reading its output
 * back. JPEG files are decoded by libjpeg with its conversion to RGB turned off, so the stored Y,
 * Cb and Cr can be compared with the input. PPM files are compared with the RGB conversion, whose
 * first pixels are also pinned to literal values. Files go to a scratch directory shared by the
 * tests, so their names must not clash.
 */
#include "tools/glazer_client/finish_output.h"

#include <jpeglib.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "gtest/gtest.h"
#include "image_io/image_helper.h"
#include "image_metadata/exif_metadata.h"
#include "util/testing/scratch_dir.h"

namespace glazer_client {
namespace {

// Interleaved Y, Cb, Cr samples from one triple per pixel.
std::vector<uint8_t> Interleaved(const std::vector<std::vector<int>>& pixels) {
  std::vector<uint8_t> yuv;
  for (const auto& p : pixels) {
    for (int v : p) yuv.push_back(static_cast<uint8_t>(v));
  }
  return yuv;
}

TEST(Yuv420FromInterleaved, PlanesOfBlocksAndEdges) {
  const struct {
    const char* name;
    int w, h;
    std::vector<std::vector<int>> pixels;  // row by row
    std::vector<uint8_t> chroma;           // Cb, Cr per block
  } kCases[] = {
      {"one block", 2, 2, {{1, 50, 60}, {2, 50, 60}, {3, 50, 60}, {4, 50, 60}}, {50, 60}},
      // Means 11.25 and 1.75 round to 11 and 2; the second block is its own.
      {"rounded means",
       4,
       2,
       {{9, 10, 1}, {9, 11, 2}, {0, 200, 0}, {0, 200, 0},
        {9, 12, 2}, {9, 12, 2}, {0, 100, 255}, {0, 100, 255}},
       {11, 2, 150, 128}},
      // Odd sizes: edge blocks average only the pixels inside the image.
      {"odd edges",
       3,
       3,
       {{0, 10, 10}, {0, 10, 10}, {0, 40, 41},
        {0, 10, 10}, {0, 10, 10}, {0, 41, 40},
        {0, 90, 91}, {0, 91, 90}, {0, 7, 250}},
       {10, 10, 41, 41, 91, 91, 7, 250}},
  };
  for (const auto& k : kCases) {
    Yuv420 planes;
    const std::vector<uint8_t> yuv = Interleaved(k.pixels);
    ASSERT_TRUE(Yuv420FromInterleaved(yuv, k.w, k.h, &planes)) << k.name;
    ASSERT_EQ(planes.luma.size(), size_t{1} * k.w * k.h) << k.name;
    // Luma must be every third input sample, unchanged and in the same order.
    for (size_t i = 0; i < planes.luma.size(); ++i) EXPECT_EQ(planes.luma[i], yuv[3 * i]) << k.name;
    EXPECT_EQ(planes.chroma, k.chroma) << k.name;
    // For the 3 x 3 case the view must report 2 x 2 chroma pairs, rounding the odd size up.
    const tavik::YuvReadView view = planes.View();
    EXPECT_EQ(view.chroma().width(), (k.w + 1) / 2) << k.name;
    EXPECT_EQ(view.chroma().height(), (k.h + 1) / 2) << k.name;
    EXPECT_EQ(view.yuv_format(), tavik::kYuvFormatNv12) << k.name;
  }
}

TEST(Yuv420FromInterleaved, RefusesWrongSizes) {
  const struct {
    int w, h;
    size_t samples;
  } kCases[] = {{2, 2, 11}, {2, 2, 13}, {0, 2, 0}, {2, -1, 6}, {1 << 20, 1 << 20, 12}};
  for (const auto& k : kCases) {
    Yuv420 planes;
    // A marker value: it must still be 7 after the refusal, which shows that out was left
    // untouched.
    planes.width = 7;
    EXPECT_FALSE(Yuv420FromInterleaved(std::vector<uint8_t>(k.samples), k.w, k.h, &planes))
        << k.w << "x" << k.h << " with " << k.samples;
    EXPECT_EQ(planes.width, 7);
  }
}

// The manager must stay the first member: the error handler gets a pointer to it and casts that
// back to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Decodes `path` without colour conversion: Y, Cb, Cr per pixel.
bool DecodeYcbcr(const std::string& path, int* w, int* h, std::vector<uint8_t>* out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct d;
  JpegError error;
  d.err = jpeg_std_error(&error.manager);
  // libjpeg's standard handler exits the process, and a replacement must not return to the
  // library. Jumping back to setjmp turns a bad file into a false result.
  error.manager.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
  };
  // Set before the first decoder call that can fail, so that the jump has a valid target. The
  // direct call returns 0 and goes on; a jump arrives here with 1 and cleans up.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&d);
    fclose(file);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, file);
  jpeg_read_header(&d, TRUE);
  // This must come between the header, whose reading sets the default output colour space, and the
  // start of decompression, which uses it.
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  *w = d.output_width;
  *h = d.output_height;
  out->resize(size_t{3} * d.output_width * d.output_height);
  while (d.output_scanline < d.output_height) {
    // The row pointer follows output_scanline, which jpeg_read_scanlines advances; that is also
    // what ends the loop.
    JSAMPROW row = out->data() + size_t{3} * d.output_width * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  fclose(file);
  return true;
}

// `name` in the program's own directory, which goes at exit.
std::string TempPath(const std::string& name) {
  // Being static, the directory is made on the first call and serves later calls too.
  static const util::ScratchDir dir("glazer_client_output_");
  return dir.File(name);
}

// The maker's name is looked for in the file.
struct Exif : tavik::ExifMetadata {
  Exif() {
    static_metadata.make = "Calyra";
    static_metadata.model = "glazer_client";
  }
};

// A strong red whose RGB form is clamped (green below 0): written through
// RGB its luma would come back near 64; from the planes it stays 30.
TEST(WriteFinishOutput, JpegKeepsThePlanesAndTheExifBlock) {
  // One flat colour leaves no detail for JPEG coding or chroma averaging to lose, so a tolerance
  // of 2 is enough.
  const int w = 32, h = 24;
  std::vector<uint8_t> yuv;
  for (int i = 0; i < w * h; ++i) {
    yuv.insert(yuv.end(), {30, 128, 250});
  }
  // The second name checks that the extension is matched whatever its case; taken as a non-JPEG
  // name it would go through RGB.
  for (const char* name : {"out.jpg", "out.JPEG"}) {
    const std::string path = TempPath(name);
    ASSERT_TRUE(WriteFinishOutput(path, yuv, w, h, Exif())) << name;
    int dw = 0, dh = 0;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeYcbcr(path, &dw, &dh, &decoded)) << name;
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    for (size_t i = 0; i < decoded.size(); i += 3) {
      ASSERT_NEAR(decoded[i], 30, 2) << name << " pixel " << i / 3;
      ASSERT_NEAR(decoded[i + 1], 128, 2) << name << " pixel " << i / 3;
      ASSERT_NEAR(decoded[i + 2], 250, 2) << name << " pixel " << i / 3;
    }
    std::string bytes;
    ASSERT_TRUE(ReadRegularFile(path, 1 << 20, &bytes));
    // An APP1 EXIF block carrying the maker given.
    const size_t exif = bytes.find(std::string("Exif\0\0", 6));
    ASSERT_NE(exif, std::string::npos) << name;
    // The segment's two marker bytes and two length bytes come right before "Exif", hence the step
    // back of 4. This check keeps the subtraction from wrapping below zero.
    ASSERT_GE(exif, 4u);
    EXPECT_EQ(bytes.substr(exif - 4, 2), "\xFF\xE1") << name;
    EXPECT_NE(bytes.find("Calyra", exif), std::string::npos) << name;
    unlink(path.c_str());
  }
}

TEST(WriteFinishOutput, PpmIsTheRgbConversion) {
  const std::vector<uint8_t> yuv = Interleaved({{30, 128, 250}, {200, 128, 128},
                                                {100, 20, 200}, {255, 255, 0}});
  const std::string path = TempPath("out.ppm");
  ASSERT_TRUE(WriteFinishOutput(path, yuv, 2, 2, Exif()));
  std::string bytes;
  ASSERT_TRUE(ReadRegularFile(path, 1 << 20, &bytes));
  const tavik::InterleavedReadViewU8 view =
      tavik::ReadPpmFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(view.width(), 2);
  ASSERT_EQ(view.num_channels(), 3);
  // Computed by the same function the writer uses, so the loop below tests the file's layout,
  // while the literal values test the conversion itself.
  const std::vector<uint8_t> rgb = RgbFromYuv(yuv);
  // Red 30 + 1.402 * 122, green clamped at 0, blue 30.
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3), (std::vector<uint8_t>{201, 0, 30}));
  // Neutral chroma is grey.
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 3, rgb.begin() + 6),
            (std::vector<uint8_t>{200, 200, 200}));
  for (int i = 0; i < 12; ++i) {
    // i / 3 is the pixel number, i / 6 its row and i % 3 the channel: i = 7 is x 0, y 1, green.
    EXPECT_EQ(view.at((i / 3) % 2, i / 6, i % 3), rgb[i]) << i;
  }
  unlink(path.c_str());
}

TEST(WriteFinishOutput, RefusesAShortResult) {
  // A 2 x 2 image needs 12 samples. With 11, the JPEG name is refused by the plane conversion and
  // the PNG name by the RGB size check. The last case has all 12, so its refusal comes from
  // WriteImage.
  EXPECT_FALSE(WriteFinishOutput(TempPath("short.jpg"), std::vector<uint8_t>(11), 2, 2, Exif()));
  EXPECT_FALSE(WriteFinishOutput(TempPath("short.png"), std::vector<uint8_t>(11), 2, 2, Exif()));
  EXPECT_FALSE(WriteFinishOutput(TempPath("x.bmp"), std::vector<uint8_t>(12), 2, 2, Exif()));
}

}  // namespace
}  // namespace glazer_client
