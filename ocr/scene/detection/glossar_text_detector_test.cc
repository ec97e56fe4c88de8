#include "ocr/scene/detection/glossar_text_detector.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/testing/page_builder.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

bool Logged(int priority, const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Settings(const GlossarDetectorSettings& s) { return s.SerializeAsString(); }

std::unique_ptr<TextDetector> Make(const GlossarDetectorSettings& s) {
  return std::unique_ptr<TextDetector>(
      TextDetector::Create("GlossarTextDetector", Settings(s), nullptr));
}

TEST(GlossarCreateTest, SettingsAndLanguages) {
  GlossarDetectorSettings absent;
  EXPECT_NE(Make(absent), nullptr) << "an absent language is English";
  for (const char* code : {"en", "zh", "ja", "ko"}) {
    GlossarDetectorSettings s;
    s.set_language_code(code);
    EXPECT_NE(Make(s), nullptr) << code;
  }
  struct Case {
    const char* code;
    const char* log;
  } bad[] = {{"de", "Found invalid language code de."}, {"", "Found invalid language code ."}};
  for (const Case& c : bad) {
    android_log::Clear();
    GlossarDetectorSettings s;
    s.set_language_code(c.code);
    EXPECT_EQ(Make(s), nullptr) << c.code;
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, c.log)) << c.log;
  }
  for (int32_t arena : {0, -5}) {
    GlossarDetectorSettings s;
    s.set_line_detector_param(arena);
    EXPECT_EQ(Make(s), nullptr) << arena;
  }
}

TEST(GlossarCreateTest, EnvelopeFailures) {
  TextDetectorSettings envelope;
  envelope.set_detector_name("GlossarTextDetector");
  android_log::Clear();
  EXPECT_EQ(TextDetector::Create(envelope, nullptr), nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "No settings."));

  envelope.set_detector_settings("\xff\xff\xff");
  android_log::Clear();
  EXPECT_EQ(TextDetector::Create(envelope, nullptr), nullptr);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Parse failed."));

  envelope.set_detector_name("RegionProposalTextDetector");
  envelope.set_detector_settings("");
  GlossarTextDetector direct(envelope, nullptr);
  EXPECT_FALSE(direct.IsInitialized());
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "Name mismatch: RegionProposalTextDetector vs GlossarTextDetector"));
}

// A detector that failed to set up has no engine: running it is a caller's
// error, a fatal check whose text carries "Check failed: " once.
TEST(GlossarCreateTest, FatalChecksNameTheFailedCheckOnce) {
  TextDetectorSettings envelope;
  envelope.set_detector_name("RegionProposalTextDetector");
  envelope.set_detector_settings("");
  GlossarTextDetector direct(envelope, nullptr);
  ASSERT_FALSE(direct.IsInitialized());
  PixPtr page(pixCreate(64, 32, 8));
  std::vector<DetectionBox> detections;
  EXPECT_DEATH(direct.Detect(page.get(), nullptr, &detections),
               "glossar_text_detector\\.cc:[0-9]+ Check failed: ocr != nullptr \n");
}

TEST(GlossarCreateTest, Slots) {
  auto d = Make(GlossarDetectorSettings());
  ASSERT_NE(d, nullptr);
  android_log::Clear();
  d->SetNumThreads(7);
  EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "glossar set num threads: 7"));
  EXPECT_EQ(d->GetNumThreads(), 7);
  EXPECT_EQ(d->GetMaxImageSize(), 0);
  d->SetMaxImageSize(100);
  EXPECT_EQ(d->GetMaxImageSize(), 100);
  Boxa* boxes = nullptr;
  const util::Status s = d->DetexPixImpl(nullptr, &boxes, nullptr, nullptr);
  EXPECT_EQ(s.code(), util::error::UNIMPLEMENTED);
  EXPECT_EQ(s.message(), "");
  EXPECT_EQ(d->GetThreshold(), 0.0f);
}

