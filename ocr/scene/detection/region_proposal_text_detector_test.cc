// The region-proposal detector: settings it refuses, the pyramid and the
// tiles, the tile bookkeeping of proposals, the reconciliation of levels and
// orientations, the orientation vote, the patches, and the detection flow
// with the test model.
#include "ocr/scene/detection/region_proposal_text_detector.h"

#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/detection/region_proposal_debug.h"
#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "base/vlog_is_on.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using Detector = RegionProposalTextDetector;

// Matches the priority exactly and the needle anywhere in the text. It counts over all records
// held since the last android_log::Clear(), so a test that wants the logs of one step has to clear
// them just before it.
int CountLogs(int priority, const std::string& needle) {
  int n = 0;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority == priority && r.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

// The weights are written on the first call, and later calls return the same directory, so the
// tests of one run share it.
const std::string& DataDir() {
  static const std::string* dir = [] {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/rpn_detector_XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    CHECK(testing::WriteTestDetectorWeights(tmpl));
    // Static, so that the exit handler can reach it without a capture: atexit takes a plain
    // function pointer. The string is never deleted and is therefore still valid when the handler
    // runs at exit.
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

// Describes the test model to the client: a single 16 x 16 anchor shape with its centre offset by
// half in both directions, and 8-bit grey samples as input. Only the thread count is left to the
// caller.
TensorflowTextDetectorClientSettings ClientSettings(int threads) {
  TensorflowTextDetectorClientSettings s;
  s.set_model(testing::kTestDetectorModel);
  s.set_uint8_input(true);
  s.set_grayscale_input(true);
  s.set_threshold(0.2f);
  s.set_center_offset_x(0.5f);
  s.set_center_offset_y(0.5f);
  s.add_anchor_widths(16);
  s.add_anchor_heights(16);
  s.set_num_threads(threads);
  // Scale and bias are added in pairs, so entry c of both lists belongs to the same one of the
  // seven heatmap inputs.
  for (int c = 0; c < 7; ++c) {
    s.add_heatmap_input_scales(testing::kTestDetectorScales[c]);
    s.add_heatmap_input_biases(testing::kTestDetectorBiases[c]);
  }
  return s;
}

// Settings for the single-image path, since no least pyramid size is set. The client class has to
// be named, because the default one is refused when the detector is constructed (see
// ConstructionAndSettingsAccess).
RegionProposalTextDetectorSettings CompaxSettings(int threads = 1) {
  RegionProposalTextDetectorSettings s;
  s.set_detector_client_class("CompaxDetectorClient");
  *s.mutable_client_settings() = ClientSettings(threads);
  s.set_grey_input(true);
  return s;
}

// The tiled pyramid: the compiled models take tiles of their own size only.
RegionProposalTextDetectorSettings PyramidSettings() {
  // The grey input inherited here matters: with fast resizing left on, CheckSettings refuses a
  // pyramid of colour levels.
  RegionProposalTextDetectorSettings s = CompaxSettings();
  // A least level size other than 0 is what selects the pyramid; 600 then caps the longer side of
  // the first level.
  s.set_min_scaled_image_size(300);
  s.set_max_image_size(600);
  s.set_scale_overlap_threshold(0.5f);
  return s;
}

// The settings travel as serialized bytes, so a detector parses its own copy and later edits to
// `s` do not reach it. Passing another name lets a test provoke the name check.
TextDetectorSettings Envelope(const RegionProposalTextDetectorSettings& s,
                              const std::string& name = "RegionProposalTextDetector") {
  TextDetectorSettings envelope;
  envelope.set_detector_name(name);
  envelope.set_detector_settings(s.SerializeAsString());
  return envelope;
}

// Angles are in degrees, and the box is turned about its top-left corner, so left and top stay the
// anchor of a turned box. Inside this namespace the function hides the Leptonica struct of the
// same name.
BoundingBox Box(int left, int top, int width, int height, float angle = 0) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  b.set_angle(angle);
  return b;
}

DetectionBox Detection(const BoundingBox& box, float confidence) {
  DetectionBox d;
  *d.mutable_box() = box;
  d.set_confidence(confidence);
  return d;
}

// For the tests that construct a detector. The plain TEST cases call only static functions and
// need neither the model directory nor a resource manager.
class RegionProposalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is a global, so it is set before the test body runs and any detector is built.
    // Clearing the log keeps records of earlier tests out of CountLogs.
    detector_model_directory = DataDir();
    android_log::Clear();
  }
  // Detectors keep this pointer without owning it. As a fixture member it outlives the detectors
  // that are local to a test body.
  ComputeResourceManager manager_;
};

// ---- Settings ----

