/*
 * Exercises the aligned composite extractor from the bottom up: first the profile extent, then the
 * box derived from a synthetic gradient field, then whole feature vectors from small drawn images.
 * Extractors are built from serialised settings through the registry, as production code gets
 * them, except where a constructor is expected to die. Expected vector sizes follow from the
 * settings: optional position and statistics values, then the members' values, then padding.
 * Images and boxes sit in owning pointers, since the extractors take raw ones.
 */
#include "ocr/scene/features/aligned_features.h"

#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/features/ocr_shapes_hog_features.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

// A member that writes nothing.
class NoFeatures : public OcrFeatures {
 public:
  // The envelope goes to the base class unread, so this member needs no settings of its own.
  explicit NoFeatures(const OcrFeaturesSettings& s) : OcrFeatures(s) {}
  // Success with nothing appended lets a test tell an empty vector from a failed member.
  bool CalculateFeatures(Pix*, Pix*, Box*, std::vector<float>*) override { return true; }
};
// The macro registers the class under its own name, which is how settings that list "NoFeatures"
// as a member reach it.
REGISTER_OCR_FEATURES(NoFeatures, "./ocr/scene/features/aligned_features_test");

// Wraps the settings in an envelope and builds the extractor by name. The downcast holds because
// the name asked for is that of the class, and the returned pointer takes over the object that the
// factory made.
std::unique_ptr<AlignedFeatures> Make(AlignedFeaturesSettings settings) {
  OcrFeaturesSettings envelope;
  envelope.set_features_name("AlignedFeatures");
  envelope.set_features_settings(settings.SerializeAsString());
  return std::unique_ptr<AlignedFeatures>(
      static_cast<AlignedFeatures*>(GetOcrFeaturesFromSettings(envelope)));
}

// Settings with a single HOG member, which yields cells x cells x bins values: (1, 9) gives 9 and
// (4, 9) gives 144. Names and settings are parallel lists, so both get one entry.
AlignedFeaturesSettings HogSettings(int cells, int bins) {
  OcrShapesHogFeaturesSettings hog;
  hog.set_num_cells_x(cells);
  hog.set_num_cells_y(cells);
  hog.set_num_angle_bins(bins);
  AlignedFeaturesSettings s;
  s.add_features_names("OcrShapesHogFeatures");
  s.add_features_settings(hog.SerializeAsString());
  return s;
}

// A white 8-bit image with a black rectangle.
Pix* InkPix(int w, int h, int x, int y, int iw, int ih) {
  // At 8 bits, setting all bits makes every pixel 255 (white), and PIX_CLR then zeroes the
  // rectangle (black). Clearing needs no source image, hence the null. The caller owns the result.
  Pix* pix = pixCreate(w, h, 8);
  pixSetAll(pix);
  pixRasterop(pix, x, y, iw, ih, PIX_CLR, nullptr, 0, 0);
  return pix;
}

// With no smoothing and a valley limit of 0.5, zeros are valleys. In the two-blob rows they stand
// at 1, 3, 8 and 10: the outermost pair leaves 2 to 9, the innermost pair 4 to 7.
TEST(ProfileExtentTest, Table) {
  struct Case {
    std::vector<float> values;
    bool widest;
    float window, threshold, valley;
    int first, last;
  };
  const Case cases[] = {
      // Flat: every smoothed value 1, nothing trimmed.
      {{3, 3, 3, 3, 3, 3}, true, 0.1f, 0.6f, 0.5f, 0, 5},
      // No gradient: everything trimmed, nothing left.
      {{0, 0, 0, 0}, true, 0.1f, 0.6f, 0.5f, 4, 2},
      // Ink in the middle, no smoothing: the ends go.
      {{0, 0, 5, 5, 5, 0, 0}, true, 0.0f, 0.6f, 0.5f, 2, 4},
      // Two blobs split by a valley: widest keeps both, innermost keeps the
      // middle between the innermost valleys.
      {{4, 0, 4, 0, 4, 4, 4, 4, 0, 4, 0, 4}, true, 0.0f, 0.6f, 0.5f, 2, 9},
      {{4, 0, 4, 0, 4, 4, 4, 4, 0, 4, 0, 4}, false, 0.0f, 0.6f, 0.5f, 4, 7},
  };
  for (const Case& c : cases) {
    // No row expects -7, so an output left unwritten fails the comparison.
    int first = -7, last = -7;
    FindProfileExtent(c.values, c.widest, c.window, c.threshold, c.valley, 1.5f, &first, &last);
    EXPECT_EQ(first, c.first) << c.values.size() << " " << c.widest;
    EXPECT_EQ(last, c.last) << c.values.size() << " " << c.widest;
  }
  // An empty profile has no mean to normalise by. The null outputs do no harm here, as the check
  // has to stop the process before a result is written.
  EXPECT_DEATH(FindProfileExtent({}, true, 0.1f, 0.6f, 0.5f, 1.5f, nullptr, nullptr),
               "num_lines > 0");
}