TEST(GlossarScaleTest, ScaleTable) {
  struct Case {
    int w, h, limit;
    float downscale, scale;
  } cases[] = {
      {4000, 3000, 1000, 2, 0.25f}, {4000, 3000, 1000, 0, 0.25f}, {4000, 3000, 2500, 2, 0.5f},
      {800, 600, 1000, 2, 1.0f},    {4000, 3000, 0, 2, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(GlossarTextDetector::ScaleForLimit(c.w, c.h, c.limit, c.downscale), c.scale);
  }
}

TEST(GlossarScaleTest, ScaleAndPadRepeatsTheEdges) {
  PixPtr pix(pixCreate(20, 20, 8));
  pixSetPixel(pix.get(), 19, 19, 77);
  PixPtr padded(GlossarTextDetector::ScaleAndPad(pix.get(), 1.0f));
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(pixGetWidth(padded.get()), 32);
  EXPECT_EQ(pixGetHeight(padded.get()), 32);
  l_uint32 v = 0;
  pixGetPixel(padded.get(), 31, 31, &v);
  EXPECT_EQ(v, 77u);
  kyro::KYROImage small;
  EXPECT_FALSE(GlossarTextDetector::PixToKYROImage(pix.get(), nullptr, &small));
}

// Every pixel of the padded image and of the engine image is the page's own
// (the pads the nearest edge pixel's), on a page whose width and height are
// no multiple of the word or of the 32-pixel pad.
TEST(GlossarScaleTest, PaddedAndEngineImagesHoldEveryPixel) {
  const int w = 70, h = 45;
  PixPtr pix(pixCreate(w, h, 8));
  uint32_t seed = 99;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      pixSetPixel(pix.get(), x, y, (seed >> 16) & 255);
    }
  }
  auto at = [](Pix* p, int x, int y) {
    l_uint32 v = 0;
    pixGetPixel(p, x, y, &v);
    return static_cast<int>(v);
  };
  PixPtr padded(GlossarTextDetector::ScaleAndPad(pix.get(), 1.0f));
  ASSERT_NE(padded, nullptr);
  ASSERT_EQ(pixGetWidth(padded.get()), 96);
  ASSERT_EQ(pixGetHeight(padded.get()), 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      ASSERT_EQ(at(padded.get(), x, y), at(pix.get(), std::min(x, w - 1), std::min(y, h - 1)))
          << x << "," << y;
    }
  }
  kyro::KYROImage image;
  ASSERT_TRUE(GlossarTextDetector::PixToKYROImage(pix.get(), nullptr, &image));
  const kyro::KYROImage::Plane* plane = image.GetPlane(0);
  ASSERT_NE(plane, nullptr);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(plane->data[static_cast<size_t>(y) * plane->stride + x], at(pix.get(), x, y))
          << x << "," << y;
    }
  }
}

// A colour page with every channel apart: each pixel's red, green and blue
// drawn from a seeded generator.
PixPtr NoiseColourPage(int w, int h, uint32_t seed) {
  PixPtr pix(pixCreate(w, h, 32));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      pixSetPixel(pix.get(), x, y, seed & 0xffffff00u);
    }
  }
  return pix;
}

