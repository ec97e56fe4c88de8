// The region-proposal detector on generated pages of real text, created the
// way the engine creates it: by class name from settings bytes made at build
// time by protoc from a text file in testdata/, with the CPU client and the
// test model. Detections are matched against the page's truth lines with the
// shared rule; recall and precision are printed per row and pinned at the
// first measurement.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "util/files/file.h"
#include "ocr/scene/testing/line_match.h"
#include "ocr/scene/testing/page_builder.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using testing::kDejaVuSansPath;
using testing::LineMatchResult;
using testing::MatchLines;
using testing::Page;
using testing::RotatedRect;
using testing::TextRenderer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr char kRpnModel[] = "CompaxRpnDetectorGraySpaceToDepthQuantized";

const std::string& DataDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/rpn_real_text_XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    CHECK(testing::WriteTestDetectorWeights(tmpl));
    // The shipped model's synthetic weights, which the tool (without the
    // test models) runs.
    testing::CompaxBlob blob = testing::MakeCompaxBlob(kRpnModel, 7);
    std::unique_ptr<CompaxModelInterface> m(
        CompaxModelRegistry::FindOrDie(kRpnModel).factory->Run());
    CHECK(file::SetContents(std::string(tmpl) + "/" + m->ModelName() + "_model.data",
                            std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                            file::Defaults())
              .ok());
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

const char* const kSentences[] = {
    "The quick brown fox jumps over",   "the lazy dog near a river bank",
    "Pack my box with five dozen jugs", "of liquid while zebras graze",
};

// 640 x 448: the tiles cover it without padding, which the test model
// would read as text.
std::unique_ptr<Page> LatinPage(int32_t px) {
  auto font = TextRenderer::Open(kDejaVuSansPath, px);
  EXPECT_NE(font, nullptr);
  std::unique_ptr<Page> page(new Page(640, 448, 240));
  const int32_t step = font->line_height() * 2;
  int i = 0;
  for (int32_t y = 40; y + step < 400; y += step, ++i) {
    std::string text = kSentences[i % 4];
    while (!text.empty() && 40 + font->Advance(text) > 600) text.resize(text.rfind(' '));
    if (!text.empty()) page->AddLine(*font, text, 40, y + font->ascent(), 20);
  }
  return page;
}

std::vector<RotatedRect> Boxes(const std::vector<DetectionBox>& detections) {
  std::vector<RotatedRect> boxes;
  for (const DetectionBox& d : detections) {
    const BoundingBox& b = d.box();
    boxes.push_back(RotatedRect::FromTopLeft(b.left(), b.top(), b.width(), b.height(), b.angle()));
  }
  return boxes;
}

struct Row {
  const char* name;
  std::function<std::unique_ptr<Page>()> page;
  double min_recall;
  double min_precision;
};