TEST(RegionProposalSettings, RefusesConfigurationsThatCannotRun) {
  // Each edit is applied to fresh default settings, so a case shows the effect of its own changes
  // alone. The lambdas capture nothing and therefore convert to plain function pointers.
  struct Case {
    const char* what;
    void (*edit)(RegionProposalTextDetectorSettings*);
    bool ok;
  };
  const Case cases[] = {
      {"defaults, single image", [](RegionProposalTextDetectorSettings*) {}, true},
      {"tile size 0", [](RegionProposalTextDetectorSettings* s) { s->set_tile_size(0); }, false},
      {"tile stride 0", [](RegionProposalTextDetectorSettings* s) { s->set_tile_stride(0); },
       false},
      {"grey pyramid",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_min_scaled_image_size(300);
         s->set_grey_input(true);
       },
       true},
      {"step 1 never ends",
       [](RegionProposalTextDetectorSettings* s) {
         // With a step of 1 each level is as large as the one before, so the size never falls
         // below 300 and the loop that makes the levels would not stop.
         s->set_min_scaled_image_size(300);
         s->set_grey_input(true);
         s->set_scale_factor(1.0f);
       },
       false},
      {"negative pyramid size never ends",
       [](RegionProposalTextDetectorSettings* s) {
         // A negative size still selects the pyramid, but shrinking levels only approach 0 and
         // never drop below -1.
         s->set_min_scaled_image_size(-1);
         s->set_grey_input(true);
       },
       false},
      {"fast resize of colour levels",
       [](RegionProposalTextDetectorSettings* s) { s->set_min_scaled_image_size(300); }, false},
      {"colour pyramid without fast resize",
       [](RegionProposalTextDetectorSettings* s) {
         // Colour levels are accepted once the fast resize is off; the case above differs only in
         // leaving it at its default.
         s->set_min_scaled_image_size(300);
         s->set_fast_resize(false);
       },
       true},
  };
  for (const Case& c : cases) {
    RegionProposalTextDetectorSettings s;
    c.edit(&s);
    EXPECT_EQ(Detector::CheckSettings(s), c.ok) << c.what;
  }
}

// The factor 1 / step is taken only when the result fits the cap. Step 2 gives 2000 x 0.5 = 1000,
// which fits. Step 0.5 would double the page and step 0 has no usable inverse, so both fall back
// to 1000 / 2000. Step 4 gives 0.25 although 0.5 would also fit. A cap of 0 means no cap here, so
// a side of 5000 keeps factor 1.
TEST(RegionProposalSettings, SingleImageFactorNeverEnlargesALargePage) {
  struct Case {
    float step;
    int max_size;
    int side;
    float want;
  };
  const Case cases[] = {
      {2.0f, 1000, 2000, 0.5f},  {0.0f, 1000, 2000, 0.5f}, {0.5f, 1000, 2000, 0.5f},
      {4.0f, 1000, 2000, 0.25f}, {0.5f, 1000, 800, 1.0f},  {0.5f, 0, 5000, 1.0f},
  };
  for (const Case& c : cases) {
    RegionProposalTextDetectorSettings s;
    s.set_scale_factor(c.step);
    s.set_max_image_size(c.max_size);
    EXPECT_FLOAT_EQ(Detector::SingleImageScale(s, c.side), c.want)
        << c.step << " " << c.max_size << " " << c.side;
  }
}

// ---- Pyramid ----

TEST(RegionProposalPyramid, Factors) {
  RegionProposalTextDetectorSettings s;
  s.set_max_image_size(1000);
  s.set_min_scaled_image_size(300);
  s.set_scale_factor(0.5f);
  // The first factor brings 2000 down to the cap of 1000, and the next gives 500. A third, 0.125,
  // would give 250, below the least size of 300, so the list ends after two.
  EXPECT_EQ(Detector::PyramidScales(s, 2000), (std::vector<float>{0.5f, 0.25f}));

  RegionProposalTextDetectorSettings up;
  up.set_max_upscale_image_size(500);
  up.set_upscale_factor(2);
  up.set_max_image_size(1000);
  up.set_min_scaled_image_size(1);
  up.set_scale_factor(0.5f);
  // Doubling a side of 100 gives 200, 400 and then 800, the first size to reach 500. It is under
  // the cap of 1000, so the pyramid starts at factor 8.
  EXPECT_FLOAT_EQ(Detector::PyramidScales(up, 100)[0], 8.0f);
  up.set_max_image_size(600);
  // Now 800 exceeds the cap of 600, and the pyramid starts at 4, a side of 400. The factor stays a
  // power of the step and is not stretched to 6 to fill the cap.
  EXPECT_FLOAT_EQ(Detector::PyramidScales(up, 100)[0], 4.0f);
  // A cap of 0 (or a negative one from Java) leaves no first level.
  up.set_max_image_size(0);
  // Unlike in SingleImageScale, a cap of 0 does not mean unlimited here. Callers have to expect an
  // empty list before they read its first entry.
  EXPECT_TRUE(Detector::PyramidScales(up, 100).empty());
  s.set_max_image_size(-5);
  EXPECT_TRUE(Detector::PyramidScales(s, 2000).empty());
}