// The colour road's one-pass frame holds the bytes of the grey road's
// (ConvertRgbToGray, ScaleAndPad, PixToKYROImage), for sizes on and off the
// 32-pixel pad and the 4-pixel word, with and without a region, in one
// buffer that grows and shrinks from page to page.
TEST(GlossarScaleTest, ColourFrameIsTheGreyRoadsFrame) {
  struct Case {
    int w, h;
    bool region;
  } cases[] = {{70, 45, false}, {1, 1, false},  {32, 32, false}, {33, 31, true},
               {129, 64, true}, {70, 45, true}, {5, 97, false}};
  std::vector<uint8_t> pixels;
  uint32_t seed = 7;
  for (const Case& c : cases) {
    PixPtr rgb = NoiseColourPage(c.w, c.h, seed++);
    BoxPtr region(c.region ? boxCreate(c.w / 4, c.h / 3, c.w / 2 + 1, c.h / 2 + 1) : nullptr);
    PixPtr gray(ConvertRgbToGray(rgb.get()));
    PixPtr padded(GlossarTextDetector::ScaleAndPad(gray.get(), 1.0f));
    kyro::KYROImage want, got;
    ASSERT_TRUE(GlossarTextDetector::PixToKYROImage(padded.get(), region.get(), &want));
    ASSERT_TRUE(GlossarTextDetector::RgbToKYROImage(rgb.get(), region.get(), &pixels, &got));
    const kyro::KYROImage::Plane* a = want.GetPlane(0);
    const kyro::KYROImage::Plane* b = got.GetPlane(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->width, a->width) << c.w << "x" << c.h;
    ASSERT_EQ(b->height, a->height) << c.w << "x" << c.h;
    ASSERT_EQ(b->stride, a->stride) << c.w << "x" << c.h;
    EXPECT_EQ(b->format, a->format);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + size_t{1} * b->stride * b->height),
              std::vector<uint8_t>(a->data, a->data + size_t{1} * a->stride * a->height))
        << c.w << "x" << c.h << (c.region ? " with a region" : "");
  }
  PixPtr grey_page(pixCreate(40, 40, 8));
  kyro::KYROImage none;
  EXPECT_FALSE(GlossarTextDetector::RgbToKYROImage(grey_page.get(), nullptr, &pixels, &none));
}

// A colour page gives the detections of its grey page: at full size through
// the one-pass frame, when the arena cannot hold that frame through the grey
// road's smaller frames, and shrunk to the size limit. Handed its grey, the
// colour page gives them again; a grey of another size is not its grey.
TEST(GlossarDetectTest, ColourPageReadsAsItsGrey) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 48);
  ASSERT_NE(font, nullptr);
  struct Case {
    int w, h;
    bool arena_full;
    int limit;
    bool region;
  } cases[] = {{640, 200, false, 0, false},
               {4000, 3000, true, 0, false},
               {1283, 401, false, 700, false},
               {1283, 401, false, 700, true},
               {640, 200, false, 0, true}};
  auto boxes = [](const std::vector<DetectionBox>& d) {
    std::vector<std::string> out;
    for (const DetectionBox& b : d) out.push_back(b.box().SerializeAsString());
    return out;
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " +
                             std::to_string(c.limit) + (c.region ? " in a region" : "");
    testing::Page page(c.w, c.h, 235);
    ASSERT_TRUE(page.AddLine(*font, "the quick brown fox", c.w / 4, c.h / 2, 30));
    // Tinted: red, green and blue of each pixel differ.
    PixPtr colour(pixConvert8To32(page.pix()));
    l_uint32* data = pixGetData(colour.get());
    for (int64_t i = 0; i < int64_t{pixGetWpl(colour.get())} * c.h; ++i) {
      const uint32_t v = data[i] >> 24;
      data[i] = (v << 24) | ((v * 3 / 4) << 16) | ((255 - v / 2) << 8);
    }
    PixPtr grey(ConvertRgbToGray(colour.get()));
    BoxPtr region(c.region ? boxCreate(c.w / 5, c.h / 4, c.w * 3 / 4, c.h / 2) : nullptr);
    BoxPtr part(boxCreate(0, 0, c.w - 1, c.h));
    PixPtr other_size(pixClipRectangle(grey.get(), part.get(), nullptr));
    std::vector<DetectionBox> from_colour, from_grey, handed_grey, handed_other;
    auto detector = [&c] {
      auto d = Make(GlossarDetectorSettings());
      d->SetMaxImageSize(c.limit);
      return d;
    };
    android_log::Clear();
    ASSERT_TRUE(detector()->Detect(colour.get(), region.get(), &from_colour).ok()) << name;
    EXPECT_EQ(Logged(ANDROID_LOG_INFO, "DoOCR error: 15"), c.arena_full) << name;
    ASSERT_TRUE(detector()->Detect(grey.get(), region.get(), &from_grey).ok()) << name;
    ASSERT_TRUE(
        detector()->DetectWithGrey(colour.get(), grey.get(), region.get(), &handed_grey).ok())
        << name;
    ASSERT_TRUE(detector()
                    ->DetectWithGrey(colour.get(), other_size.get(), region.get(), &handed_other)
                    .ok())
        << name;
    ASSERT_EQ(from_colour.size(), 1u) << name;
    EXPECT_EQ(boxes(from_grey), boxes(from_colour)) << name;
    EXPECT_EQ(boxes(handed_grey), boxes(from_colour)) << name;
    EXPECT_EQ(boxes(handed_other), boxes(from_colour)) << name;
  }
}