TEST(RpnRealTextTest, TiledPyramidOnGeneratedPages) {
  detector_model_directory = DataDir();
  ComputeResourceManager manager;
  const std::string bytes = ReadFile(std::string(RPN_SETTINGS_DIR) + "/rpn_tiled.pb");
  std::unique_ptr<TextDetector> detector(
      TextDetector::Create("RegionProposalTextDetector", bytes, &manager));
  ASSERT_NE(detector, nullptr);
  const Row rows[] = {
      {"DejaVu 24 px", [] { return LatinPage(24); }, MIN_RECALL_UPRIGHT, MIN_PRECISION_UPRIGHT},
      {"rotated +5",
       [] {
         auto p = LatinPage(24);
         p->Rotate(5);
         return p;
       },
       MIN_RECALL_TURNED, MIN_PRECISION_TURNED},
      {"rotated -5",
       [] {
         auto p = LatinPage(24);
         p->Rotate(-5);
         return p;
       },
       MIN_RECALL_TURNED, MIN_PRECISION_TURNED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Page> page = row.page();
    std::vector<DetectionBox> detections;
    ASSERT_TRUE(detector->Detect(page->pix(), nullptr, &detections).ok());
    const LineMatchResult m = MatchLines(page->LineBoxes(), Boxes(detections));
    std::printf("%-16s %s\n", row.name, m.Summary().c_str());
    EXPECT_FALSE(detections.empty());
    EXPECT_GE(m.Recall(), row.min_recall);
    EXPECT_GE(m.Precision(), row.min_precision);
    for (const DetectionBox& d : detections) {
      const BoundingBox& b = d.box();
      EXPECT_GE(b.left(), -2);
      EXPECT_GE(b.top(), -2);
      EXPECT_LE(b.left() + b.width(), page->width() + 2);
      EXPECT_TRUE(d.has_image());
      ASSERT_EQ(d.confidence_components_size(), 1);
      EXPECT_EQ(d.scale_index(), 0);
    }
  }
}

// The shipped model on synthetic weights runs a whole page: every box in
// the page, every patch decodes; and the tool, pointed at the model
// directory, prints what the detector returns.
TEST(RpnRealTextTest, ShippedModelAndTheDetectLinesTool) {
  detector_model_directory = DataDir();
  ComputeResourceManager manager;
  RegionProposalTextDetectorSettings parsed;
  ASSERT_TRUE(
      parsed.ParseFromString(ReadFile(std::string(RPN_SETTINGS_DIR) + "/rpn_tiled.pb")));
  parsed.mutable_client_settings()->set_model(kRpnModel);
  const std::string bytes = parsed.SerializeAsString();
  std::unique_ptr<TextDetector> detector(
      TextDetector::Create("RegionProposalTextDetector", bytes, &manager));
  ASSERT_NE(detector, nullptr);
  std::unique_ptr<Page> page = LatinPage(24);
  const util::ScratchDir scratch("rpn_detect_lines_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  const std::string png = std::string(dir) + "/page.png";
  const std::string settings = std::string(dir) + "/settings.pb";
  ASSERT_TRUE(page->WritePng(png));
  TextDetectorSettings envelope;
  envelope.set_detector_name("RegionProposalTextDetector");
  envelope.set_detector_settings(bytes);
  {
    std::ofstream out(settings, std::ios::binary);
    out << envelope.SerializeAsString();
  }
  std::vector<DetectionBox> detections;
  ASSERT_TRUE(detector->Detect(page->pix(), nullptr, &detections).ok());
  // Random weights also propose lines off the page (nothing clips merged
  // lines); those have no patch. Every patch that is there decodes.
  int inside = 0, patches = 0;
  for (const DetectionBox& d : detections) {
    const BoundingBox& b = d.box();
    if (b.left() >= 0 && b.top() >= 0 && b.left() + b.width() <= page->width() &&
        b.top() + b.height() <= page->height() && b.angle() == 0.0f) {
      ++inside;
      EXPECT_TRUE(d.has_image()) << b.left() << " " << b.top();
    }
    if (!d.has_image()) continue;
    ++patches;
    PixPtr patch(pixReadMemSpix(reinterpret_cast<const l_uint8*>(d.image().data()),
                                d.image().size()));
    EXPECT_NE(patch, nullptr);
  }
  std::printf("shipped model: %zu lines, %d upright inside the page, %d patches\n",
              detections.size(), inside, patches);
  std::ostringstream expected;
  for (const DetectionBox& d : detections) {
    char line[128];
    std::snprintf(line, sizeof(line), "%d %d %d %d %.3f %.3f\n", d.box().left(), d.box().top(),
                  d.box().width(), d.box().height(), d.box().angle(), d.confidence());
    expected << line;
  }
  const std::string out = std::string(dir) + "/out.txt";
  ASSERT_EQ(std::system((std::string(DETECT_LINES_PATH) + " --model_dir " + DataDir() + " " +
                         settings + " " + png + " > " + out + " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(ReadFile(out), expected.str());
}

}  // namespace
}  // namespace scene
}  // namespace ocr