// Two detectors that differ only in thread count build the same pyramid, to show that handing the
// first level to a worker does not change its pixels.
TEST_F(RegionProposalTest, ScaledPixaLevelsAndTheWorkerMadeFirstLevel) {
  RegionProposalTextDetectorSettings s = CompaxSettings(1);
  s.set_min_scaled_image_size(100);
  s.set_max_image_size(1000);
  s.set_max_upscale_image_size(500);
  s.set_upscale_factor(2);
  s.set_scale_factor(0.5f);
  // The band of varying grey values gives the comparison something to find: on a plain white page
  // the levels would be equal however they were resized.
  PixPtr image(pixCreate(120, 90, 8));
  pixSetAll(image.get());
  for (int y = 30; y < 50; ++y)
    for (int x = 10; x < 100; ++x) pixSetPixel(image.get(), x, y, (x * 7 + y) & 0xff);

  Detector single(Envelope(s), &manager_);
  ASSERT_TRUE(single.IsInitialized());
  s.mutable_client_settings()->set_num_threads(4);
  Detector threaded(Envelope(s), &manager_);
  ASSERT_TRUE(threaded.IsInitialized());

  PixArrayPtr a(pixaCreate(0));
  PixArrayPtr b(pixaCreate(0));
  std::vector<float> scales_a, scales_b;
  ASSERT_TRUE(single.CreateScaledPixa(image.get(), a.get(), &scales_a));
  ASSERT_TRUE(threaded.CreateScaledPixa(image.get(), b.get(), &scales_b));
  // The longer side of 120 is doubled to 960, the first size past 500 and still under 1000.
  // Halving then gives 480, 240 and 120; the next, 60, is below the least size of 100.
  EXPECT_EQ(scales_a, (std::vector<float>{8.0f, 4.0f, 2.0f, 1.0f}));
  ASSERT_EQ(scales_a, scales_b);
  ASSERT_EQ(pixaGetCount(a.get()), 4);
  ASSERT_EQ(pixaGetCount(b.get()), 4);
  for (int i = 0; i < 4; ++i) {
    PixPtr pa(pixaGetPix(a.get(), i, L_CLONE));
    PixPtr pb(pixaGetPix(b.get(), i, L_CLONE));
    // Later levels differ by design: from the upscaled level on one
    // thread, from the image beside the worker.
    if (i == 0) {
      l_int32 same = 0;
      pixEqual(pa.get(), pb.get(), &same);
      EXPECT_TRUE(same);
    }
    // The width is rounded to the nearest pixel. The check covers all four levels of the
    // single-threaded pyramid.
    EXPECT_EQ(pixGetWidth(pa.get()), static_cast<int>(120 * scales_a[i] + 0.5f)) << i;
  }
  // The level at factor 1 shares the image.
  PixPtr unit(pixaGetPix(a.get(), 3, L_CLONE));
  // The pointers are equal, not just the pixels: this level is another handle to the caller's
  // image, so writing into it would change that image too.
  EXPECT_EQ(unit.get(), image.get());

  // A cap set to 0 from Java: refused, not fatal.
  single.SetMaxImageSize(0);
  PixArrayPtr c(pixaCreate(0));
  std::vector<float> scales_c;
  EXPECT_FALSE(single.CreateScaledPixa(image.get(), c.get(), &scales_c));
  // A refused pyramid leaves the output array empty, so the caller finds no partial set of levels.
  EXPECT_EQ(pixaGetCount(c.get()), 0);
}

// ---- Tiles ----

TEST(RegionProposalTiles, TilePixCoversThePaddedImage) {
  // With tiles of 256 at stride 192, five columns reach 768 + 256 = 1024 and cover the width of
  // 1000; three rows reach 384 + 256 = 640 and cover the height of 600. That makes 15 tiles.
  PixPtr image(pixCreate(1000, 600, 8));
  PixArrayPtr tiles(pixaCreate(0));
  TileList list;
  Detector::TilePix(image.get(), tiles.get(), &list, 256, 192, 0);
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(pixaGetCount(tiles.get()), 15);
  EXPECT_EQ(list[0], std::make_tuple(0, 0, 0));
  // The second entry moves in y, not x: a column is finished before the next one starts. The tile
  // list and the tile array have to keep this common order, since a tile's index refers to both.
  EXPECT_EQ(list[1], std::make_tuple(0, 0, 192));
  EXPECT_EQ(list[2], std::make_tuple(0, 0, 384));
  EXPECT_EQ(list[3], std::make_tuple(0, 192, 0));
  EXPECT_EQ(list[14], std::make_tuple(0, 768, 384));
  // The last tile reaches past the page on the right and at the bottom, yet it still has the full
  // size, because the model takes no other.
  PixPtr last(pixaGetPix(tiles.get(), 14, L_CLONE));
  EXPECT_EQ(pixGetWidth(last.get()), 256);
  EXPECT_EQ(pixGetHeight(last.get()), 256);

  // A small image: one tile, padded with black.
  PixPtr small(pixCreate(100, 80, 8));
  // A white image makes the black padding visible; on a new, all-zero image the two could not be
  // told apart.
  pixSetAll(small.get());
  // TilePix appends, so both outputs are emptied before the second image.
  tiles.reset(pixaCreate(0));
  list.clear();
  Detector::TilePix(small.get(), tiles.get(), &list, 256, 192, 3);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], std::make_tuple(3, 0, 0));
  PixPtr tile(pixaGetPix(tiles.get(), 0, L_CLONE));
  EXPECT_EQ(pixGetWidth(tile.get()), 256);
  EXPECT_EQ(pixGetHeight(tile.get()), 256);
  // Both start with a value the checks below would reject, so neither check can pass on a variable
  // that was not written.
  l_uint32 inside = 0, pad = 1;
  pixGetPixel(tile.get(), 50, 40, &inside);
  pixGetPixel(tile.get(), 200, 200, &pad);
  EXPECT_EQ(inside, 255u);
  EXPECT_EQ(pad, 0u);
}