TEST(GlossarDetectTest, SmallAndDegeneratePages) {
  GlossarDetectorSettings s;
  auto d = Make(s);
  ASSERT_NE(d, nullptr);
  PixPtr small(pixCreate(20, 20, 8));
  pixSetAll(small.get());
  std::vector<DetectionBox> out;
  EXPECT_TRUE(d->Detect(small.get(), nullptr, &out).ok());
  EXPECT_TRUE(out.empty());

  // A very wide page under max_image_size scales to less than one row: the
  // engine image may be refused but the process never aborts; a blank page
  // read shrunk says how large its text would have had to be.
  s.set_max_image_size(100);
  auto limited = Make(s);
  for (auto size : {std::make_pair(20000, 40), std::make_pair(40, 20000)}) {
    PixPtr page(pixCreate(size.first, size.second, 8));
    pixSetAll(page.get());
    const util::Status status = limited->Detect(page.get(), nullptr, &out);
    EXPECT_TRUE(status.message() == "convert to KYROImage failed" ||
                status.code() == util::error::OUT_OF_RANGE)
        << status;
  }
}

// A page read at its size and empty is simply empty; read shrunk and empty,
// the answer names the least text height that the shrunk frame finds (the
// engine finds text from about 10 px of its frame).
TEST(GlossarDetectTest, EmptyShrunkPageSaysHowLargeTextMustBe) {
  struct Case {
    int limit, width, height;
    const char* message;  // empty: OK
  } cases[] = {
      {0, 1000, 600, ""},
      {1000, 1000, 600, ""},
      {1000, 2000, 600,
       "No text found in a frame of 2000x600 read at scale 0.500000: text under 20 px is not "
       "found"},
      {1000, 4000, 600,
       "No text found in a frame of 4000x600 read at scale 0.250000: text under 40 px is not "
       "found"},
  };
  for (const Case& c : cases) {
    GlossarDetectorSettings s;
    s.set_max_image_size(c.limit);
    auto d = Make(s);
    ASSERT_NE(d, nullptr);
    PixPtr page(pixCreate(c.width, c.height, 8));
    pixSetAll(page.get());
    std::vector<DetectionBox> out;
    const util::Status status = d->Detect(page.get(), nullptr, &out);
    EXPECT_TRUE(out.empty());
    if (c.message[0] == 0) {
      EXPECT_TRUE(status.ok()) << status;
    } else {
      EXPECT_EQ(status.code(), util::error::OUT_OF_RANGE) << c.width;
      EXPECT_EQ(status.message(), c.message);
    }
  }
}

