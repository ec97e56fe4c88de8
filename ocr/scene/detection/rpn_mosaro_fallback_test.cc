// The region-proposal detector with the co-processor client whose runs fail
// with code 3: the CPU fallback finds what the CPU client finds on the same
// page of generated text.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ocr/scene/detection/region_proposal_text_detector.h"
#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/testing/page_builder.h"

namespace ocr {
namespace scene {
namespace {

// Runs one set of detector settings twice over the same rendered page, once per client class, and
// compares the results pairwise. DetectWith builds each detector from Settings, and both runs
// share one resource manager and the weights that DataDir writes once per process. Order matters:
// the model directory, fakes and resource preferences are set before the first detector is built,
// and the failure is armed only after the CPU run, which keeps the baseline free of it.
const std::string& DataDir() {
  static const std::string* dir = [] {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/rpn_mosaro_XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    CHECK(testing::WriteTestDetectorWeights(tmpl));
    // Static storage lets the captureless lambda given to atexit reach the path, and the string is
    // never deleted, so it is still valid at exit.
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

RegionProposalTextDetectorSettings Settings(const std::string& client) {
  RegionProposalTextDetectorSettings s;
  s.set_detector_client_class(client);
  s.set_grey_input(true);
  s.set_max_image_size(640);
  s.set_min_scaled_image_size(600);
  s.set_scale_overlap_threshold(0.5f);
  TensorflowTextDetectorClientSettings* c = s.mutable_client_settings();
  c->set_model(testing::kTestDetectorModel);
  c->set_uint8_input(true);
  c->set_grayscale_input(true);
  c->set_threshold(0.2f);
  c->set_center_offset_x(0.5f);
  c->set_center_offset_y(0.5f);
  c->add_anchor_widths(16);
  c->add_anchor_heights(16);
  // Scale k and bias k are added together, so both lists keep the same length and index.
  for (int k = 0; k < 7; ++k) {
    c->add_heatmap_input_scales(testing::kTestDetectorScales[k]);
    c->add_heatmap_input_biases(testing::kTestDetectorBiases[k]);
  }
  return s;
}

std::vector<DetectionBox> DetectWith(const std::string& client, ComputeResourceManager* manager,
                              const Pix* page) {
  TextDetectorSettings envelope;
  envelope.set_detector_name("RegionProposalTextDetector");
  envelope.set_detector_settings(Settings(client).SerializeAsString());
  RegionProposalTextDetector detector(envelope, manager);
  // ASSERT macros need a void function, so a failure here is recorded and the run goes on.
  EXPECT_TRUE(detector.IsInitialized()) << client;
  std::vector<DetectionBox> found;
  EXPECT_TRUE(detector.Detect(page, nullptr, &found).ok()) << client;
  return found;
}

TEST(RpnMosaroFallback, FailedCoprocessorRunsGiveTheCpuDetections) {
  detector_model_directory = DataDir();
  coproc_test::ResetFakes();
  ComputeResourceManager manager;
  ComputeResourcePreferences prefs;
  ComputeResource* ipu = prefs.add_resources();
  ipu->set_type(ComputeResource::IPU);
  ipu->set_mode(ComputeResource::ENABLED);
  prefs.add_resources()->set_type(ComputeResource::CPU);
  manager.SetComputeResourcePreferences(prefs);

  auto font = testing::TextRenderer::Open(testing::kDejaVuSansPath, 24);
  ASSERT_NE(font, nullptr);
  testing::Page page(640, 448, 240);
  page.AddLine(*font, "The quick brown fox jumps over", 40, 80, 20);
  page.AddLine(*font, "the lazy dog near a river bank", 40, 200, 20);

  const std::vector<DetectionBox> cpu = DetectWith("CompaxDetectorClient", &manager, page.pix());
  // Two empty results would otherwise match and pass.
  ASSERT_FALSE(cpu.empty());
  coproc_test::FailNnCall("ANeuralNetworksExecution_startCompute", 1, 3);
  const std::vector<DetectionBox> fallback = DetectWith("MosaroDetectorClient", &manager, page.pix());
  // Stops here on a mismatch, since the loop indexes both vectors by the CPU count.
  ASSERT_EQ(fallback.size(), cpu.size());
  for (size_t i = 0; i < cpu.size(); ++i) {
    EXPECT_EQ(fallback[i].box().SerializeAsString(), cpu[i].box().SerializeAsString()) << i;
    EXPECT_FLOAT_EQ(fallback[i].confidence(), cpu[i].confidence()) << i;
  }
  int failures = 0;
  for (const std::string& line : coproc_test::LogLines(ANDROID_LOG_ERROR)) {
    failures += line.find("Mosaro inference failed. Error code: 3") != std::string::npos;
  }
  // Matching boxes alone would not show that the injected error was ever hit; the logged code 3
  // does.
  EXPECT_GE(failures, 1);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