// Neighbouring tiles overlap by 256 - 192 = 64 pixels, so text there is proposed twice. The
// position of a proposal's centre in its tile decides which copy stays. Centre 230 in the tile at
// 192 is page x 422, which a tile at 384 sees at 38, so the middle tile gives it up.
TEST(RegionProposalTiles, EachProposalIsKeptInOneTile) {
  // Level 0: 1000 wide (tiles at x 0, 192, ..., 768); level 1: 300 wide.
  const TileList tiles = {{0, 0, 0}, {0, 192, 0}, {0, 768, 0}, {1, 0, 0}};
  // Sizes are indexed by level. They tell whether a tile is the last of its row or column: the
  // tile at 768 ends at 1024, past the width of 1000, so no later tile could take a centre near
  // its right edge.
  const std::vector<int32_t> widths = {1000, 300};
  const std::vector<int32_t> heights = {1000, 1000};
  struct Case {
    const char* what;
    int32_t tile;
    BoundingBox box;
    bool rotated;
    bool kept;
  };
  const Case cases[] = {
      {"centre 20 in the first tile", 0, Box(10, 90, 20, 10), false, true},
      {"centre 20 in a later tile", 1, Box(10, 90, 20, 10), false, false},
      {"centre 230 in a middle tile", 1, Box(220, 90, 20, 10), false, false},
      {"centre 230 in the row's last tile", 2, Box(220, 90, 20, 10), false, true},
      {"centre 100 in a middle tile", 1, Box(90, 90, 20, 10), false, true},
      {"height 10 on level 1", 3, Box(90, 90, 20, 10), false, false},
      {"height 12 on level 1", 3, Box(90, 90, 20, 12), false, true},
      {"empty box", 0, Box(90, 90, 0, 10), false, false},
      // Upright the centre is at y 240, below the first tile's share;
      // turned back by a quarter turn it lies at (16, 95).
      {"upright proposal low in the tile", 0, Box(90, 230, 10, 20), false, false},
      {"turned proposal", 0, Box(90, 230, 10, 20), true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> scores;
    std::vector<std::vector<BoundingBox>> boxes;
    // The vectors run in parallel: entry i of each describes proposal i. Here there is one
    // proposal, with a least height of 12, which is inclusive, as the cases of height 10 and 12
    // show.
    Detector::CollectTileProposals(tiles, {c.tile}, {0.9f}, {c.rotated}, {c.box}, widths,
                                   heights, 12, 256, 192, &scores, &boxes);
    const int32_t level = std::get<0>(tiles[c.tile]);
    // The output has one list per level even when nothing was kept, so it can be indexed by level
    // without a check.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[level].size(), c.kept ? 1u : 0u) << c.what;
    // A kept box is shifted by its tile's offset into level coordinates. Turned proposals are left
    // out, because turning them back changes their left edge before the shift.
    if (c.kept && !c.rotated && !boxes[level].empty()) {
      EXPECT_EQ(boxes[level][0].left(), c.box.left() + std::get<1>(tiles[c.tile])) << c.what;
      EXPECT_FLOAT_EQ(scores[level][0], 0.9f);
    }
  }
  // Level 0 ignores the least height.
  std::vector<std::vector<float>> scores;
  std::vector<std::vector<BoundingBox>> boxes;
  Detector::CollectTileProposals(tiles, {0}, {0.5f}, {false}, {Box(90, 90, 20, 10)}, widths,
                                 heights, 12, 256, 192, &scores, &boxes);
  EXPECT_EQ(boxes[0].size(), 1u);
  // A tile index the tile list does not have is ignored.
  Detector::CollectTileProposals(tiles, {9}, {0.5f}, {false}, {Box(90, 90, 20, 10)}, widths,
                                 heights, 12, 256, 192, &scores, &boxes);
  // The lists held one proposal from the call before, so this also shows that a call starts with
  // empty lists and does not add to earlier results.
  EXPECT_TRUE(boxes[0].empty());
}

// ---- Reconciliation ----

std::vector<DetectionBox> Reconcile(const RegionProposalTextDetectorSettings& s,
                                    const std::vector<std::vector<DetectionBox>>& dom,
                                    const std::vector<std::vector<DetectionBox>>& nondom,
                                    float t, bool option = false) {
  // Starts from an empty result, so a test sees only what the reconciliation put there. The
  // addresses of the arguments are needed only during the call.
  std::vector<DetectionBox> out;
  Detector::ReconcileScales(s, &dom, &nondom, &out, option, t);
  return out;
}

TEST(RegionProposalReconcile, ScaleAndOverlapRemoval) {
  RegionProposalTextDetectorSettings s;
  const DetectionBox a = Detection(Box(0, 0, 100, 20), 0.9f);
  // B: 100 x 20 of which A covers 70 x 20.
  DetectionBox b = Detection(Box(30, 0, 100, 20), 0.8f);
  // A negative threshold yields no detections at all, not an unfiltered list.
  EXPECT_TRUE(Reconcile(s, {{a}, {b}}, {}, -1.0f).empty());

  // A covers 1400 of B's 2000 pixels, a share of 0.7 and above the threshold of 0.5. B is also the
  // less confident of the two, and it is dropped.
  std::vector<DetectionBox> out = Reconcile(s, {{a}, {b}}, {}, 0.5f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].box().left(), 0);
  EXPECT_EQ(out[0].scale_index(), 0);

  // More confident than A: it stays, and A (level 0) is tested against nothing.
  b.set_confidence(0.95f);
  out = Reconcile(s, {{a}, {b}}, {}, 0.5f);
  ASSERT_EQ(out.size(), 2u);
  // The survivors keep the order of the levels, and the reconciliation writes each one's level
  // into scale_index, which later picks the image its patch is cut from.
  EXPECT_EQ(out[1].scale_index(), 1);

  // Same level, IoU 0.8 > 0.7: the less confident goes; a tie loses the later one.
  const DetectionBox c = Detection(Box(0, 0, 100, 20), 0.6f);
  const DetectionBox d = Detection(Box(0, 0, 100, 16), 0.7f);  // IoU 0.8
  out = Reconcile(s, {{c, d}}, {}, 0.5f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].box().height(), 16);
  // The copy has the geometry of `d` but the confidence of `c`, so only the order in the list can
  // decide.
  DetectionBox e = d;
  e.set_confidence(0.6f);
  out = Reconcile(s, {{c, e}}, {}, 0.5f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].box().height(), 20);
}