// A page the default arena cannot hold is shrunk until it fits, and the
// detections come back in the page's coordinates; with a limit that fits,
// the first frame does.
TEST(GlossarDetectTest, HugePageIsShrunkToTheArenaOrTheLimit) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 48);
  ASSERT_NE(font, nullptr);
  testing::Page page(4000, 3000, 255);
  ASSERT_TRUE(page.AddLine(*font, "the quick brown fox", 1000, 1500, 0));
  const testing::RotatedRect& truth = page.lines()[0].box;
  const double left = truth.corner[0].x, right = truth.corner[2].x;
  const double middle = (truth.corner[0].y + truth.corner[2].y) / 2;
  for (int limit : {0, 2000}) {
    auto d = Make(GlossarDetectorSettings());
    d->SetMaxImageSize(limit);
    std::vector<DetectionBox> out;
    android_log::Clear();
    ASSERT_TRUE(d->Detect(page.pix(), nullptr, &out).ok()) << limit;
    EXPECT_EQ(Logged(ANDROID_LOG_INFO, "DoOCR error: 15"), limit == 0) << limit;
    ASSERT_EQ(out.size(), 1u) << limit;
    EXPECT_NEAR(out[0].box().left(), left, 30) << limit;
    EXPECT_NEAR(out[0].box().top() + out[0].box().height() / 2.0, middle, 30) << limit;
    EXPECT_GT(out[0].box().width(), 0.9 * (right - left)) << limit;
  }
}

