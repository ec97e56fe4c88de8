// Both in-house readers against symbols of our test encoder: decoding of
// sampled blocks with and without damage, and whole images at several sizes,
// rotations and perspectives.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barcode/common/galois_field.h"
#include "barcode/square/square4000_layout.h"
#include "barcode/square/square4000_reader.h"
#include "barcode/square/square8000_layout.h"
#include "barcode/square/square8000_reader.h"
#include "barcode/square/testing/square_encoder.h"
#include "barcode/square/testing/square_scan.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using testing::Binarisation;
using testing::RenderedImage;
using testing::SquareDrawing;
using testing::SquareRenderOptions;
using testing::SquareWords;

// Bundles the functions and layout constants of one symbology, so that one test body can run over
// both. The two constants below fill it by position, so a new member or a changed order must be
// carried into both.
struct Symbology {
  const char* name;
  int32_t format;
  bool (*encode)(const std::string&, int32_t, int32_t, SquareWords*);
  SquareDrawing (*draw)(const SquareWords&);
  bool (*decode)(const BitVector&, const BitVector&, BarcodeCandidate*);
  int32_t header_word_bits, payload_word_bits;
  // Half of a count, rounded down, is the number of wrong words the tests expect to be corrected:
  // 18 payload check words allow 9 errors, 17 allow 8.
  int32_t header_check_words, payload_check_words;
  int32_t finders;
};

// The last entries are plain integers in pairs, header before payload. Swapping two of them still
// compiles and would only show as failing tests.
const Symbology k4000 = {"0x4000",
                         kFormatInHouse4000,
                         testing::EncodeSquare4000,
                         testing::DrawSquare4000,
                         DecodeSquare4000,
                         kSquare4000HeaderWordBits,
                         kSquare4000PayloadWordBits,
                         kSquare4000HeaderCheckWords,
                         kSquare4000PayloadCheckWords,
                         3};
const Symbology k8000 = {"0x8000",
                         kFormatInHouse8000,
                         testing::EncodeSquare8000,
                         testing::DrawSquare8000,
                         DecodeSquare8000,
                         kSquare8000HeaderWordBits,
                         kSquare8000PayloadWordBits,
                         kSquare8000HeaderCheckWords,
                         kSquare8000PayloadCheckWords,
                         4};

// Decodes words as the reader would after sampling them.
bool DecodeWords(const Symbology& s, const SquareWords& words, std::string* value) {
  BarcodeCandidate candidate;
  if (!s.decode(testing::PackBitWords(words.header, s.header_word_bits),
                testing::PackBitWords(words.payload, s.payload_word_bits), &candidate)) {
    // The caller's string is left as it was, so a test that starts with an empty one can compare
    // it with "" after a refusal.
    return false;
  }
  EXPECT_EQ(candidate.format, s.format);
  *value = candidate.rawValue;
  return true;
}

// Changes `count` distinct words of `words` to other values (deterministic
// per generator state).
void Damage(std::mt19937* random, int32_t count, int32_t word_bits, std::vector<int32_t>* words) {
  // A partial shuffle of the indices: round k picks among those not yet used, so no word is hit
  // twice and exactly `count` words differ afterwards. `count` must not exceed the number of
  // words, or the modulus below becomes zero.
  std::vector<int32_t> positions;
  for (size_t k = 0; k < words->size(); ++k) positions.push_back(static_cast<int32_t>(k));
  for (int32_t k = 0; k < count; ++k) {
    const size_t pick = k + (*random)() % (positions.size() - k);
    std::swap(positions[k], positions[pick]);
    // The change is 1 to 2^word_bits - 1, for example 1 to 63 for six bits. XOR with a nonzero
    // value in that range alters the word and keeps it within its bits.
    const int32_t change = 1 + static_cast<int32_t>((*random)() % ((1u << word_bits) - 1));
    (*words)[positions[k]] ^= change;
  }
}