// Plain suppression ranks the boxes of all levels together by confidence. The less confident box
// on level 0 therefore loses to the one on level 1, whereas the per-level method above keeps a
// level 0 box in the same position.
TEST(RegionProposalReconcile, PlainSuppression) {
  RegionProposalTextDetectorSettings s;
  s.set_use_nms(true);
  const DetectionBox a = Detection(Box(0, 0, 100, 20), 0.5f);
  const DetectionBox b = Detection(Box(25, 0, 100, 20), 0.9f);  // IoU 75/125 = 0.6
  const DetectionBox c = Detection(Box(0, 0, 100, 8), 0.7f);    // IoU with a 0.4
  std::vector<DetectionBox> out = Reconcile(s, {{a}, {b}}, {}, 0.5f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].confidence(), 0.9f);
  EXPECT_EQ(out[0].scale_index(), 1);
  out = Reconcile(s, {{a, c}}, {}, 0.5f);
  EXPECT_EQ(out.size(), 2u);
  // A threshold of 0 switches the suppression off: both boxes pass in input order, although they
  // overlap, and they get no scale index.
  out = Reconcile(s, {{a}, {b}}, {}, 0.0f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].confidence(), 0.5f);
  EXPECT_FALSE(out[0].has_scale_index());
  EXPECT_FALSE(out[1].has_scale_index());
}

TEST(RegionProposalReconcile, NonDominantLines) {
  RegionProposalTextDetectorSettings s;
  s.set_use_nms(true);  // t = 0: the dominant lines pass unchanged
  const DetectionBox wide = Detection(Box(0, 0, 200, 20), 0.9f);
  // 20 % of it under the wide line.
  const DetectionBox low = Detection(Box(0, 16, 20, 100), 0.5f);
  // The lines share 20 x 4 pixels, 80 of the upright line's 2000. That is far too little to count
  // as the same text, so it is appended after the dominant line.
  std::vector<DetectionBox> out = Reconcile(s, {{wide}}, {{low}}, 0.0f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].box().height(), 100);

  // 90 % under one wide line: dropped.
  const DetectionBox inside = Detection(Box(10, 2, 30, 20), 0.5f);  // 30 x 18 of 30 x 20
  out = Reconcile(s, {{wide}}, {{inside}}, 0.0f);
  ASSERT_EQ(out.size(), 1u);

  // Under lines at 0 and 90 degrees (spread 45): appended, and the dominant
  // line it covers for more than half is removed.
  const DetectionBox flat = Detection(Box(0, 0, 40, 20, 0), 0.9f);
  // Turned about its top-left corner: x 20..40, y 0..80.
  const DetectionBox turned = Detection(Box(40, 0, 80, 20, 90), 0.9f);
  const DetectionBox across = Detection(Box(0, 0, 40, 40), 0.5f);
  out = Reconcile(s, {{flat, turned}}, {{across}}, 0.0f);
  // The 40 x 40 box covers all of `flat`, which goes. Of the 1600 pixels of `turned` it covers 20
  // x 40 = 800, exactly half and not more, so that line stays and comes first in the result.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].box().angle(), 90.0f);
  EXPECT_EQ(out[1].box().height(), 40);

  // With the option the non-dominant lines are ignored.
  out = Reconcile(s, {{wide}}, {{low}}, 0.0f, true);
  EXPECT_EQ(out.size(), 1u);
}

// ---- Orientation vote and patches ----

