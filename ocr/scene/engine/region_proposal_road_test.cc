// A configuration of the main road with the region-proposal detector in
// place of the line detector, started as the Java side starts an engine:
// through the data-directory setter, which must also tell the detector
// client where its compiled model is. The model here is the test detector's.
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/proto/engine_settings.pb.h"
#include "ocr/scene/testing/page_builder.h"
#include "ocr/scene/testing/text_render.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace {

bool Copy(const std::string& from, const std::string& to) {
  std::string bytes;
  return file::GetContents(from, &bytes, file::Defaults()).ok() &&
         file::SetContents(to, bytes, file::Defaults()).ok();
}

TEST(RegionProposalRoadTest, DataDirectorySetterFindsTheDetectorModel) {
  const util::ScratchDir scratch("rpn_road_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  for (const char* name :
       {"cut_segmenter.bin", "word_segmenter.bin", "pairwise_beam_search.bin", "glyphs.graph",
        "glyphs.graph.info", "glyphs.classifier", "en.flatarraytrie", "en.dict"}) {
    ASSERT_TRUE(Copy(std::string(LATIN_DIR) + "/" + name, dir + "/" + name)) << name;
  }
  ASSERT_TRUE(Copy(std::string(RPN_SETTINGS_DIR) + "/rpn_tiled.pb", dir + "/rpn_tiled.pb"));
  ASSERT_TRUE(scene::testing::WriteTestDetectorWeights(dir));
  scene::LexigramSettings s;
  s.set_detector_name("RegionProposalTextDetector");
  s.set_detector_settings_file("rpn_tiled.pb");
  s.set_segmenter_name("CutWordSegmenter");
  s.set_segmenter_settings_file("cut_segmenter.bin");
  s.add_recognizer_name("PairwiseBeamSearch");
  s.add_recognizer_settings_file("pairwise_beam_search.bin");
  s.set_group_line_boxes(true);
  // The file the "latin_script_mosaro" label names.
  ASSERT_TRUE(file::SetContents(dir + "/rpn_lstm_engine_mosaro_quant.bincfg", s.SerializeAsString(),
                                file::Defaults())
                  .ok());

  detector_model_directory.clear();
  ASSERT_TRUE(scene::mobile::StartOcr(dir, "latin_script_mosaro"));
  EXPECT_EQ(detector_model_directory, dir);

  std::unique_ptr<scene::testing::TextRenderer> font =
      scene::testing::TextRenderer::Open(scene::testing::kDejaVuSansPath, 24);
  ASSERT_NE(font, nullptr);
  scene::testing::Page page(640, 160, 255);
  ASSERT_TRUE(page.AddLine(*font, "every spring the orchard", 40, 80, 0));
  scene::PixPtr rgba(pixConvertTo32(page.pix()));
  // Without its weights the detector finds nothing. The test model's
  // regions need not be the text's lines, so what the recognizer makes of
  // them is printed, not checked.
  std::vector<scene::DetectionBox> regions;
  std::vector<scene::LineBox> lines;
  ASSERT_TRUE(scene::mobile::WithCurrentEngine([&](scene::OcrEngine* engine, const std::string&) {
    EXPECT_TRUE(engine->DetectTextLines(rgba.get(), nullptr, {}, &regions).ok());
    scene::OcrQueryContext context;
    EXPECT_TRUE(engine->OcrBoxedPix(rgba.get(), nullptr, nullptr, nullptr, {}, {}, {}, &lines,
                                    &context, nullptr));
  }));
  EXPECT_FALSE(regions.empty());
  std::string text;
  for (const scene::LineBox& l : lines) text += l.utf8_string() + "\n";
  std::printf("%zu regions, read through the region-proposal detector:\n%s", regions.size(),
              text.c_str());
}

}  // namespace
}  // namespace ocr