// Header and payload words of arbitrary values: what finder-like blobs
// around unrelated texture sample.
SquareWords RandomWords(const Symbology& s, std::mt19937* random) {
  SquareWords words;
  words.header.resize(6);
  // Twelve data words and their check words: 12 + 18 for 0x4000, 12 + 17 for 0x8000. The moduli
  // below keep the values within four and six bits.
  words.payload.resize(s.format == kFormatInHouse4000 ? 30 : 29);
  for (int32_t& w : words.header) w = (*random)() % 16;
  for (int32_t& w : words.payload) w = (*random)() % 64;
  return words;
}

RenderedImage LightCanvas(int32_t width, int32_t height) {
  RenderedImage canvas;
  canvas.width = width;
  canvas.height = height;
  // The same grey as the default `light` of SquareRenderOptions, so a pasted symbol's border
  // merges with the canvas without an edge.
  canvas.pixels.assign(static_cast<size_t>(width) * height, 235);
  return canvas;
}

// The check words are computed for the given data, so nothing needs correcting and the cases test
// only how data words are read or refused. In the first, 7 is 'H', 4 is 'E' and 37 is 'l'. The
// same payload is refused with 2 or 15 as the first 0x4000 header word, while 0x8000 reads with a
// 9 there.
TEST(SquareDecodeTest, TextOfTheDataWords) {
  struct Case {
    const Symbology& symbology;
    std::vector<int32_t> header_data, payload_data;
    bool decodes;
    // Zero bytes count as text, hence the explicit length 12 where they occur. That literal is
    // also split after its zero bytes, because "\009" would be taken as the octal escape \00
    // followed by '9'. The case shows words 62 and 63 both reading as a zero byte.
    std::string value;
  } const cases[] = {
      {k4000, {0, 0}, {7, 4, 37, 37, 40, 62, 22, 40, 43, 37, 29, 63}, true, "HEllo-World_"},
      {k4000, {1, 15}, {52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 0, 25}, true, "0123456789AZ"},
      {k4000, {2, 0}, {7, 4, 37, 37, 40, 62, 22, 40, 43, 37, 29, 63}, false, ""},
      {k4000, {15, 0}, {7, 4, 37, 37, 40, 62, 22, 40, 43, 37, 29, 63}, false, ""},
      // All 'A': what a blank area between three finders samples as.
      {k4000, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, ""},
      {k4000, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, "AAAAAAAAAAAB"},
      // Words 11, 10, ..., 0 hold 1, 2, ..., 12: the last word is read first.
      {k8000, {0, 0}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, true, "123456789abc"},
      {k8000,
       {9, 3},
       {61, 36, 35, 10, 9, 0, 63, 62, 1, 2, 3, 4},
       true,
       std::string("4321\0\0"
                   "09azAZ",
                   12)},
      {k8000, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, ""},
      {k8000, {0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, "000000000001"},
  };
  for (const Case& c : cases) {
    const Symbology& s = c.symbology;
    SquareWords words;
    words.header =
        testing::AppendCheckWords(GaloisField::Field16(), c.header_data, s.header_check_words);
    words.payload =
        testing::AppendCheckWords(GaloisField::Field64(), c.payload_data, s.payload_check_words);
    std::string value;
    EXPECT_EQ(DecodeWords(s, words, &value), c.decodes) << s.name << " " << c.value;
    // This holds for refused cases too: DecodeWords leaves the string empty and those cases expect
    // "".
    EXPECT_EQ(value, c.value) << s.name;
  }
}

// Sweeps the number of wrong words from none to the whole payload, for header damage that is still
// correctable. The payload must read up to half its check words and be refused from one error
// more.
TEST(SquareDecodeTest, DamageIsCorrectedOrTheSymbolRefused) {
  for (const Symbology* s : {&k4000, &k8000}) {
    SquareWords clean;
    ASSERT_TRUE(s->encode("Zy9x8w7v6u5T", 1, 4, &clean));
    const int32_t payload_words = static_cast<int32_t>(clean.payload.size());
    // The fixed seed makes the damage repeat from run to run, so a failure can be reproduced.
    std::mt19937 random(1234);
    for (int32_t header_errors = 0; header_errors <= s->header_check_words / 2; ++header_errors) {
      for (int32_t errors = 0; errors <= payload_words; ++errors) {
        for (int32_t trial = 0; trial < 8; ++trial) {
          // Damage is applied to a fresh copy, since errors left over from an earlier trial would
          // add to the count under test.
          SquareWords words = clean;
          Damage(&random, header_errors, s->header_word_bits, &words.header);
          Damage(&random, errors, s->payload_word_bits, &words.payload);
          std::string value;
          const bool decoded = DecodeWords(*s, words, &value);
          // Integer division sets the limit: 18 / 2 = 9 and 17 / 2 = 8, so the odd check word of
          // 0x8000 corrects nothing more.
          if (errors <= s->payload_check_words / 2) {
            EXPECT_TRUE(decoded) << s->name << " " << errors << " errors";
            EXPECT_EQ(value, "Zy9x8w7v6u5T") << s->name << " " << errors << " errors";
          } else {
            EXPECT_FALSE(decoded) << s->name << " " << errors << " errors: " << value;
          }
        }
      }
    }
    // A header beyond correction either fails or is corrected to another
    // header; the text comes from the payload alone and stays right.
    for (int32_t trial = 0; trial < 64; ++trial) {
      SquareWords words = clean;
      // Alternates between one and two errors past the limit; with four header check words that is
      // three and four wrong words.
      Damage(&random, s->header_check_words / 2 + 1 + trial % 2, s->header_word_bits,
             &words.header);
      std::string value;
      if (DecodeWords(*s, words, &value)) {
        EXPECT_EQ(value, "Zy9x8w7v6u5T") << s->name;
      }
    }
  }
}

// Random words almost surely lie too far from a valid codeword to be corrected, so a reader that
// accepts them has lost a check. The seed fixes which words are tried.
TEST(SquareDecodeTest, ArbitraryCellsAreRefused) {
  std::mt19937 random(99);
  for (const Symbology* s : {&k4000, &k8000}) {
    for (int32_t trial = 0; trial < 200; ++trial) {
      const SquareWords words = RandomWords(*s, &random);
      std::string value;
      EXPECT_FALSE(DecodeWords(*s, words, &value)) << s->name << " " << trial;
    }
    // All cells dark.
    SquareWords dark;
    // With every bit set, a four-bit word is 15 and a six-bit word is 63.
    dark.header.assign(6, 15);
    dark.payload.assign(s == &k4000 ? 30 : 29, 63);
    std::string value;
    EXPECT_FALSE(DecodeWords(*s, dark, &value)) << s->name;
  }
}

float Distance(BarcodePoint a, BarcodePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

RenderedImage Render(const Symbology& s, const std::string& text, const SquareRenderOptions& o,
                     BarcodePoint corners[4]) {
  SquareWords words;
  // EXPECT is used because ASSERT cannot return from a function with a result. If encoding fails,
  // the words stay empty and the drawing holds finders only.
  EXPECT_TRUE(s.encode(text, 0, 0, &words)) << text;
  return testing::RenderSquareDrawing(s.draw(words), o, corners);
}

// Takes text through encoding, drawing, rendering and scanning, then compares both the text and
// the reported corners. The cases spread size, rotation, perspective and noise over both
// binarisations.
TEST(SquareReaderTest, RoundTripThroughTheEncoder) {
  struct Case {
    const Symbology& symbology;
    std::string text;
    float size, rotation, perspective;
    int32_t noise;
    Binarisation binarisation;
    // When not 0: the symbol sits in the middle of a camera-like frame of
    // this size.
    int32_t frame_width, frame_height;
  } const cases[] = {
      {k4000, "Hello-World_", 200, 0, 0, 0, Binarisation::kBlock, 0, 0},
      {k4000, "Hello-World_", 200, 0, 0, 0, Binarisation::kHistogramRows, 0, 0},
      {k4000, "zzzzzzzzzzzz", 320, 17, 0, 10, Binarisation::kBlock, 0, 0},
      {k4000, "_-_-_-_-_-_-", 320, 90, 0.05f, 10, Binarisation::kHistogramRows, 0, 0},
      {k4000, "0123456789AB", 500, 200, 0.05f, 10, Binarisation::kHistogramRows, 0, 0},
      {k4000, "QRSTUVWXYZab", 500, 300, 0.1f, 0, Binarisation::kBlock, 0, 0},
      {k4000, "AAAAAAAAAAA9", 720, 45, 0, 8, Binarisation::kBlock, 0, 0},
      {k4000, "CameraFrame0", 300, 33, 0, 4, Binarisation::kBlock, 1000, 800},
      {k4000, "CameraFrame1", 300, 150, 0, 4, Binarisation::kHistogramRows, 900, 900},
      {k8000, "Hello0World9", 200, 0, 0, 0, Binarisation::kBlock, 0, 0},
      {k8000, "Hello0World9", 200, 0, 0, 0, Binarisation::kHistogramRows, 0, 0},
      {k8000, "ZZZZZZZZZZZZ", 320, 17, 0.05f, 10, Binarisation::kBlock, 0, 0},
      {k8000, "abcdefghijkl", 320, 90, 0.15f, 10, Binarisation::kHistogramRows, 0, 0},
      {k8000, "mnopqrstuvwx", 500, 200, 0.1f, 10, Binarisation::kBlock, 0, 0},
      {k8000, "yzABCDEFGHIJ", 500, 300, 0.2f, 0, Binarisation::kHistogramRows, 0, 0},
      {k8000,
       std::string("0000\0"
                   "0000000",
                   12),
       720, 45, 0, 8, Binarisation::kBlock, 0, 0},
      {k8000, "CameraFrame0", 300, 33, 0.1f, 4, Binarisation::kBlock, 1000, 800},
      {k8000, "CameraFrame1", 300, 150, 0, 4, Binarisation::kHistogramRows, 900, 900},
  };
  for (const Case& c : cases) {
    SquareRenderOptions o;
    o.size = c.size;
    o.rotation = c.rotation;
    o.perspective = c.perspective;
    o.noise = c.noise;
    BarcodePoint corners[4];
    RenderedImage image = Render(c.symbology, c.text, o, corners);
    if (c.frame_width > 0) {
      // The offsets must be taken before `image` is replaced by the frame, as they need the symbol
      // image's own size. The division is done in integers, so the shift is a whole number of
      // pixels.
      const float dx = static_cast<float>((c.frame_width - image.width) / 2);
      const float dy = static_cast<float>((c.frame_height - image.height) / 2);
      image = testing::CameraFrame(c.frame_width, c.frame_height, image);
      // The renderer gave the corners relative to the small image; they move with it to stay
      // comparable with the reader's points.
      for (BarcodePoint& p : corners) p = BarcodePoint{p.x + dx, p.y + dy};
    }
    const std::vector<BarcodeCandidate> found =
        testing::ScanSquare(image.View(), c.symbology.format, c.binarisation);
    const std::string label = std::string(c.symbology.name) + " size " + std::to_string(c.size) +
                              " rotation " + std::to_string(c.rotation);
    // A fatal check, because the lines after it index found[0]; the later one on the number of
    // points protects the corner loop in the same way.
    ASSERT_EQ(found.size(), 1u) << label;
    EXPECT_EQ(found[0].format, c.symbology.format) << label;
    EXPECT_EQ(found[0].rawValue, c.text) << label;
    ASSERT_EQ(found[0].points.size(), 4u) << label;
    // Three finders fix only an affine map, so under perspective the 0x4000
    // corners drift with the distance from the finders.
    const float tolerance =
        2 + c.size * (0.02f + (c.symbology.finders == 3 ? 0.5f * c.perspective : 0));
    // Corners are compared by index, so the reader must report them in the renderer's order and
    // not merely as the same set. At size 500 and perspective 0.1 the tolerance is 2 + 500 * 0.07
    // = 37 pixels with three finders and 2 + 500 * 0.02 = 12 with four.
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_LT(Distance(found[0].points[k], corners[k]), tolerance) << label << " " << k;
    }
  }
}

// The same limits as in the word tests, but with the wrong words drawn as cells and read back from
// pixels. The payload counts are the last correctable one, one more, and as many as there are
// check words.
TEST(SquareReaderTest, PrintedDamageIsCorrectedOrNothingIsRead) {
  struct Case {
    const Symbology& symbology;
    int32_t header_errors, payload_errors;
    bool decodes;
  } const cases[] = {
      {k4000, 2, 9, true}, {k4000, 0, 10, false}, {k4000, 0, 18, false},
      {k8000, 2, 8, true}, {k8000, 0, 9, false},  {k8000, 0, 17, false},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    const Symbology& s = c.symbology;
    for (int32_t trial = 0; trial < 3; ++trial) {
      SquareWords words;
      ASSERT_TRUE(s.encode("DamagedCells", 0, 0, &words));
      // Damage comes after encoding and before drawing, so the check words still belong to the
      // original text.
      Damage(&random, c.header_errors, s.header_word_bits, &words.header);
      Damage(&random, c.payload_errors, s.payload_word_bits, &words.payload);
      SquareRenderOptions o;
      o.size = 300;
      o.rotation = 30.0f * trial;
      o.noise = 6;
      const RenderedImage image = testing::RenderSquareDrawing(s.draw(words), o, nullptr);
      const std::vector<BarcodeCandidate> found =
          testing::ScanSquare(image.View(), s.format, Binarisation::kBlock);
      if (c.decodes) {
        ASSERT_EQ(found.size(), 1u) << s.name << " " << c.payload_errors;
        EXPECT_EQ(found[0].rawValue, "DamagedCells") << s.name;
      } else {
        // The streamed message is evaluated only when the expectation fails, that is when `found`
        // has an element, so found[0] is not read from an empty vector.
        EXPECT_TRUE(found.empty())
            << s.name << " " << c.payload_errors << ": " << found[0].rawValue;
      }
    }
  }
}

// Paints a light disc over the image (wiping out what lies there).
void Wipe(float cx, float cy, float radius, RenderedImage* image) {
  for (int32_t y = 0; y < image->height; ++y) {
    for (int32_t x = 0; x < image->width; ++x) {
      // Distances are measured from pixel centres, hence the half pixel, which matches the
      // coordinates the renderer uses.
      if (std::hypot(x + 0.5f - cx, y + 0.5f - cy) <= radius) {
        image->pixels[static_cast<size_t>(y) * image->width + x] = 235;
      }
    }
  }
}

// Wipes one finder out of a readable symbol and expects no result, although the data cells could
// still be sampled.
TEST(SquareReaderTest, TooFewFindersReadNothing) {
  // The symbol at 300 pixels across the reference square, no rotation: a
  // finder's image lies at margin + (reference - extent origin) * scale.
  struct Case {
    const Symbology& symbology;
    CellPoint finder;
    // One reference unit is 0.375 pixels for 0x4000 and 15 pixels for 0x8000. The finders reach
    // 52.5 and 1.1 units from their centres to the sides, about 19.7 and 16.5 pixels, so the discs
    // of 25 and 20 pixels go beyond that.
    float reference_origin, scale, radius;
  } const cases[] = {
      {k4000, kSquare4000Finders[1], 100, 300.0f / 800, 25},
      {k8000, kSquare8000Finders[3], 0, 300.0f / 20, 20},
  };
  for (const Case& c : cases) {
    SquareRenderOptions o;
    o.size = 300;
    RenderedImage image = Render(c.symbology, "TooFewFinder", o, nullptr);
    // The intact symbol must read first; otherwise the empty result after wiping would prove
    // nothing about the finder.
    ASSERT_EQ(testing::ScanSquare(image.View(), c.symbology.format, Binarisation::kBlock).size(),
              1u);
    // This formula holds only without rotation and perspective, when the extent's top-left corner
    // lands exactly at (margin, margin).
    Wipe(o.margin + (c.finder.x - c.reference_origin) * c.scale,
         o.margin + (c.finder.y - c.reference_origin) * c.scale, c.radius, &image);
    EXPECT_TRUE(testing::ScanSquare(image.View(), c.symbology.format, Binarisation::kBlock).empty())
        << c.symbology.name;
  }
}

// The finders are intact here, so the reader gets as far as sampling cells and the refusal has to
// come from the words.
TEST(SquareReaderTest, FindersAroundBlankOrRandomCellsReadNothing) {
  std::mt19937 random(5);
  for (const Symbology* s : {&k4000, &k8000}) {
    for (int32_t trial = 0; trial < 6; ++trial) {
      SquareWords words = RandomWords(*s, &random);
      // The first trial leaves every cell light.
      if (trial == 0) {
        // All zeros is a valid Reed-Solomon codeword, so the check words alone cannot reject a
        // blank symbol; the reader has to refuse it separately.
        words.header.assign(words.header.size(), 0);
        words.payload.assign(words.payload.size(), 0);
      }
      SquareRenderOptions o;
      o.size = 260;
      // Rotations run from 0 to 250 degrees in steps of 50.
      o.rotation = 50.0f * trial;
      const RenderedImage image = testing::RenderSquareDrawing(s->draw(words), o, nullptr);
      for (Binarisation b : {Binarisation::kBlock, Binarisation::kHistogramRows}) {
        EXPECT_TRUE(testing::ScanSquare(image.View(), s->format, b).empty())
            << s->name << " " << trial;
      }
    }
  }
}

// Either symbol is an acceptable result. What must not come out is a text sampled across both,
// from finders of one combined with finders of the other.
TEST(SquareReaderTest, TwoSymbolsInOneImageGiveOneOfThemIntact) {
  for (const Symbology* s : {&k4000, &k8000}) {
    SquareRenderOptions o;
    o.size = 220;
    o.margin = 10;
    const RenderedImage left = Render(*s, "LeftSymbol00", o, nullptr);
    o.rotation = 90;
    const RenderedImage right = Render(*s, "RightSymbol1", o, nullptr);
    // The 20 extra pixels leave a light strip of 10 on the outer sides. Between the symbols lie
    // only their two margins of 10 pixels.
    RenderedImage both =
        LightCanvas(left.width + right.width + 20, std::max(left.height, right.height) + 20);
    testing::Paste(left, 10, 10, &both);
    testing::Paste(right, left.width + 10, 10, &both);
    const std::vector<BarcodeCandidate> found =
        testing::ScanSquare(both.View(), s->format, Binarisation::kBlock);
    ASSERT_EQ(found.size(), 1u) << s->name;
    EXPECT_TRUE(found[0].rawValue == "LeftSymbol00" || found[0].rawValue == "RightSymbol1")
        << s->name << ": " << found[0].rawValue;
  }
}

// Adds light lines below one fixed rendering, so the symbol's pixels and position are the same in
// each round and only the image height changes. A failure therefore points to how the reader uses
// the height.
TEST(Square8000ReaderTest, ReferenceGridFollowsTheImagesLineCount) {
  SquareRenderOptions o;
  o.size = 300;
  o.rotation = 10;
  const RenderedImage symbol = Render(k8000, "LineCount123", o, nullptr);
  for (int32_t extra : {0, 1, 7, 13, 140, 333}) {
    RenderedImage image = LightCanvas(symbol.width, symbol.height + extra);
    testing::Paste(symbol, 0, 0, &image);
    const std::vector<BarcodeCandidate> found =
        testing::ScanSquare(image.View(), kFormatInHouse8000, Binarisation::kBlock);
    ASSERT_EQ(found.size(), 1u) << image.height << " lines";
    EXPECT_EQ(found[0].rawValue, "LineCount123") << image.height << " lines";
  }
}

}  // namespace
}  // namespace barcode