TEST(RegionProposalPatches, OrientationVote) {
  // The vote leans towards upright text. At two against two the lines near 180 degrees are turned,
  // and at two against one they still are, although they outnumber the other. At three against one
  // the upright line is turned instead.
  struct Case {
    std::vector<float> angles;
    std::vector<bool> turned;
  };
  const Case cases[] = {
      {{0, 5, 178, 182}, {false, false, true, true}},
      {{178, 182, 0}, {true, true, false}},
      {{178, 182, 190, 0}, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    std::vector<DetectionBox> detections;
    for (float a : c.angles) detections.push_back(Detection(Box(100, 100, 40, 10, a), 1));
    Detector::UnifyOrientation(&detections);
    for (size_t i = 0; i < c.angles.size(); ++i) {
      // Left and top name the corner a box is turned about. To cover the same area after half a
      // turn, that corner has to move to the opposite one, for a level box from (100, 100) to
      // (140, 110), so a changed corner shows that the box was turned.
      const bool moved = detections[i].box().left() != 100 || detections[i].box().top() != 100;
      EXPECT_EQ(moved, c.turned[i]) << "case of " << c.angles.size() << " box " << i;
    }
  }
}

TEST(RegionProposalPatches, CropSourcesSwapOnlyWhatCurvedBoxesNeed) {
  PixPtr grey(pixCreate(64, 32, 8));
  pixSetPixel(grey.get(), 0, 0, 7);
  PixArrayPtr pyramid(pixaCreate(0));
  // The levels are handles to one and the same image. A source entry with a different pointer must
  // therefore be a copy.
  for (int i = 0; i < 3; ++i) pixaAddPix(pyramid.get(), grey.get(), L_CLONE);
  const std::vector<float> scales = {1.0f, 0.5f, 0.25f};
  DetectionBox curved = Detection(Box(0, 0, 10, 10), 1);
  curved.mutable_box()->mutable_curved_box()->set_height(4);
  // Level 2 is entry 3 of the sources, because entry 0 is the working image.
  curved.set_scale_index(2);

  PixArrayPtr sources(Detector::BuildCropSources(grey.get(), pyramid.get(), &scales, {curved}));
  ASSERT_EQ(pixaGetCount(sources.get()), 4);
  for (int i = 0; i < 4; ++i) {
    PixPtr entry(pixaGetPix(sources.get(), i, L_CLONE));
    EXPECT_EQ(entry.get() == grey.get(), i != 3) << i;
  }
  PixPtr swapped(pixaGetPix(sources.get(), 3, L_CLONE));
  l_uint32 v = 0;
  // The swap reverses the bytes within each 32-bit word, so the grey value set at x = 0 is read
  // back at x = 3.
  pixGetPixel(swapped.get(), 3, 0, &v);
  EXPECT_EQ(v, 7u);

  PixPtr colour(pixCreate(64, 32, 32));
  // The working image decides about the swap: with a 32-bit one, the level is handed over
  // unchanged even though it is itself 8-bit and a curved box is cut from it.
  sources.reset(Detector::BuildCropSources(colour.get(), pyramid.get(), &scales, {curved}));
  PixPtr entry(pixaGetPix(sources.get(), 3, L_CLONE));
  EXPECT_EQ(entry.get(), grey.get());
}

TEST_F(RegionProposalTest, ScaledPatchesComeFromTheirLevel) {
  Detector detector(Envelope(CompaxSettings()), &manager_);
  PixPtr working(pixCreate(400, 200, 8));
  pixSetAll(working.get());
  // The half-size level is 200 x 100. Both detections have the same box in working-image
  // coordinates and differ only in scale index, so the patch size tells which image was used.
  PixPtr half(pixScale(working.get(), 0.5f, 0.5f));
  pixSetPixel(half.get(), 0, 0, 0);
  PixArrayPtr pyramid(pixaCreate(0));
  pixaAddPix(pyramid.get(), working.get(), L_CLONE);
  pixaAddPix(pyramid.get(), half.get(), L_CLONE);
  const std::vector<float> scales = {1.0f, 0.5f};
  std::vector<DetectionBox> detections = {Detection(Box(20, 20, 100, 40), 1),
                                          Detection(Box(20, 20, 100, 40), 1)};
  detections[0].set_scale_index(0);
  detections[1].set_scale_index(1);
  detector.CropScaledDetectionPatches(working.get(), pyramid.get(), &detections, &scales);
  // The levels are released before the patches are read, which shows that a detection holds its
  // own serialized pixels and not a reference into the pyramid.
  pyramid.reset();
  ASSERT_TRUE(detections[0].has_image());
  ASSERT_TRUE(detections[1].has_image());
  const std::string& a = detections[0].image();
  const std::string& b = detections[1].image();
  PixPtr pa(pixReadMemSpix(reinterpret_cast<const l_uint8*>(a.data()), a.size()));
  PixPtr pb(pixReadMemSpix(reinterpret_cast<const l_uint8*>(b.data()), b.size()));
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pixGetWidth(pa.get()), 100);
  EXPECT_EQ(pixGetHeight(pa.get()), 40);
  // The 100 x 40 box is scaled by the level's factor of 0.5 before the cut, which gives 50 x 20.
  EXPECT_EQ(pixGetWidth(pb.get()), 50);
  EXPECT_EQ(pixGetHeight(pb.get()), 20);
}

// ---- The detector ----

TEST_F(RegionProposalTest, ConstructionAndSettingsAccess) {
  // A failed construction does not throw or stop the program: it leaves the object uninitialized
  // and logs the reason, so callers have to ask IsInitialized.
  Detector mismatch(Envelope(CompaxSettings(), "GlossarTextDetector"), &manager_);
  EXPECT_FALSE(mismatch.IsInitialized());
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR,
                      "Name mismatch: GlossarTextDetector vs RegionProposalTextDetector"),
            1);

  RegionProposalTextDetectorSettings landed;
  Detector unsupported(Envelope(landed), &manager_);
  EXPECT_FALSE(unsupported.IsInitialized());
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR,
                      "Unsupported detector_client_class TensorflowDetectorClient"),
            1);

  RegionProposalTextDetectorSettings endless = CompaxSettings();
  endless.set_min_scaled_image_size(100);
  // A step above 1 makes the levels grow, so they would never fall below the least size.
  endless.set_scale_factor(1.5f);
  Detector refused(Envelope(endless), &manager_);
  EXPECT_FALSE(refused.IsInitialized());

  android_log::Clear();
  // Goes through the factory of the base class, which picks the detector by name and takes the
  // serialized settings without the envelope.
  std::unique_ptr<TextDetector> made(TextDetector::Create(
      "RegionProposalTextDetector", CompaxSettings(3).SerializeAsString(), &manager_));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(CountLogs(ANDROID_LOG_INFO, "Creating detector client:CompaxDetectorClient"), 1);
  EXPECT_EQ(made->GetNumThreads(), 3);
  made->SetNumThreads(2);
  EXPECT_EQ(made->GetNumThreads(), 2);
  made->SetMaxImageSize(1280);
  EXPECT_EQ(made->GetMaxImageSize(), 1280);
}

// A white page with dark bars, 8-bit.
PixPtr BarPage(int width, int height, const std::vector<BoundingBox>& bars) {
  // Setting all bits of an 8-bit image gives white, and PIX_CLR then paints each bar with 0,
  // black. That operation reads no source image, hence the null pointer.
  PixPtr page(pixCreate(width, height, 8));
  pixSetAll(page.get());
  for (const BoundingBox& b : bars) {
    pixRasterop(page.get(), b.left(), b.top(), b.width(), b.height(), PIX_CLR, nullptr, 0, 0);
  }
  return page;
}