// Specks that group into a "line" of two glyphs, far lower than the page's
// text, are noise: only the text line is found.
TEST(GlossarDetectTest, SpeckLinesAreDropped) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  ASSERT_NE(font, nullptr);
  testing::Page page(640, 240, 255);
  ASSERT_TRUE(page.AddLine(*font, "every spring the orchard", 40, 60, 0));
  for (int x : {300, 312, 500, 510}) page.FillRect(x, 170, 5, 6, 0);
  GlossarDetectorSettings s;
  s.set_language_code("en");
  auto d = Make(s);
  std::vector<DetectionBox> out;
  ASSERT_TRUE(d->Detect(page.pix(), nullptr, &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_LT(out[0].box().top(), 70);
}

// In print this large the letters' counters line up as an inverse line across
// the text; that line's box, read as text, gave the line a second time, or its
// glyphs grouped into the line made it taller (read as smaller print).
TEST(GlossarDetectTest, LargePrintGivesOneBoxALine) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 96);
  ASSERT_NE(font, nullptr);
  testing::Page page(3200, 300, 255);
  ASSERT_TRUE(
      page.AddLine(*font, "Dear Mr. Holt, your order #4471 left our depot on May 3.", 60, 180, 0));
  GlossarDetectorSettings s;
  s.set_language_code("en");
  auto d = Make(s);
  std::vector<DetectionBox> out;
  ASSERT_TRUE(d->Detect(page.pix(), nullptr, &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(out[0].box().width(), 2500);
  // The ink's extent from cap top to descender (unpadded): the inverse line's
  // taller glyphs grouped in made it 115.
  EXPECT_LE(out[0].box().height(), 96);
}

// The ring of one "Å" stood above the line's capitals and made the line's
// box a fifth taller, so that the whole line read as smaller print.
TEST(GlossarDetectTest, TallGlyphDoesNotResizeItsLine) {
  std::unique_ptr<testing::TextRenderer> font =
      testing::TextRenderer::Open(testing::kDejaVuSansPath, 32);
  ASSERT_NE(font, nullptr);
  GlossarDetectorSettings s;
  s.set_language_code("en");
  auto d = Make(s);
  std::vector<BoundingBox> boxes;
  bool ring_kept = false;
  for (const char* text : {"The length was one Angstrom, he thought.",
                           "The length was one \u00c5ngstr\u00f6m, he thought."}) {
    testing::Page page(900, 160, 255);
    ASSERT_TRUE(page.AddLine(*font, text, 40, 90, 0));
    std::vector<DetectionBox> out;
    ASSERT_TRUE(d->Detect(page.pix(), nullptr, &out).ok());
    ASSERT_EQ(out.size(), 1u) << text;
    boxes.push_back(out[0].box());
    for (const BoundingBox& n : out[0].nuggets()) ring_kept |= n.top() < out[0].box().top();
  }
  EXPECT_NEAR(boxes[1].top(), boxes[0].top(), 1);
  EXPECT_NEAR(boxes[1].height(), boxes[0].height(), 1);
  EXPECT_TRUE(ring_kept) << "the glyph box of the A keeps its ring";
}

TEST(GlossarDetectTest, ColourPageWithSaturationPass) {
  GlossarDetectorSettings s;
  s.set_saturation_pass(true);
  auto d = Make(s);
  d->SetNumThreads(7);
  PixPtr page(pixCreate(64, 64, 32));
  pixSetAllArbitrary(page.get(), 0x80808000u);
  std::vector<DetectionBox> out;
  EXPECT_TRUE(d->Detect(page.get(), nullptr, &out).ok());
}

// One line of text well inside a 640 x 200 page.
std::unique_ptr<testing::Page> OneLinePage() {
  auto font = testing::TextRenderer::Open(testing::kDejaVuSansPath, 20);
  EXPECT_NE(font, nullptr);
  std::unique_ptr<testing::Page> page(new testing::Page(640, 200, 240));
  page->AddLine(*font, "The quick brown fox", 200, 100, 20);
  return page;
}

TEST(GlossarDetectTest, AspectPaddingAndRegionShift) {
  auto page = OneLinePage();
  std::vector<DetectionBox> plain, padded;
  ASSERT_TRUE(Make(GlossarDetectorSettings())->Detect(page->pix(), nullptr, &plain).ok());
  ASSERT_EQ(plain.size(), 1u);
  GlossarDetectorSettings s;
  s.set_pad_x_aspect_factor(0.3f);  // long lines: factor clamped to 1.5
  s.set_pad_y_factor(0.25f);
  ASSERT_TRUE(Make(s)->Detect(page->pix(), nullptr, &padded).ok());
  ASSERT_EQ(padded.size(), 1u);
  const BoundingBox& a = plain[0].box();
  const BoundingBox& b = padded[0].box();
  ASSERT_GT(a.width(), 5 * a.height());
  const int px = static_cast<int>(std::nearbyint(1.5f * a.height()));
  const int py = static_cast<int>(std::nearbyint(0.25f * a.height()));
  EXPECT_EQ(b.left(), a.left() - px);
  EXPECT_EQ(b.width(), a.width() + 2 * px);
  EXPECT_EQ(b.top(), a.top() - py);
  EXPECT_EQ(b.height(), a.height() + 2 * py);
  // Pads from configuration floats saturate; NaN pads nothing.
  for (float factor : {std::nanf(""), 1e30f, -1e30f}) {
    GlossarDetectorSettings odd;
    odd.set_pad_x_factor(factor);
    odd.set_pad_y_factor(factor);
    std::vector<DetectionBox> out;
    ASSERT_TRUE(Make(odd)->Detect(page->pix(), nullptr, &out).ok()) << factor;
    ASSERT_EQ(out.size(), 1u);
    if (std::isnan(factor)) {
      EXPECT_EQ(out[0].box().SerializeAsString(), a.SerializeAsString());
    }
    EXPECT_GE(out[0].box().left(), 0);
    EXPECT_LE(out[0].box().left() + out[0].box().width(), 640);
  }
  // Member boxes are the glyphs, in page coordinates.
  EXPECT_GE(plain[0].nuggets_size(), 16);
  // A region excludes everything outside it.
  const BoxPtr region(boxCreate(0, 0, 150, 200));
  std::vector<DetectionBox> none;
  ASSERT_TRUE(Make(GlossarDetectorSettings())->Detect(page->pix(), region.get(), &none).ok());
  EXPECT_TRUE(none.empty());
  // Regions reaching far outside the page (a caller's) are clamped.
  const int kHuge = 2147483000;
  for (auto r :
       {std::vector<int>{-kHuge, -kHuge, kHuge, kHuge}, std::vector<int>{100, 10, kHuge, kHuge},
        std::vector<int>{kHuge, kHuge, kHuge, kHuge}}) {
    const BoxPtr odd(boxCreate(0, 0, 1, 1));
    SetBoxFields(odd.get(), r[0], r[1], r[2], r[3]);
    std::vector<DetectionBox> out;
    EXPECT_TRUE(Make(GlossarDetectorSettings())->Detect(page->pix(), odd.get(), &out).ok());
    EXPECT_LE(out.size(), 1u);
  }
}

TEST(GlossarDetectTest, OverlapLimitAgainstEarlierDetections) {
  auto page = OneLinePage();
  auto d = Make(GlossarDetectorSettings());
  auto* glossar = static_cast<GlossarTextDetector*>(d.get());
  std::vector<DetectionBox> first;
  PixPtr gray(GlossarTextDetector::ScaleAndPad(page->pix(), 1.0f));
  ASSERT_TRUE(glossar->RunEngine(gray.get(), nullptr, page->pix(), false, &first, 1.0f, 1.0f).ok());
  ASSERT_EQ(first.size(), 1u);
  const BoundingBox line = first[0].box();
  // An earlier detection covering a share r of the line, r = its width over
  // the line's: the line is dropped when r exceeds the limit 0.9.
  struct Case {
    float share;
    bool added;
  } cases[] = {{0.95f, false}, {0.9f, true}, {0.5f, true}, {1.0f, false}};
  for (const Case& c : cases) {
    std::vector<DetectionBox> detections(1);
    *detections[0].mutable_box() = line;
    detections[0].mutable_box()->set_width(static_cast<int>(line.width() * c.share));
    BoxPtr earlier(BoundingBoxToBox(detections[0].box()));
    BoxPtr found(BoundingBoxToBox(line));
    const BoxaPtr one(boxaCreate(1));
    boxaAddBox(one.get(), earlier.get(), L_COPY);
    const float ratio = MaxBoxOverlapToBoundingRatio(found.get(), one.get());
    ASSERT_EQ(ratio > 0.9f, !c.added) << c.share << " ratio " << ratio;
    ASSERT_TRUE(
        glossar->RunEngine(gray.get(), nullptr, page->pix(), true, &detections, 1.0f, 0.9f).ok());
    EXPECT_EQ(detections.size(), c.added ? 2u : 1u) << c.share;
    if (c.added) {
      EXPECT_TRUE(detections[1].has_image()) << "crops attached";
      EXPECT_EQ(detections[1].image_kind(), 0);
    }
  }
}

TEST(GlossarDetectTest, SaturationPassThreadCount) {
  base_logging::SetVLogLevel("glossar_text_detector", 1);
  GlossarDetectorSettings s;
  s.set_saturation_pass(true);
  auto d = Make(s);
  PixPtr page(pixCreate(64, 64, 32));
  std::vector<DetectionBox> out;
  struct Case {
    int set, used;
  } cases[] = {{7, 2}, {1, 1}, {2, 2}, {0, 2}};
  for (const Case& c : cases) {
    d->SetNumThreads(c.set);
    android_log::Clear();
    EXPECT_TRUE(d->Detect(page.get(), nullptr, &out).ok());
    EXPECT_TRUE(Logged(ANDROID_LOG_INFO, "num_threads: " + std::to_string(c.used)) ||
                Logged(ANDROID_LOG_VERBOSE, "num_threads: " + std::to_string(c.used)) ||
                Logged(ANDROID_LOG_DEBUG, "num_threads: " + std::to_string(c.used)))
        << c.set;
  }
  base_logging::SetVLogLevel("glossar_text_detector", 0);
}

TEST(GlossarRulesTest, RotatedLinesTest) {
  std::vector<BoundingBox> lines(10);
  for (int i = 0; i < 3; ++i) lines[i].set_angle(50.0f);
  EXPECT_TRUE(GlossarTextDetector::TooManyRotatedLines(lines, 45.0f, 0.2f));
  lines[2].set_angle(350.0f);  // counts as 10
  EXPECT_FALSE(GlossarTextDetector::TooManyRotatedLines(lines, 45.0f, 0.2f));
  lines.resize(2);
  lines[1].set_angle(0.0f);
  EXPECT_FALSE(GlossarTextDetector::TooManyRotatedLines(lines, 45.0f, 0.2f)) << "limit at least 1";
  EXPECT_FALSE(GlossarTextDetector::TooManyRotatedLines({}, 45.0f, 0.2f));
}

// The test after grouping is switched by its own angle (field 27), not by the
// raw lines' (field 28). A negative angle limit counts every line as tilted.
TEST(GlossarRulesTest, RotatedLinesTestAfterGroupingHasItsOwnSwitch) {
  auto font = testing::TextRenderer::Open(testing::kDejaVuSansPath, 20);
  ASSERT_NE(font, nullptr);
  testing::Page page(640, 240, 240);
  page.AddLine(*font, "The quick brown fox", 120, 80, 20);
  page.AddLine(*font, "jumps over the dog", 120, 170, 20);
  PixPtr gray(GlossarTextDetector::ScaleAndPad(page.pix(), 1.0f));
  const struct {
    float max_raw_line_angle, max_line_angle;
    bool rejected;
  } kCases[] = {
      {0.0f, -1.0f, true},   // raw test off, grouped test on
      {0.0f, 0.0f, false},   // both off
      {45.0f, 0.0f, false},  // raw test on (nothing tilted), grouped test off
  };
  for (const auto& c : kCases) {
    GlossarDetectorSettings s;
    s.set_max_raw_line_angle(c.max_raw_line_angle);
    s.set_max_line_angle(c.max_line_angle);
    s.set_max_rotated_fraction(0.1f);
    auto d = Make(s);
    std::vector<DetectionBox> out;
    const util::Status status = static_cast<GlossarTextDetector*>(d.get())->RunEngine(
        gray.get(), nullptr, page.pix(), false, &out, 1.0f, 1.0f);
    SCOPED_TRACE(std::to_string(c.max_raw_line_angle) + " " + std::to_string(c.max_line_angle));
    if (c.rejected) {
      EXPECT_EQ(status.code(), util::error::INTERNAL);
      EXPECT_EQ(status.message(), "rotated lines");
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_TRUE(status.ok()) << status.ToString();
      EXPECT_EQ(out.size(), 2u);
    }
  }
}

TEST(GlossarRulesTest, StreakCleaningFlattensLongRunsUnderEdgyRows) {
  PixPtr sat(pixCreate(60, 8, 8));
  // Row 0 alternates (many edges), row 5 holds a long plateau after a jump.
  for (int x = 0; x < 60; ++x) pixSetPixel(sat.get(), x, 0, (x % 2) ? 200 : 0);
  for (int x = 10; x < 40; ++x) pixSetPixel(sat.get(), x, 5, 100 + (x % 3));
  GlossarTextDetector::CleanSaturationStreaks(sat.get(), 5);
  l_uint32 v = 0;
  pixGetPixel(sat.get(), 20, 5, &v);
  EXPECT_EQ(v, 0u) << "the plateau takes the value before it";
  PixPtr flat(pixCreate(60, 8, 8));
  for (int x = 10; x < 40; ++x) pixSetPixel(flat.get(), x, 5, 100);
  GlossarTextDetector::CleanSaturationStreaks(flat.get(), 5);
  pixGetPixel(flat.get(), 20, 5, &v);
  EXPECT_EQ(v, 100u) << "no edges above: kept";
}

}  // namespace
}  // namespace scene
}  // namespace ocr
