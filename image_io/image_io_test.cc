/*
 * Tests the image writers, the PPM reader and the EXIF encoder, largely end to end: an image or
 * metadata record is written, then the bytes are checked directly or through command-line tools
 * (exiftool, pngcheck, djpeg, pamfile) run in a shell. Log lines count as results too: a case
 * clears the shared records, acts, then searches them with Logged. Files go to one scratch
 * directory shared by the tests, so names are reused and files removed after use. The two strip
 * flags are process-wide and are put back once the encoding that needs them is done.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "image/tavik/t_image.h"
#include "image/tavik/yuv_views.h"
#include "image_io/exif.h"
#include "image_io/exif_encode.h"
#include "image_io/file_path.h"
#include "image_io/image_helper.h"
#include "image_io/jpg_helper_encode.h"
#include "image_metadata/exif_metadata.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace tavik {
namespace {

// `name` in the program's own directory, which goes at exit.
std::string TempPath(const std::string& name) {
  // Built at the first call and shared from then on, so equal names give the same path and a
  // reused name sees whatever was left there.
  static const util::ScratchDir dir("image_io_test_");
  return dir.File(name);
}

// A file that cannot be opened reads as an empty string, so an empty result does not show that the
// file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The redirection binds to the last command of a pipeline: in "djpeg x | head -c 2" it covers
// head, and djpeg's messages are not captured. The exit status is dropped, so callers judge by the
// text alone.
std::string RunCommand(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Matches a fragment of any record held, so callers clear the records before the action they
// check; otherwise an earlier case's line could answer.
bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Tag -> value as exiftool prints it with -n (numbers unconverted).
std::map<std::string, std::string> ExifTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  std::istringstream lines(RunCommand("exiftool -a -S -n -G1 " + path));
  std::string line;
  while (std::getline(lines, line)) {
    // Keys keep the group printed by -G1, as in "[IFD0] Make". Splitting at the first ": " leaves
    // the colons of a date alone. A key printed twice keeps its last value.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return tags;
}

// Owns an image of c channels, not just three, with a repeatable pattern: sample i is i * 37
// modulo 256, so sample 7 is 259 - 256 = 3. As 37 is odd, all 256 values occur before the pattern
// repeats.
struct RgbImage {
  RgbImage(int w, int h, int c) : image(w, h, c) {
    for (int64_t i = 0; i < image.num_samples(); ++i) image.mutable_base()[i] = i * 37 & 0xFF;
  }
  TImage<uint8_t> image;
};

TEST(FilePath, Pieces) {
  struct Case {
    const char* path;
    const char* base;
    const char* extension;
  } cases[] = {{"a/b.png", "b.png", "png"},       {"a.b/c", "c", ""}, {".png", ".png", "png"},
               {"x.tar.JPG", "x.tar.JPG", "JPG"}, {"dir/", "", ""},   {"plain", "plain", ""}};
  // The extension keeps its case here ("JPG"); folding it is left to WriteImage.
  for (const Case& k : cases) {
    EXPECT_EQ(file::Basename(k.path), k.base) << k.path;
    EXPECT_EQ(file::Extension(k.path), k.extension) << k.path;
  }
  EXPECT_EQ(file::JoinPath("", "n"), "n");
  EXPECT_EQ(file::JoinPath("d", ""), "d");
  EXPECT_EQ(file::JoinPath("d", "/abs"), "/abs");
  EXPECT_EQ(file::JoinPath("d/", "n"), "d/n");
  EXPECT_EQ(file::JoinPath("d", "n"), "d/n");
}

TEST(WriteImage, ExtensionChoosesTheWriter) {
  RgbImage rgb(8, 8, 3);
  struct Case {
    const char* name;
    bool ok;
    const char* magic;
  } cases[] = {{"a.JPG", true, "\xFF\xD8"}, {"a.Jpeg", true, "\xFF\xD8"},
               {"a.png", true, "\x89PNG"},  {"a.PPM", true, "P6 8 8 255 "},
               {"a.jpe", false, nullptr},   {"noext", false, nullptr},
               {"a.bmp", false, nullptr}};
  for (const Case& k : cases) {
    const std::string path = TempPath(k.name);
    android_log::Clear();
    EXPECT_EQ(WriteImage(path, rgb.image, nullptr), k.ok) << k.name;
    if (k.ok) {
      EXPECT_EQ(ReadFile(path).substr(0, strlen(k.magic)), k.magic) << k.name;
    } else {
      // The prefix "WriteImage: " is not in that function's format string; the logging macro puts
      // it in front.
      EXPECT_TRUE(Logged("WriteImage: Filename extension for '" + path + "' not supported."))
          << k.name;
    }
    remove(path.c_str());
  }
}

TEST(WritePpm, HeaderRowsAndRefusedChannelCounts) {
  TImage<uint8_t> grey(4, 2, 1);
  for (int i = 0; i < 8; ++i) grey.mutable_base()[i] = i;
  const std::string path = TempPath("g.pgm");
  ASSERT_TRUE(WritePpm(path, grey));
  // The explicit length is needed because the first sample is a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(ReadFile(path), std::string("P5 4 2 255 ") + std::string("\0\1\2\3\4\5\6\7", 8));
  EXPECT_EQ(RunCommand("pamfile " + path), path + ":\tPGM raw, 4 by 2  maxval 255\n");

  // A view of the left half of a wider image writes only its own samples.
  InterleavedReadViewU8 half = grey;
  // The crop keeps the row stride of 4, so its rows start at samples 0 and 4: the file must hold 0
  // 1 4 5, not 0 1 2 3.
  half.Crop(0, 0, 0, 2, 2, 1);
  ASSERT_TRUE(WritePpm(path, half));
  EXPECT_EQ(ReadFile(path), std::string("P5 2 2 255 ") + std::string("\0\1\4\5", 4));

  TImage<uint8_t> rgba(2, 2, 4);
  ASSERT_FALSE(WritePpm(path, rgba));
  // The path still held the P5 file from above, so an empty result shows that the refused call
  // truncated it.
  EXPECT_EQ(ReadFile(path), "");  // opened first, so left behind empty
  remove(path.c_str());
  EXPECT_FALSE(WritePpm("/nonexistent-dir/x.ppm", grey));
}

// base_offset is the header length, where the samples start: "P5\n2\n2\n255\n" takes 3 + 2 + 2 + 4
// = 11 bytes. Refused inputs are listed with zeros and must give the empty view.
TEST(ReadPpmFromMemory, Headers) {
  struct Case {
    std::string data;
    int width, height, channels;
    size_t base_offset;
  } cases[] = {
      {std::string("P5\n2\n2\n255\n") + "abcd", 2, 2, 1, 11},
      {std::string("P6 1  1 255 ") + "rgb", 1, 1, 3, 12},      // two spaces: skipped
      {std::string("P5 0x2 02 255\t") + "abcd", 2, 2, 1, 14},  // automatic base
      {"P5\n# comment\n2 2 255\nabcd", 0, 0, 0, 0},
      {"P5 2 2 255 abc", 0, 0, 0, 0},  // fewer samples than the header claims
      {"P5 2 2 256 abcd", 0, 0, 0, 0},
      {"P5 -2 2 255 abcd", 0, 0, 0, 0},
      // No samples, yet 2^31 - 1 rows for every reader to walk.
      {"P5 0 3333333733 255 ", 0, 0, 0, 0},
      {"P6 2 0 255 ", 0, 0, 0, 0},
      {"P5#2 2 255 abcd", 0, 0, 0, 0},  // no separator after the magic
      {"P3 2 2 255 abcd", 0, 0, 0, 0},
      {"P5 2 2 255", 0, 0, 0, 0},  // no separator after the last number
      {std::string("P5 2 2\0 255 abcd", 16), 0, 0, 0, 0},
      {"P", 0, 0, 0, 0},
      {"P5", 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(k.data.data());
    InterleavedReadViewU8 view = ReadPpmFromMemory(data, k.data.size());
    EXPECT_EQ(view.width(), k.width) << k.data;
    EXPECT_EQ(view.height(), k.height) << k.data;
    EXPECT_EQ(view.num_channels(), k.channels) << k.data;
    if (k.width > 0) {
      // An address inside k.data shows that the view refers to the input and holds no copy.
      EXPECT_EQ(view.base(), data + k.base_offset) << k.data;
      EXPECT_EQ(view.y_stride(), k.width * k.channels);
    } else {
      EXPECT_EQ(view.base(), nullptr) << k.data;
    }
  }
}

// Code 7 still gives a valid PNG, with neither colour chunk and a log line. Code 3 passes silently
// as sRGB here, whereas the JPEG writer logs a missing profile for it.
TEST(WritePng, ColourChunkFollowsTheProfileCode) {
  RgbImage rgb(5, 3, 3);
  struct Case {
    int code;
    const char* chunk;
    bool not_found_message;
  } cases[] = {{0, "sRGB", false},
               {1, "sRGB", false},
               {3, "sRGB", false},
               {2, "iCCP", false},
               {7, nullptr, true}};
  for (const Case& k : cases) {
    ExifMetadata m;
    m.icc_profile = k.code;
    const std::string path = TempPath("c.png");
    android_log::Clear();
    ASSERT_TRUE(WritePng(path, rgb.image, &m)) << k.code;
    const std::string check = RunCommand("pngcheck -v " + path);
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    // Both names are looked for in each round, so a chunk that should be absent is checked as well
    // as the one wanted.
    for (const char* chunk : {"sRGB", "iCCP"}) {
      const bool want = k.chunk != nullptr && strcmp(chunk, k.chunk) == 0;
      EXPECT_EQ(check.find(std::string("chunk ") + chunk) != std::string::npos, want)
          << k.code << " " << chunk;
    }
    EXPECT_EQ(Logged("ICC profile data not found."), k.not_found_message) << k.code;
    remove(path.c_str());
  }
}

TEST(WritePng, ChannelCountsAndMemoryOutput) {
  for (int channels : {1, 2, 4}) {
    RgbImage image(3, 2, channels);
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(WritePng("", image.image, nullptr, &data, &size)) << channels;
    const std::string path = TempPath("m.png");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    // WritePng hands out malloc'ed memory, so this is free(); blocks from the EXIF encoder need
    // delete[] instead.
    free(data);
    const std::string check = RunCommand("pngcheck -v " + path);
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    EXPECT_EQ(check.find("chunk sRGB"), std::string::npos);
    remove(path.c_str());
  }
  RgbImage five(2, 2, 5);
  EXPECT_FALSE(WritePng(TempPath("five.png"), five.image, nullptr));
  remove(TempPath("five.png").c_str());
  EXPECT_FALSE(WritePng("", five.image, nullptr));  // no output pointers
}

// The pixel format must agree with the channel count: 5 and 8 pass with four channels and 4 with
// three. Formats 1 and 9 are refused for RGB input whatever the count, and 0 passes for grey but
// not for four channels.
TEST(WriteJpg, InputChecks) {
  RgbImage rgba(4, 4, 4), rgb(4, 4, 3), grey(4, 4, 1);
  // Views three of every four samples of the RGBA image: pixel stride 4, row stride 16, 64 samples
  // in all. The gap after each pixel is what the compact-stride check refuses.
  InterleavedReadViewU8 padded(rgba.image.base(), 4, 4, 3, 4, 16, 1, 64);
  struct Case {
    const InterleavedReadViewU8* view;
    int pixel_format;
    const char* message;  // null: encodes
  } cases[] = {
      {&rgba.image, 0, "To encode a 4-channel RGB image, pixel format must be specified."},
      {&rgba.image, 5, nullptr},
      {&rgba.image, 8, nullptr},
      {&rgb.image, 4, nullptr},
      {&grey.image, 0, nullptr},
      {&grey.image, 3, "RGB image channels inconsistent with pixel format."},
      {&padded, 0, "JPG encoding requires a compact pixel stride."},
      {&rgb.image, 1, "Non-RGB pixel format for RGB image."},
      {&rgb.image, 9, "Non-RGB pixel format for RGB image."},
      {&rgb.image, 5, "RGB image channels inconsistent with pixel format."},
  };
  for (const Case& k : cases) {
    JpgEncodeOptions options;
    options.pixel_format = k.pixel_format;
    const std::string path = TempPath("check.jpg");
    // Removed first, so that the access() check below speaks for this call and not for a leftover
    // file.
    remove(path.c_str());
    android_log::Clear();
    EXPECT_EQ(WriteJpgRgb(path, *k.view, options), k.message == nullptr) << k.pixel_format;
    if (k.message != nullptr) {
      EXPECT_TRUE(Logged(k.message)) << k.message;
      EXPECT_NE(access(path.c_str(), F_OK), 0);  // no file for a refused image
    } else {
      EXPECT_NE(RunCommand("djpeg " + path + " | head -c 2"), "");
    }
    remove(path.c_str());
  }
}

// The APP markers of a JPEG in file order: (marker byte, payload).
std::vector<std::pair<int, std::string>> AppMarkers(const std::string& jpeg) {
  // Starts past the two-byte start-of-image marker. A segment's big-endian length counts its own
  // two bytes but not the marker: a segment at 2 with length 16 has 14 payload bytes from 6, and
  // the next marker is at 2 + 2 + 16 = 20.
  std::vector<std::pair<int, std::string>> markers;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[i]) == 0xFF) {
    const int marker = static_cast<uint8_t>(jpeg[i + 1]);
    const size_t length =
        (static_cast<uint8_t>(jpeg[i + 2]) << 8) | static_cast<uint8_t>(jpeg[i + 3]);
    // Only the leading run of APP0 to APP15 is collected; the first other marker ends the walk.
    if (marker < 0xE0 || marker > 0xEF) break;
    markers.push_back({marker, jpeg.substr(i + 4, length - 2)});
    i += 2 + length;
  }
  return markers;
}

// The smallest main packet that names an extended one. Extended markers are written only when this
// GUID matches the extended text.
std::string MainXmpFor(const std::string& guid) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
         "xmpNote:HasExtendedXMP=\"" +
         guid + "\"/></rdf:RDF></x:xmpmeta>";
}

TEST(WriteJpg, IccAndXmpMarkers) {
  RgbImage rgb(16, 16, 3);
  // Exactly one full chunk. At this length the writer emits a second marker that carries a header
  // and no data, which the size checks at the end pin down.
  const std::string extended(65383, 'x');
  // The same GUID in lower case must not match: the comparison is case-sensitive.
  std::string lower = ExtendedXmpGuid(extended);
  for (char& c : lower) c = static_cast<char>(tolower(c));
  struct Case {
    int icc;
    std::string main_xmp;
    std::string extended_xmp;
    std::vector<int> markers;  // after JFIF and EXIF
    const char* message;
  } cases[] = {
      {1, MainXmpFor(ExtendedXmpGuid(extended)), extended, {0xE2, 0xE1, 0xE1, 0xE1}, nullptr},
      {3, "", "", {}, "ICC profile data not found."},
      {2,
       MainXmpFor(lower),
       extended,
       {0xE2, 0xE1},
       "Extended GUID in the main XMP section does not match"},
      {0, "<x/>", "abc", {0xE1}, "does not have a valid xmpNote:HasExtendedXMP section"},
      {0, std::string(65503, ' '), "", {}, "but the maximum supported size is 65502 bytes"},
  };
  // None of these problems fails the encoding: the offending part is dropped with a log line and
  // the rest is written. A bad extended packet leaves the main one in place, while a main packet
  // of 65503 bytes, one over the limit, loses its own marker.
  for (const Case& k : cases) {
    ExifMetadata m;
    m.icc_profile = k.icc;
    m.main_xmp = k.main_xmp;
    m.extended_xmp = k.extended_xmp;
    JpgEncodeOptions options;
    options.exif_metadata = &m;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    android_log::Clear();
    ASSERT_TRUE(EncodeJpgRgb(&data, &size, rgb.image, options)) << k.icc;
    const std::string jpeg(reinterpret_cast<char*>(data), size);
    free(data);
    const auto markers = AppMarkers(jpeg);
    ASSERT_GE(markers.size(), 2u);
    EXPECT_EQ(markers[0].second.substr(0, 5), std::string("JFIF\0", 5));
    EXPECT_EQ(markers[0].second.substr(5, 2), "\x01\x02");
    EXPECT_EQ(markers[1].second.substr(0, 6), std::string("Exif\0\0", 6));
    std::vector<int> rest;
    for (size_t i = 2; i < markers.size(); ++i) rest.push_back(markers[i].first);
    EXPECT_EQ(rest, k.markers) << k.icc;
    if (k.message != nullptr) {
      EXPECT_TRUE(Logged(k.message)) << k.message;
    }
    if (k.icc == 1) {
      const std::string& icc = markers[2].second;
      // Twelve bytes of identifier with its zero, then chunk number 1 of 1, make the 14 bytes
      // ahead of the profile.
      EXPECT_EQ(icc.substr(0, 14), std::string("ICC_PROFILE\0\1\1", 14));
      EXPECT_EQ(icc.size(), 14u + 596);
      // Extended XMP: a full chunk, then one with the header only.
      const std::string& last = markers[5].second;
      // The header is a 35-byte identifier, 32 GUID characters and two big-endian 4-byte numbers,
      // the full length and this chunk's offset. Both are 0xFF67 = 65383 here, so nothing is left
      // to carry.
      EXPECT_EQ(last.size(), 35u + 32 + 8);
      EXPECT_EQ(last.substr(67, 8), std::string("\0\0\xFF\x67\0\0\xFF\x67", 8));
      EXPECT_EQ(markers[4].second.size(), 35u + 32 + 8 + 65383);
    }
  }
}

TEST(WriteJpg, YuvOddSizesAndChecks) {
  struct Case {
    int w, h;
    YuvFormat format;
    int pixel_format;
    bool ok;
  } cases[] = {{17, 9, kYuvFormatNv12, 0, true},    {32, 32, kYuvFormatNv21, 2, true},
               {2, 2, kYuvFormatNv21, 0, true},     {1, 4, kYuvFormatNv12, 0, false},
               {8, 8, kYuvFormatInvalid, 0, false}, {8, 8, kYuvFormatNv12, 2, false},
               {8, 8, kYuvFormatNv21, 1, false},    {8, 8, kYuvFormatNv12, 3, false}};
  // Pixel format 0 takes the layout from the view; a named one must agree with it, so 2 passes for
  // NV21 and fails for NV12.
  for (const Case& k : cases) {
    // Chroma sizes round down: 17x9 luma has 8x4 pairs, 64 bytes. The two extra bytes keep the
    // vector non-empty for 1x4, whose chroma plane has width 0 and which must be refused.
    std::vector<uint8_t> luma(k.w * k.h, 100), chroma((k.w / 2) * (k.h / 2) * 2 + 2, 128);
    YuvReadView yuv(InterleavedReadViewU8(luma.data(), k.w, k.h, 1),
                    InterleavedReadViewU8(chroma.data(), k.w / 2, k.h / 2, 2), k.format);
    JpgEncodeOptions options;
    options.pixel_format = k.pixel_format;
    const std::string path = TempPath("yuv.jpg");
    EXPECT_EQ(WriteJpgYuvCommon(yuv, options, path, nullptr, nullptr), k.ok) << k.w << "x" << k.h;
    if (k.ok) {
      const std::string header = RunCommand("djpeg -pnm " + path + " | head -c 20");
      EXPECT_EQ(header.substr(0, 2), "P6");
      // The full luma size must come back: 17x9 may not shrink to 16x8.
      EXPECT_NE(header.find(std::to_string(k.w) + " " + std::to_string(k.h)), std::string::npos)
          << header;
    }
    remove(path.c_str());
  }
}

TEST(ExifText, Formatting) {
  EXPECT_EQ(FormatRational(1000000, 2.0), "2000000/1000000");
  // floor(-100 + 0.5) = floor(-99.5) = -100, so whole negative values survive the rounding.
  EXPECT_EQ(FormatRational(100, -1.0), "-100/100");
  EXPECT_EQ(FormatRational(100, NAN), "0/100");
  EXPECT_EQ(FormatDegrees(1000, 37.5), "37/1,30/1,0/1000");
  // The sign is dropped, since the hemisphere goes into a separate reference tag; 0.25 degrees is
  // 15 minutes.
  EXPECT_EQ(FormatDegrees(1000, -122.25), "122/1,15/1,0/1000");
}

TEST(ExifBuilder, TagTableAndInsertion) {
  size_t size;
  const ExifTagEntry* table = ExifTagTable(&size);
  // The counts below add up to this total, 45 + 57 + 4 + 31 = 137, so a new tag changes both the
  // total and one of them.
  EXPECT_EQ(size, 137u);
  int per_ifd[4] = {};
  for (size_t i = 0; i < size; ++i) ++per_ifd[table[i].ifd];
  EXPECT_EQ(per_ifd[IFD_IMAGE], 45);
  EXPECT_EQ(per_ifd[IFD_EXIF], 57);
  EXPECT_EQ(per_ifd[IFD_INTEROP], 4);
  EXPECT_EQ(per_ifd[IFD_GPS], 31);

  ExifBuilder b;
  android_log::Clear();
  // Unknown names, tags without a format and thumbnail tags outside IFD_IMAGE are refused at
  // insertion. Bad value texts are reported later, in CreateExif, as the next test shows.
  EXPECT_FALSE(b.InsertElementHelper("NoSuchTag", "1", false));
  EXPECT_TRUE(Logged("Tag name NoSuchTag not found"));
  EXPECT_TRUE(Logged("Unknown EXIF tag [NoSuchTag]"));
  EXPECT_FALSE(b.InsertElementHelper("JPEGProc", "1", false));
  EXPECT_TRUE(Logged("Tag JPEGProc format not specified"));
  EXPECT_FALSE(b.InsertElementHelper("Flash", "1", true));
  EXPECT_TRUE(Logged("Tag Flash invalid for thumbnail, must be IFD_IMAGE"));
}

TEST(ExifBuilder, FailedTagsAreLeftOutCleanly) {
  ExifBuilder b;
  b.InsertElementHelper("XResolution", "72", false);     // not a rational
  b.InsertElementHelper("BitsPerSample", "8,8", false);  // count 3 expected
  b.InsertElementHelper("Orientation", "70000", false);  // out of range: 0
  b.InsertElementHelper("Make", "Maker", false);
  b.InsertElementHelper("Orientation", "3", false);  // first one wins
  // Cleared after the insertions, so the messages checked below must come from CreateExif, where
  // the texts become binary values.
  android_log::Clear();
  uint8_t* out;
  uint32_t size;
  b.CreateExif(&out, &size, nullptr, 0);
  // The entry count of IFD0, read below, is at byte 14: after 6 bytes of "Exif\0\0" and 8 of TIFF
  // header.
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(Logged("Bad rational format [72]"));
  EXPECT_TRUE(Logged("Tag [258=8,8] has unexpected count (2), expected 3"));
  EXPECT_TRUE(Logged("Integer 70000 out of range [format 3]."));
  // IFD0 holds exactly the entries written: Make, Orientation, ExifOffset.
  EXPECT_EQ(out[14] | (out[15] << 8), 3);
  const std::string path = TempPath("exif.bin");
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(out + 6, 1, size - 6, f);  // the TIFF structure alone
  fclose(f);
  delete[] out;
  const std::string tags = RunCommand("exiftool -S -n -Orientation -Make " + path);
  // Orientation reads 0 and not 3: the out-of-range text became zero, yet it still holds the place
  // as the first entry.
  EXPECT_EQ(tags, "Orientation: 0\nMake: Maker\n");
  remove(path.c_str());
}

// Sends a record through the whole path, from JPEG writer to file to exiftool, so the tests
// compare what another reader sees.
class ExifEncodeTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Encode(const ExifMetadata& m) {
    RgbImage rgb(16, 8, 3);
    JpgEncodeOptions options;
    options.exif_metadata = &m;
    const std::string path = TempPath("exif.jpg");
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(WriteJpgRgb(path, rgb.image, options));
    auto tags = ExifTags(path);
    remove(path.c_str());
    return tags;
  }
};

TEST_F(ExifEncodeTest, DefaultRecord) {
  ExifMetadata m;
  auto tags = Encode(m);
  EXPECT_EQ(tags["[IFD0] Make"], "Invalid");
  EXPECT_EQ(tags["[IFD0] Model"], "Invalid");
  EXPECT_EQ(tags["[IFD0] Software"], "Tavik");
  EXPECT_EQ(tags["[IFD0] Orientation"], "6");
  EXPECT_EQ(tags["[ExifIFD] Flash"], "32");
  EXPECT_EQ(tags["[ExifIFD] ColorSpace"], "1");
  EXPECT_EQ(tags["[InteropIFD] InteropIndex"], "R98");
  EXPECT_EQ(tags["[ExifIFD] ExifImageWidth"], "16");
  EXPECT_EQ(tags["[ExifIFD] ISO"], "40");
  // Absence is checked with count(), as operator[] would insert an empty entry and return it.
  EXPECT_EQ(tags.count("[ExifIFD] FNumber"), 0u);
  EXPECT_EQ(tags.count("[ExifIFD] FocalLength"), 0u);
  EXPECT_EQ(tags.count("[GPS] GPSVersionID"), 0u);
  EXPECT_EQ(tags.count("[ExifIFD] MakerNoteUnknownText") + tags.count("[ExifIFD] MakerNoteUnknown"),
            0u);
}

TEST_F(ExifEncodeTest, CaptureValues) {
  ExifMetadata m;
  m.frame_metadata.exposure_time_ms = 2000;
  // Zero diopters means focus at infinity, which EXIF expresses by the numerator 0xFFFFFFFF, hence
  // the distance 4294967295 below.
  m.frame_metadata.focus_distance_diopters = 0;
  // The crop keeps half of each side, 0 to 0.5 and 0.25 to 0.75, so the zoom ratio is 1 / 0.5 = 2.
  m.crop_x0 = 0;
  m.crop_x1 = 0.5f;
  m.crop_y0 = 0.25f;
  m.crop_y1 = 0.75f;
  // Zero is a real time here, not "unset": the GPS date must still be written.
  m.gps.timestamp_s = 0;
  m.gps.latitude = 0;
  m.gps.longitude = 10;
  m.gps.altitude = 0;
  m.icc_profile = 2;
  m.capture_time_us = 1700000000123456;
  // Fixes the time zone so that the ModifyDate text is predictable. The setting stays in force for
  // later tests in this process.
  setenv("TZ", "UTC", 1);
  auto tags = Encode(m);
  EXPECT_EQ(tags["[ExifIFD] ExposureTime"], "2");
  EXPECT_EQ(tags["[ExifIFD] ShutterSpeedValue"], "2");  // APEX -1, shown as seconds
  EXPECT_EQ(tags["[ExifIFD] SubjectDistance"], "4294967295");
  EXPECT_EQ(tags["[ExifIFD] SubjectDistanceRange"], "3");
  EXPECT_EQ(tags["[ExifIFD] DigitalZoomRatio"], "2");
  // Zero falls on the side of the negative values: latitude 0 gives "S" and altitude 0 gives
  // reference 1.
  EXPECT_EQ(tags["[GPS] GPSLatitudeRef"], "S");
  EXPECT_EQ(tags["[GPS] GPSLongitudeRef"], "E");
  EXPECT_EQ(tags["[GPS] GPSAltitudeRef"], "1");
  EXPECT_EQ(tags["[GPS] GPSDateStamp"], "1970:01:01");
  EXPECT_EQ(tags["[ExifIFD] ColorSpace"], "65535");
  EXPECT_EQ(tags.count("[InteropIFD] InteropIndex"), 0u);
  EXPECT_EQ(tags["[IFD0] ModifyDate"], "2023:11:14 22:13:20");
  // The capture time splits into whole seconds for ModifyDate and the remaining 123456
  // microseconds for this tag.
  EXPECT_EQ(tags["[ExifIFD] SubSecTime"], "123456");
}

TEST(ExifEncode, ExposureTexts) {
  // The raw texts, read back from the block itself.
  ExifMetadata m;
  m.frame_metadata.exposure_time_ms = 2000;
  uint8_t* out;
  uint32_t size;
  ASSERT_TRUE(EncodeTavikExif(4, 4, m, &out, &size));
  const std::string block(reinterpret_cast<char*>(out), size);
  delete[] out;
  auto rational = [](uint32_t n, uint32_t d) {
    std::string s(8, '\0');
    memcpy(&s[0], &n, 4);
    memcpy(&s[4], &d, 4);
    return s;
  };
  EXPECT_NE(block.find(rational(2000000, 1000000)), std::string::npos);
  // The shutter speed is -log2(2 s) = -1, stored as the signed rational -100/100. Its numerator
  // has the same bits as the unsigned 2^32 - 100, hence the cast.
  EXPECT_NE(block.find(rational(static_cast<uint32_t>(-100), 100)), std::string::npos);
}

TEST(ExifEncode, StrippedTimestampsAreDeterministicAndMakernoteFallsBack) {
  ExifMetadata m;
  // The fixed seed repeats the same bytes on each run. Random bytes hardly compress, so 70000 of
  // them stay above what a 16-bit segment length can describe.
  std::mt19937 random(3);
  m.makernote.resize(70000);  // too big once compressed: replaced
  for (auto& b : m.makernote) b = static_cast<uint8_t>(random());
  m.gps.timestamp_s = 100;
  FLAGS_strip_jpg_timestamps = true;
  std::string blocks[2];
  for (std::string& block : blocks) {
    uint8_t* out;
    uint32_t size;
    ASSERT_TRUE(EncodeTavikExif(4, 4, m, &out, &size));
    block.assign(reinterpret_cast<char*>(out), size);
    delete[] out;
  }
  FLAGS_strip_jpg_timestamps = false;
  EXPECT_EQ(blocks[0], blocks[1]);
  // A GPS time of 100 s would give a date starting "1970:", so the timestamp flag must cover GPS
  // as well.
  EXPECT_EQ(blocks[0].find("1970:"), std::string::npos);
  EXPECT_NE(blocks[0].find("VQMR\x02"), std::string::npos);
  EXPECT_LT(blocks[0].size(), 2000u);  // the short replacement, not 70 kB

  // With this flag even the short replacement must be gone.
  FLAGS_strip_jpg_exif_makernote = true;
  uint8_t* out;
  uint32_t size;
  ASSERT_TRUE(EncodeTavikExif(4, 4, m, &out, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size).find("VQMR"), std::string::npos);
  delete[] out;
  FLAGS_strip_jpg_exif_makernote = false;
}

// The two thumbnails differ in size, 16x16 and 8x8, so the width read back tells which one was
// encoded.
TEST(ExifEncode, ThumbnailFromYuvIsPreferred) {
  std::vector<uint8_t> luma(16 * 16, 90), chroma(8 * 8 * 2, 128);
  TImage<uint8_t> rgb(8, 8, 3);
  ExifMetadata m;
  m.yuv_thumbnail = YuvWriteView(InterleavedWriteViewU8(luma.data(), 16, 16, 1),
                                 InterleavedWriteViewU8(chroma.data(), 8, 8, 2), kYuvFormatNv12);
  m.rgb_thumbnail = rgb;
  RgbImage image(32, 32, 3);
  JpgEncodeOptions options;
  options.exif_metadata = &m;
  const std::string path = TempPath("thumb.jpg");
  ASSERT_TRUE(WriteJpgRgb(path, image.image, options));
  auto tags = ExifTags(path);
  EXPECT_EQ(tags["[IFD1] ImageWidth"], "16");
  EXPECT_EQ(tags["[IFD1] Compression"], "6");
  const std::string thumb = TempPath("t.jpg");
  RunCommand("exiftool -b -ThumbnailImage " + path + " > " + thumb);
  EXPECT_EQ(RunCommand("djpeg -pnm " + thumb + " | head -c 9"), "P6\n16 16\n");
  remove(thumb.c_str());
  remove(path.c_str());
}

TEST(ExifEncode, ThumbnailTooLargeIsLeftOutWithZeroLength) {
  TImage<uint8_t> noise(480, 480, 3);
  std::mt19937 random(5);
  // Noise compresses badly: these 480 * 480 * 3 = 691200 samples give a JPEG too big for the EXIF
  // block, which has to fit in one marker segment.
  for (int64_t i = 0; i < noise.num_samples(); ++i) noise.mutable_base()[i] = random();
  ExifMetadata m;
  m.rgb_thumbnail = noise;
  RgbImage image(16, 16, 3);
  JpgEncodeOptions options;
  options.exif_metadata = &m;
  const std::string path = TempPath("bigthumb.jpg");
  android_log::Clear();
  // The write still succeeds; only the thumbnail data is lost, and its directory stays with length
  // 0.
  ASSERT_TRUE(WriteJpgRgb(path, image.image, options));
  EXPECT_TRUE(Logged("No space to write the thumbnail"));
  auto tags = ExifTags(path);
  EXPECT_EQ(tags["[IFD1] ThumbnailLength"], "0");
  EXPECT_EQ(tags["[IFD0] Make"], "Invalid");  // the rest of the block is intact
  remove(path.c_str());
}

// Every out-of-line value must start on a word boundary (TIFF requires it;
// strict readers reject or warn about odd offsets).
TEST(ExifBuilder, OutOfLineValuesStartOnEvenOffsets) {
  struct Case {
    const char* tag;
    const char* value;
  } cases[] = {
      {"Make", "Odd"},          // 4 bytes with the zero: inline
      {"Model", "Model5"},      // 7 bytes: leaves the data end odd
      {"Software", "abcdefgh"}, // 9 bytes: odd again
      {"Artist", "xy"},         // inline
      {"XResolution", "72/1"},  // rational right after odd data
      {"ImageDescription", "0123456789"},
      {"MakerNote", "12345"},   // UNDEFINED, odd length
      {"ExposureTime", "1/50"},
      {"UserComment", "abc"},
      {"FNumber", "18/10"},
  };
  ExifBuilder b;
  for (const Case& c : cases) ASSERT_TRUE(b.InsertElementHelper(c.tag, c.value, false)) << c.tag;
  const uint8_t thumb[] = {0xFF, 0xD8, 0xFF, 0xD9, 0};  // odd size, stays last
  uint8_t* out;
  uint32_t size;
  b.CreateExif(&out, &size, thumb, sizeof(thumb));
  ASSERT_NE(out, nullptr);
  const std::string block(reinterpret_cast<char*>(out), size);
  delete[] out;
  auto get16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(block[at]) |
                                 static_cast<uint8_t>(block[at + 1]) << 8);
  };
  auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
  // Types 3 and 8 are 16-bit integers, 4 and 9 are 32-bit, and 5 and 10 are rationals of two
  // 32-bit parts. The rest count as one byte, which holds for the text and UNDEFINED values used
  // here.
  auto type_size = [](uint32_t type) -> uint32_t {
    return type == 3 || type == 8 ? 2 : type == 4 || type == 9 ? 4 : type == 5 || type == 10 ? 8 : 1;
  };
  // Walks IFD0, the EXIF directory and IFD1 through their links.
  std::vector<uint32_t> dirs = {get32(10)};
  int out_of_line = 0;
  // The list grows during the walk, so the loop uses an index and asks size() again; push_back
  // would invalidate the iterators of a range-for.
  for (size_t d = 0; d < dirs.size(); ++d) {
    // Offsets count from the TIFF header, which follows the 6 bytes of "Exif\0\0".
    const size_t dir = 6 + dirs[d];
    ASSERT_EQ(dirs[d] % 2, 0u) << "directory at odd offset " << dirs[d];
    ASSERT_LE(dir + 2, block.size());
    const uint32_t entries = get16(dir);
    for (uint32_t i = 0; i < entries; ++i) {
      // After the 2-byte entry count come entries of 12 bytes: id 2, type 2, count 4 and value 4.
      const size_t e = dir + 2 + 12 * i;
      const uint32_t id = get16(e), type = get16(e + 2), count = get32(e + 4);
      const uint32_t value = get32(e + 8);
      if (id == 0x8769) dirs.push_back(value);
      // Up to 4 bytes sit in the entry itself; beyond that the value field holds an offset.
      // "Model5" with its zero takes 7 bytes and goes out of line.
      if (count * type_size(type) > 4) {
        ++out_of_line;
        EXPECT_EQ(value % 2, 0u) << "tag 0x" << std::hex << id << " at odd offset " << value;
        EXPECT_LE(6 + value + count * type_size(type), block.size());
      }
      // The thumbnail offset is a single 32-bit value held inline, so the check above does not
      // cover it.
      if (id == 0x0201) {
        EXPECT_EQ(value % 2, 0u) << "thumbnail at odd offset";
      }
    }
    // The link to the next directory follows the last entry; zero ends the chain.
    const uint32_t link = get32(dir + 2 + 12 * entries);
    if (link != 0) dirs.push_back(link);
  }
  EXPECT_EQ(dirs.size(), 3u);  // IFD0, EXIF, IFD1
  // Model (7 bytes), Software (9), XResolution (8), ImageDescription (11), MakerNote (5),
  // ExposureTime (8) and FNumber (8). Make, Artist and UserComment fit in their entries.
  EXPECT_EQ(out_of_line, 7);
  // The values read back unchanged.
  EXPECT_NE(block.find(std::string("Model5\0", 7)), std::string::npos);
  EXPECT_NE(block.find(std::string("abcdefgh\0", 9)), std::string::npos);
}

// A fully populated record written to a JPEG validates in exiftool with no
// layout warning. The only warnings left are for what the block is meant to
// carry: the pixel dimensions it records in IFD0 and IFD1, and our own
// makernote format, which exiftool cannot know.
TEST(ExifEncode, FullRecordValidatesCleanButForTheDimensionTags) {
  std::vector<uint8_t> luma(16 * 16, 90), chroma(8 * 8 * 2, 128);
  ExifMetadata m;
  m.yuv_thumbnail = YuvWriteView(InterleavedWriteViewU8(luma.data(), 16, 16, 1),
                                 InterleavedWriteViewU8(chroma.data(), 8, 8, 2), kYuvFormatNv12);
  m.static_metadata.make = "Maker";
  // Seven bytes with its zero, so this file also needs padding before the value that follows.
  m.static_metadata.model = "Model5";
  m.static_metadata.has_flash = true;
  m.static_metadata.sensor_physical_width_mm = 5.6f;
  m.static_metadata.sensor_physical_height_mm = 4.2f;
  m.software_suffix = "-1";
  m.frame_metadata.exposure_time_ms = 10;
  m.frame_metadata.f_number = 1.8f;
  m.frame_metadata.focal_length_mm = 4.4f;
  m.frame_metadata.focus_distance_diopters = 0.5f;
  m.frame_metadata.flash_mode = 1;
  m.white_balance_mode = 0;
  m.makernote = {1, 2, 3, 4, 5, 6, 7};
  m.gps.timestamp_s = 1700000000;
  m.gps.latitude = 37.5;
  m.gps.longitude = -122.25;
  m.gps.altitude = 12.5;
  m.gps.dop = 1.5;
  m.gps.processing_method = "GPS";
  m.capture_time_us = 1700000000123456;
  const std::string kImageDimensions =
      "Warning: [minor] IFD0 tag 0x0100 ImageWidth is not allowed in JPEG\n"
      "Warning: [minor] IFD0 tag 0x0101 ImageHeight is not allowed in JPEG\n";
  const std::string kDimensions =
      kImageDimensions +
      "Warning: [minor] IFD1 tag 0x0100 ImageWidth is not allowed in JPEG\n"
      "Warning: [minor] IFD1 tag 0x0101 ImageHeight is not allowed in JPEG\n";
  // Kept aside because the loop blanks the record's own view for the last case. It refers to luma
  // and chroma, which must outlive it.
  const YuvWriteView thumbnail = m.yuv_thumbnail;
  struct Case {
    int orientation;
    bool strip_makernote;
    bool with_thumbnail;
    std::string report;
  } cases[] = {
      {0, true, true, "Validate: 4 Warnings (all minor)\n" + kDimensions},
      {3, true, true, "Validate: 4 Warnings (all minor)\n" + kDimensions},
      {1, false, true,
       "Validate: 5 Warnings (all minor)\nWarning: [minor] Unrecognized MakerNotes\n" +
           kDimensions},
      // No thumbnail, no makernote: what the client tool writes.
      {0, true, false, "Validate: 2 Warnings (all minor)\n" + kImageDimensions},
  };
  for (const Case& c : cases) {
    m.orientation = c.orientation;
    m.yuv_thumbnail = c.with_thumbnail ? thumbnail : YuvWriteView();
    FLAGS_strip_jpg_exif_makernote = c.strip_makernote;
    RgbImage image(33, 17, 3);
    JpgEncodeOptions options;
    options.exif_metadata = &m;
    const std::string path = TempPath("validate.jpg");
    ASSERT_TRUE(WriteJpgRgb(path, image.image, options));
    FLAGS_strip_jpg_exif_makernote = false;
    // The whole report is compared, so one warning more or less fails the case: 2 for IFD0, 2 more
    // for IFD1 when there is a thumbnail, and 1 more when the makernote is kept.
    EXPECT_EQ(RunCommand("exiftool -validate -warning -a -S " + path), c.report)
        << "orientation " << c.orientation;
    remove(path.c_str());
  }
}

}  // namespace
}  // namespace tavik