TEST_F(RegionProposalTest, DetectInputsAndRegions) {
  Detector detector(Envelope(PyramidSettings()), &manager_);
  ASSERT_TRUE(detector.IsInitialized());
  // The entry put in beforehand shows that a call with a null image returns before it touches the
  // caller's list.
  std::vector<DetectionBox> detections = {Detection(Box(1, 2, 3, 4), 1)};
  util::Status status = detector.Detect(nullptr, nullptr, &detections);
  EXPECT_EQ(status.code(), util::error::INVALID_ARGUMENT);
  EXPECT_EQ(status.message(), "");
  EXPECT_EQ(detections.size(), 1u);

  PixPtr page = BarPage(600, 300, {Box(20, 30, 120, 16)});
  // The region lies wholly outside the 600 x 300 page, so nothing is left to search and the call
  // fails.
  BoxPtr outside(boxCreate(700, 500, 20, 20));
  EXPECT_EQ(detector.Detect(page.get(), outside.get(), &detections).code(),
            util::error::INTERNAL);
  // A region that only sticks out is accepted. Its part on the page ends at x = 190 and y = 90 and
  // still contains the whole bar.
  BoxPtr over(boxCreate(-10, -10, 200, 100));
  detections.clear();
  EXPECT_TRUE(detector.Detect(page.get(), over.get(), &detections).ok());
  EXPECT_FALSE(detections.empty());

  // A 1-bit page is converted on both paths, not fatal.
  PixPtr binary(pixConvertTo1(page.get(), 128));
  detections.clear();
  EXPECT_TRUE(detector.Detect(binary.get(), nullptr, &detections).ok());
  EXPECT_FALSE(detections.empty());
  Detector single(Envelope(CompaxSettings()), &manager_);
  // The single-image path does not cut tiles, so the page itself has to be 256 x 256 for the
  // model.
  PixPtr tile = BarPage(256, 256, {Box(20, 30, 120, 16)});
  PixPtr binary_tile(pixConvertTo1(tile.get(), 128));
  detections.clear();
  EXPECT_TRUE(single.Detect(binary_tile.get(), nullptr, &detections).ok());
  EXPECT_FALSE(detections.empty());

  // The single-image path hands the model the whole page: one that is not
  // the model's tile size is an error for the caller, not a stop.
  PixPtr other = BarPage(300, 200, {Box(20, 30, 120, 16)});
  detections.clear();
  EXPECT_FALSE(single.Detect(other.get(), nullptr, &detections).ok());
  EXPECT_TRUE(detections.empty());
}

// A page with a colour map finds what the same page without one finds (the
// map is removed after scaling, before the client sees the samples), and
// every detection logs its time at verbose level 1.
TEST_F(RegionProposalTest, ColourMappedPagesAndTheDetectionTime) {
  PixPtr tile = BarPage(256, 256, {Box(40, 40, 150, 24), Box(40, 140, 180, 24)});
  PixPtr mapped(pixConvertGrayToColormap(tile.get()));
  ASSERT_NE(mapped, nullptr);
  // Without this check, a conversion that left no colour map would turn the test into a comparison
  // of two plain pages.
  ASSERT_NE(pixGetColormap(mapped.get()), nullptr);
  Detector single(Envelope(CompaxSettings()), &manager_);
  // The verbose level outlives the test body, so it is put back to 0 once the timed call is done.
  base_logging::SetVLogLevel("region_proposal_text_detector", 1);
  std::vector<DetectionBox> plain, from_mapped;
  android_log::Clear();
  ASSERT_TRUE(single.Detect(tile.get(), nullptr, &plain).ok());
  bool timed = false;
  for (const android_log::Record& r : android_log::Records()) {
    timed = timed || (r.text.find("Detection time: ") != std::string::npos &&
                      r.text.find(" ms.") != std::string::npos);
  }
  EXPECT_TRUE(timed);
  base_logging::SetVLogLevel("region_proposal_text_detector", 0);
  ASSERT_TRUE(single.Detect(mapped.get(), nullptr, &from_mapped).ok());
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(from_mapped.size(), plain.size());
  // Compares the serialized boxes at equal positions, so the order and each set field have to
  // agree exactly, not only the rough place of the text.
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(from_mapped[i].box().SerializeAsString(), plain[i].box().SerializeAsString()) << i;
  }
}

