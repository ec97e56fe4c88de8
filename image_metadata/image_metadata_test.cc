/*
 * Tests the ICC profiles, the makernote container and the derived EXIF values. Profiles and gzip
 * members are written to a scratch directory and read back by separate programs (Pillow in Python,
 * transicc and gzip), so the bytes are judged by other implementations as well as by this code.
 * Tests that expect a warning clear the captured Android log first, then call the function and
 * search the records. The external programs must be installed for the tests that use them.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/md5.h"
#include "gtest/gtest.h"
#include "image_metadata/exif_metadata.h"
#include "image_metadata/icc_profile.h"
#include "image_metadata/makernote.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace tavik {
namespace {

// The file name depends on the suffix alone, so a second call with the same suffix overwrites the
// first file; callers finish with one before writing the next.
std::string WriteTemp(const std::vector<uint8_t>& bytes, const char* suffix) {
  // In the program's own directory, which goes at exit.
  static const util::ScratchDir dir("image_metadata_test_");
  std::string path = dir.File(std::string("image") + suffix);
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

// Error output is folded into the returned text, which lets a caller compare a quiet success with
// an empty string. Appending by count keeps zero bytes in binary output. The status comes from
// pclose, where 0 means the command exited with 0.
std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// Searches whatever has been recorded since the last Clear(), so an earlier message could satisfy
// it if a test did not clear first.
bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.tag == "libTavik" && r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(IccProfile, BuiltInProfilesHaveTheirSizesAndLcmsReadsThem) {
  struct Case {
    int code;
    size_t size;
    const char* description;
  } cases[] = {{1, 596, "sRGB IEC61966-2.1"}, {2, 584, "Display P3"}};
  for (const Case& k : cases) {
    const uint8_t* data;
    size_t size;
    // Fatal on failure, because data and size are not set when the lookup returns false.
    ASSERT_TRUE(LookupIccProfile(k.code, &data, &size));
    EXPECT_EQ(size, k.size);
    std::vector<uint8_t> bytes(data, data + size);
    // The profile ID is the MD5 of the profile with the ID zeroed.
    std::vector<uint8_t> zeroed = bytes;
    // Bytes 84 to 99 hold the ID. Flags and intent need no clearing here because the writer leaves
    // them zero.
    memset(&zeroed[84], 0, 16);
    uint8_t md5[16];
    MD5Digest(zeroed.data(), zeroed.size(), md5);
    EXPECT_EQ(memcmp(md5, &bytes[84], 16), 0);
    const std::string path = WriteTemp(bytes, ".icc");
    int status;
    const std::string out =
        RunCommand(std::string(CALYRA_PYTHON) +
                       " -c \"from PIL import ImageCms; p = ImageCms.getOpenProfile('" + path +
                       "'); print(ImageCms.getProfileDescription(p).strip()); "
                       "print(p.profile.version, p.profile.xcolor_space)\"",
                   &status);
    EXPECT_EQ(status, 0) << out;
    // The space after RGB belongs to the four-character colour space signature.
    EXPECT_EQ(out, std::string(k.description) + "\n4.0 RGB \n");
    // lcms builds a transform from it.
    const std::string t =
        RunCommand("echo '1 0 0' | transicc -i " + path + " -o '*XYZ' -n", &status);
    // A shell pipeline reports its last command, so this is the status of transicc and not of
    // echo.
    EXPECT_EQ(status, 0) << t;
    remove(path.c_str());
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  for (int code : {0, 3, 7, -1}) EXPECT_FALSE(LookupIccProfile(code, &data, &size)) << code;
  EXPECT_NE(FindIccProfile("sRGB_parametric.icc"), nullptr);
  EXPECT_EQ(FindIccProfile("sRGB.icc"), nullptr);
}

TEST(MakerNote, ScrambleIsItsOwnInverse) {
  // 37 bytes take four whole 8-byte keystream words and five bytes of a fifth, so a partial last
  // word is covered too.
  std::vector<uint8_t> bytes(37);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> once = ScrambleMakerNote(bytes);
  EXPECT_NE(once, bytes);
  EXPECT_EQ(ScrambleMakerNote(once), bytes);
}

TEST(MakerNote, PayloadComesBackThroughGzip) {
  for (size_t n : {size_t{1}, size_t{100}, size_t{20000}}) {
    std::vector<uint8_t> payload(n);
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>("makernote"[i % 9]);
    const std::vector<uint8_t> note = EncodeMakerNote(payload);
    // 5 bytes of container prefix, 10 of gzip header and 8 of trailer; the strict comparison
    // demands some deflate data as well.
    ASSERT_GT(note.size(), 5u + 10 + 8);
    EXPECT_EQ(std::string(note.begin(), note.begin() + 4), "VQMR");
    EXPECT_EQ(note[4], 2);
    // Scrambling again undoes it. The first five bytes are left out because they are stored plain
    // and the keystream starts after them.
    const std::vector<uint8_t> member =
        ScrambleMakerNote(std::vector<uint8_t>(note.begin() + 5, note.end()));
    // A fixed header, with no time or file name, keeps the output the same from run to run.
    const uint8_t header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0x02, 0xFF};
    EXPECT_EQ(memcmp(member.data(), header, 10), 0);
    const std::string path = WriteTemp(member, ".gz");
    int status;
    // gzip checks the CRC and length in the trailer here, which the code under test computes
    // itself.
    EXPECT_EQ(RunCommand("gzip -t " + path, &status), "");
    EXPECT_EQ(status, 0);
    const std::string out = RunCommand("gzip -dc " + path, &status);
    EXPECT_EQ(out, std::string(payload.begin(), payload.end()));
    remove(path.c_str());
  }
}

TEST(MakerNote, IncompressiblePayloadNearTheLimitIsDiscarded) {
  std::mt19937 random(7);
  // Random bytes do not shrink, and 65500 plus 23 bytes of framing is 65523, still 12 below the
  // limit. The cost of deflate's own blocks carries it over. The fixed seed repeats the same bytes
  // in each run.
  std::vector<uint8_t> payload(65500);
  for (auto& b : payload) b = static_cast<uint8_t>(random());
  android_log::Clear();
  EXPECT_TRUE(EncodeMakerNote(payload).empty());
  // An empty result also stands for failed compression, so the message shows which path was taken.
  EXPECT_TRUE(Logged("MakerNote too large to fit in EXIF. Discarding."));
}

TEST(ExifMetadata, DerivedValues) {
  ExifMetadata m;
  EXPECT_EQ(ExifIso(m), 40);
  m.static_metadata.iso_range[0] = 50;
  m.frame_metadata.analog_gain = 2;
  m.frame_metadata.digital_gain = 1.5f;
  m.frame_metadata.post_digital_gain = 3;
  // Only the larger digital gain counts; multiplying by both would give 450.
  EXPECT_EQ(ExifIso(m), 300);
  // Gives 50 * 1e6 * 3 = 1.5e8, far above what the tag can hold.
  m.frame_metadata.analog_gain = 1e6f;
  android_log::Clear();
  EXPECT_EQ(ExifIso(m), 65535);
  EXPECT_TRUE(Logged("not representable as EXIF tag, clipping to 65535."));

  const int orientation[][2] = {{0, 6}, {1, 3}, {2, 8}, {3, 1}, {4, 0}, {-1, 0}};
  for (const auto& o : orientation) {
    m.orientation = o[0];
    EXPECT_EQ(ExifOrientation(m), o[1]) << o[0];
  }
}

TEST(ExifMetadata, Flash) {
  // The rows also pin down precedence: a camera without a flash gives 32 even when both modes are
  // unknown, and forced off gives 16 although the frame says it fired.
  struct Case {
    bool has_flash;
    int ui, frame;
    bool ok;
    int value;
    const char* message;
  } cases[] = {
      {false, 3, 2, true, 32, nullptr},
      {true, 1, 0, true, 9, nullptr},
      {true, 2, 1, true, 16, nullptr},
      {true, 3, 1, false, 0, "UI-level flash mode not known; can't set EXIF properly."},
      {true, 9, 1, false, 0, "Invalid UI-level flash mode!"},
      {true, 0, 1, true, 25, nullptr},
      {true, 0, 0, true, 24, nullptr},
      {true, 0, 2, false, 0, "Flash mode unknown; can't set EXIF properly."},
      {true, 0, 5, false, 0, "Unrecognized flash mode; can't set EXIF properly."},
  };
  for (const Case& k : cases) {
    ExifMetadata m;
    m.static_metadata.has_flash = k.has_flash;
    m.ui_flash_mode = k.ui;
    m.frame_metadata.flash_mode = k.frame;
    android_log::Clear();
    int flash = -1;
    EXPECT_EQ(ExifFlash(m, &flash), k.ok) << k.ui << " " << k.frame;
    // The value is compared only on success; the failing paths do not write it.
    if (k.ok) {
      EXPECT_EQ(flash, k.value);
    }
    if (k.message != nullptr) {
      EXPECT_TRUE(Logged(std::string("Flash: ") + k.message));
    }
  }
}

TEST(ExifMetadataDeathTest, ApertureNeedsAnFNumber) {
  ExifMetadata m;
  // The pattern is a regular expression, hence the escaped bars and parentheses, and it quotes the
  // source text of the CHECK, so rewording that condition breaks this test.
  EXPECT_DEATH(ExifApertureValue(m),
               "Check failed: frame_metadata.f_number > 0.0f \\|\\| "
               "static_metadata.available_f_numbers.size\\(\\) == 1");
  m.static_metadata.available_f_numbers = {2.0f};
  // A single available f-number stands in for the frame's missing one: 2 * log2(2) = 2.
  EXPECT_DOUBLE_EQ(ExifApertureValue(m), 2.0);
}

}  // namespace
}  // namespace tavik