TEST(AlignedBoxTest, KeptAreaAndFallbacks) {
  // Magnitude 1 on rows 6..13, columns 5..14 of a 20 x 20 field: the aligned
  // box keeps 20 % of the area.
  std::vector<float> mags(400, 0.0f);
  // Eight rows by ten columns make 80 of the 400 pixels, a share of 0.2.
  for (int r = 6; r <= 13; ++r) {
    for (int c = 5; c <= 14; ++c) mags[r * 20 + c] = 1.0f;
  }
  struct Case {
    float min_overlap;
    std::vector<int> expected;
  };
  // A share of 0.2 is under the 0.25 minimum, so the whole box comes back. At a minimum of 0.2 the
  // tight box is accepted, so meeting the limit exactly is enough.
  const Case cases[] = {{0.25f, {0, 0, 20, 20}}, {0.2f, {5, 6, 10, 8}}};
  BoxPtr box(boxCreate(0, 0, 20, 20));
  for (const Case& c : cases) {
    AlignedFeaturesSettings s = HogSettings(4, 9);
    // Without smoothing the profile edges stay sharp, so the expected box can be read straight
    // from the field.
    s.set_smoothing_fraction(0.0f);
    s.set_min_overlap(c.min_overlap);
    auto features = Make(s);
    BoxPtr aligned(features->AlignBoxWithGradients(box.get(), 20, mags));
    EXPECT_EQ((std::vector<int>{aligned->x, aligned->y, aligned->w, aligned->h}), c.expected)
        << c.min_overlap;
  }
  // No gradient at all: the extents are empty and fall back to the box.
  auto features = Make(HogSettings(4, 9));
  std::vector<float> flat(400, 0.0f);
  BoxPtr aligned(features->AlignBoxWithGradients(box.get(), 20, flat));
  EXPECT_EQ((std::vector<int>{aligned->x, aligned->y, aligned->w, aligned->h}),
            (std::vector<int>{0, 0, 20, 20}));
}