TEST_F(RegionProposalTest, DetectSingleAndPyramidPaths) {
  PixPtr tile = BarPage(256, 256, {Box(40, 40, 150, 24), Box(40, 140, 180, 24)});
  Detector one(Envelope(CompaxSettings()), &manager_);
  // The 1-pixel-wide entry is a marker: it is gone if the list was replaced and still first if the
  // call appended.
  std::vector<DetectionBox> found = {Detection(Box(0, 0, 1, 1), 1)};
  ASSERT_TRUE(one.Detect(tile.get(), nullptr, &found).ok());
  // The single-image path replaces what was there.
  ASSERT_FALSE(found.empty());
  for (const DetectionBox& d : found) {
    EXPECT_NE(d.box().width(), 1);
    ASSERT_EQ(d.confidence_components_size(), 1);
    EXPECT_FLOAT_EQ(d.confidence_components(0).score(), 1.0f);
    EXPECT_FALSE(d.has_scale_index());
    EXPECT_TRUE(d.has_image());
  }

  // 640 x 448 is covered by tiles without padding (the test model reads
  // the black padding as text).
  const std::vector<BoundingBox> bars = {Box(40, 40, 300, 24), Box(40, 140, 400, 24)};
  PixPtr page = BarPage(640, 448, bars);
  RegionProposalTextDetectorSettings pyramid = PyramidSettings();
  // The page fits under 800 and keeps factor 1. Its tiles end exactly at its edges: 2 x 192 + 256
  // = 640 and 192 + 256 = 448.
  pyramid.set_max_image_size(800);
  pyramid.set_min_scaled_image_size(600);  // one level
  Detector tiled(Envelope(pyramid), &manager_);
  ASSERT_TRUE(tiled.IsInitialized());
  std::vector<DetectionBox> levels = {Detection(Box(0, 0, 1, 1), 1)};
  ASSERT_TRUE(tiled.Detect(page.get(), nullptr, &levels).ok());
  // The pyramid path appends.
  ASSERT_GT(levels.size(), 1u);
  EXPECT_EQ(levels[0].box().width(), 1);
  // Starts at 1 to skip the marker, which has neither a scale index nor a patch.
  for (size_t i = 1; i < levels.size(); ++i) {
    ASSERT_EQ(levels[i].confidence_components_size(), 1);
    ASSERT_TRUE(levels[i].has_scale_index());
    EXPECT_EQ(levels[i].scale_index(), 0);
    EXPECT_FLOAT_EQ(levels[i].confidence_components(0).score(), 1.0f);
    EXPECT_TRUE(levels[i].has_image()) << i;
  }

  // The height filter waits for pages of at least its size.
  pyramid.set_min_detection_height(1000);
  pyramid.set_height_filter_min_image_size(2000);
  Detector filtered(Envelope(pyramid), &manager_);
  std::vector<DetectionBox> kept;
  ASSERT_TRUE(filtered.Detect(page.get(), nullptr, &kept).ok());
  // One less, because `levels` still counts its marker while `kept` started empty.
  EXPECT_EQ(kept.size(), levels.size() - 1);
  pyramid.set_height_filter_min_image_size(0);
  Detector filtering(Envelope(pyramid), &manager_);
  kept.clear();
  ASSERT_TRUE(filtering.Detect(page.get(), nullptr, &kept).ok());
  EXPECT_TRUE(kept.empty());
}

TEST_F(RegionProposalTest, WidePagesGetABorderThatLeavesNoTrace) {
  // 600 x 100 with ratio 4: borders of 8 and 50.
  PixPtr page = BarPage(600, 100, {Box(100, 40, 300, 24)});
  RegionProposalTextDetectorSettings plain = PyramidSettings();
  plain.set_max_image_size(800);
  plain.set_min_scaled_image_size(600);
  RegionProposalTextDetectorSettings bordered = plain;
  // The page's ratio of 600 / 100 = 6 exceeds 4. The border ratio is the only difference between
  // the two detectors, so a shift in the results can only come from the border.
  bordered.set_border_aspect_ratio(4.0f);
  Detector a(Envelope(plain), &manager_);
  Detector b(Envelope(bordered), &manager_);
  std::vector<DetectionBox> without, with;
  ASSERT_TRUE(a.Detect(page.get(), nullptr, &without).ok());
  ASSERT_TRUE(b.Detect(page.get(), nullptr, &with).ok());
  // The bar's lines come back at the page's coordinates (the test model
  // also reads the black border and padding as text: those are ignored).
  auto on_bar = [](const std::vector<DetectionBox>& all) {
    std::vector<BoundingBox> out;
    for (const DetectionBox& d : all) {
      const BoundingBox& b = d.box();
      if (b.top() >= 30 && b.top() <= 50 && b.left() >= 90 && b.left() <= 110) out.push_back(b);
    }
    return out;
  };
  const std::vector<BoundingBox> near_without = on_bar(without);
  const std::vector<BoundingBox> near_with = on_bar(with);
  ASSERT_FALSE(near_without.empty());
  ASSERT_EQ(near_with.size(), near_without.size());
  // The lines are paired by position in the lists. Each edge may be off by 2 pixels, and the
  // width, which depends on two edges, by 4.
  for (size_t i = 0; i < near_with.size(); ++i) {
    EXPECT_NEAR(near_with[i].left(), near_without[i].left(), 2) << i;
    EXPECT_NEAR(near_with[i].top(), near_without[i].top(), 2) << i;
    EXPECT_NEAR(near_with[i].width(), near_without[i].width(), 4) << i;
  }
}

// Off unless a test sets the prefix: then one numbered picture per Detect.
TEST_F(RegionProposalTest, DebugPicturesOnlyWhereATestAsksForThem) {
  const util::ScratchDir scratch("rpn_debug_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  Detector detector(Envelope(PyramidSettings()), &manager_);
  PixPtr page = BarPage(640, 448, {Box(40, 40, 300, 24)});
  std::vector<DetectionBox> found;
  ASSERT_TRUE(detector.Detect(page.get(), nullptr, &found).ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // A reference to values shared by the whole process, so the prefix and the counter set here
  // would carry over into later tests.
  RegionProposalDebugValues& debug = RegionProposalDebug();
  // The prefix is a path with the start of a file name; the three-digit number and the ending are
  // added for each picture.
  debug.detection_debug_prefix = std::string(dir) + "/page";
  found.clear();
  ASSERT_TRUE(detector.Detect(page.get(), nullptr, &found).ok());
  ASSERT_TRUE(detector.Detect(page.get(), nullptr, &found).ok());
  debug.detection_debug_prefix.clear();
  EXPECT_TRUE(std::filesystem::exists(std::string(dir) + "/page_000_out.png"));
  EXPECT_TRUE(std::filesystem::exists(std::string(dir) + "/page_001_out.png"));
  EXPECT_EQ(debug.debug_image_counter, 2);
  // Puts the numbering back, so that a later user of the debug pictures starts at 000 again.
  debug.debug_image_counter = 0;
}

}  // namespace
}  // namespace scene
}  // namespace ocr