TEST(AlignedFeaturesTest, LayoutAndPadding) {
  PixPtr pix(InkPix(40, 30, 10, 8, 12, 14));
  PixPtr binary(pixConvertTo1(pix.get(), 128));
  BoxPtr box(boxCreate(4, 2, 30, 26));
  struct Case {
    bool position, stats;
    int multiple;
    size_t size;
  };
  // 3 position + 2 statistics + 9 HOG = 14 features.
  const Case cases[] = {{true, true, 0, 14}, {true, true, 4, 16}, {true, true, 7, 14},
                        {false, true, 4, 12}, {false, false, 0, 9}};
  for (const Case& c : cases) {
    AlignedFeaturesSettings s = HogSettings(1, 9);
    s.set_add_vertical_position(c.position);
    s.set_add_gradient_stats(c.stats);
    s.set_feature_size_multiple(c.multiple);
    auto features = Make(s);
    std::vector<float> out;
    EXPECT_TRUE(features->CalculateFeatures(pix.get(), binary.get(), box.get(), &out));
    ASSERT_EQ(out.size(), c.size) << c.multiple;
    // Only the 16-value row gets into this loop, where entries 14 and 15 are the padding.
    for (size_t i = 14; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
    // Without position values the vector starts with statistics or HOG bins, for which this
    // ordering need not hold.
    if (c.position) {
      EXPECT_GE(out[0], 0.0f);
      EXPECT_GT(out[1], out[0]);
      EXPECT_LE(out[1], 1.0f);
    }
  }
  // Nothing written stays nothing, padding or not.
  AlignedFeaturesSettings s;
  s.add_features_names("NoFeatures");
  s.set_add_vertical_position(false);
  s.set_add_gradient_stats(false);
  s.set_feature_size_multiple(4);
  std::vector<float> out;
  EXPECT_TRUE(Make(s)->CalculateFeatures(pix.get(), binary.get(), box.get(), &out));
  EXPECT_TRUE(out.empty());

  // Two members without settings take their defaults: 2 x 144 HOG values.
  AlignedFeaturesSettings two;
  two.add_features_names("OcrShapesHogFeatures");
  two.add_features_names("OcrShapesHogFeatures");
  auto features = Make(two);
  ASSERT_EQ(features->num_members(), 2);
  // The vector is still empty from the step above, so its size counts this call alone: 3 position,
  // 2 statistics and 288 HOG values.
  EXPECT_TRUE(features->CalculateFeatures(pix.get(), binary.get(), box.get(), &out));
  EXPECT_EQ(out.size(), 5 + 288u);
}

TEST(AlignedFeaturesTest, BoxesAtTheEdgeAndTheGradientCache) {
  PixPtr pix(InkPix(30, 30, 18, 10, 10, 12));
  PixPtr binary(pixConvertTo1(pix.get(), 128));
  auto features = Make(HogSettings(2, 9));
  // Partly outside: the same features as the part inside.
  BoxPtr past(boxCreate(15, 5, 30, 30));
  BoxPtr inside(boxCreate(15, 5, 15, 25));
  std::vector<float> a, b;
  EXPECT_TRUE(features->CalculateFeatures(pix.get(), binary.get(), past.get(), &a));
  EXPECT_TRUE(features->CalculateFeatures(pix.get(), binary.get(), inside.get(), &b));
  EXPECT_EQ(a, b);
  BoxPtr outside(boxCreate(40, 40, 5, 5));
  std::vector<float> none;
  EXPECT_FALSE(features->CalculateFeatures(pix.get(), binary.get(), outside.get(), &none));
  EXPECT_TRUE(none.empty());

  // Gradients cached for one image must not serve new pixels in the same
  // Pix object.
  PixPtr blank(pixCreate(30, 30, 8));
  pixSetAll(blank.get());
  EXPECT_TRUE(features->PreprocessFeatures(blank.get(), binary.get(), nullptr));
  // The copy is allocated while the blank image still holds its pixels, so the two buffers have
  // different addresses. After the transfer the Pix address and the size are unchanged, and the
  // data pointer is what reveals the stale gradients.
  Pix* copy = pixCopy(nullptr, pix.get());
  EXPECT_EQ(pixTransferAllData(blank.get(), &copy, 0, 0), 0);
  std::vector<float> c;
  EXPECT_TRUE(features->CalculateFeatures(blank.get(), binary.get(), inside.get(), &c));
  // Gradients of the blank image would give a different vector. Equality shows they were computed
  // again from the transferred pixels.
  EXPECT_EQ(c, b);
  features->ClearPreprocessedFeatures();

  // Preprocessed gradients give what fresh ones give.
  EXPECT_TRUE(features->PreprocessFeatures(pix.get(), binary.get(), nullptr));
  std::vector<float> d;
  EXPECT_TRUE(features->CalculateFeatures(pix.get(), binary.get(), inside.get(), &d));
  EXPECT_EQ(d, b);
  features->ClearPreprocessedFeatures();
}

TEST(AlignedFeaturesTest, ConstructionErrors) {
  OcrFeaturesSettings envelope;
  envelope.set_features_name("AlignedFeatures");
  // Braces are needed: with parentheses the statement would declare a variable named envelope
  // instead of constructing from it.
  EXPECT_DEATH(AlignedFeatures{envelope}, "settings.has_features_settings\\(\\)");
  envelope.set_features_settings("");
  EXPECT_DEATH(AlignedFeatures{envelope}, "features_names_size\\(\\) > 0");
  AlignedFeaturesSettings s = HogSettings(4, 9);
  // Two names now share one settings entry. The lists must match in length unless there are no
  // settings at all.
  s.add_features_names("OcrShapesHogFeatures");
  envelope.set_features_settings(s.SerializeAsString());
  EXPECT_DEATH(AlignedFeatures{envelope}, "features_settings_size\\(\\) == 0");
  AlignedFeaturesSettings unknown;
  // The expected message is the one GetOcrFeaturesFromSettings prints for a name that is not
  // registered.
  unknown.add_features_names("Missing");
  envelope.set_features_settings(unknown.SerializeAsString());
  EXPECT_DEATH(AlignedFeatures{envelope}, "Invalid features name Missing");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
