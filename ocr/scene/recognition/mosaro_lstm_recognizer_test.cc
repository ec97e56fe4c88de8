// The co-processor backend against the platform stand-ins (CTest runs this
// binary with the full stand-in set and this phone listed): a failing
// co-processor run falls back to the compiled model only when the CPU may
// run.
#include "ocr/scene/recognition/mosaro_lstm_recognizer.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/testing/error_lines.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

// Counts the journal lines that begin with "Execution_create "; rfind with position 0 is a prefix
// test, and its result adds 0 or 1. The count runs on from case to case, so callers compare it
// with an earlier reading.
int ExecutionsSoFar() {
  int done = 0;
  for (const std::string& line : coproc_test::NnJournal()) {
    done += line.rfind("Execution_create ", 0) == 0;
  }
  return done;
}

class MosaroRecognizerTest : public ::testing::Test {
 protected:
  // Gives each test its own directory and points the data directory flag at it before any
  // recognizer is created. The model files and labels must be in place by then.
  void SetUp() override {
    char tmpl[] = "/tmp/mosaro_rec_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    FLAGS_word_segmenter_data_dir = dir_;
    coproc_test::ResetFakes();
    for (const char* cls : {"CompaxLatinConvQuant", "CompaxLatinLstmQuant", "CompaxLatinConv"}) {
      testing::CompaxBlob blob = testing::MakeCompaxBlob(cls, 1);
      // The model itself supplies the file's base name, so the blob is written under the name that
      // belongs to its class.
      std::unique_ptr<CompaxModelInterface> m(CompaxModelRegistry::FindOrDie(cls).factory->Run());
      ASSERT_TRUE(
          file::SetContents(dir_ + "/" + m->ModelName() + "_model.data",
                            std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                            file::Defaults())
              .ok());
    }
    std::ofstream labels(dir_ + "/labels.txt", std::ios::binary);
    labels << " \n";
    // The labels run from '!' (0x21) to 'z' (0x21 + 89) and then start again, so i = 90 gives '!'
    // once more. With the space line above, the file has 303 lines.
    for (int i = 0; i < 302; ++i) labels << static_cast<char>(0x21 + i % 90) << "\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Settings() const {
    TesselLstmRecognizerSettings s;
    s.set_model_name("DATADIR/labels.txt");
    s.set_line_height(24);
    TensorflowLstmClientSettings* c = s.mutable_tensorflow_client_settings_first();
    c->set_conv_model_name("CompaxLatinConvQuant");
    c->set_lstm_model_name("CompaxLatinLstmQuant");
    c->set_num_sparse_outputs(16);
    c->set_min_char_score(0.5f);
    c->set_chunk_width(96);
    c->set_left_padding(8);
    c->set_right_padding(8);
    c->set_frame_width(4);
    c->set_uint8_input(true);
    return s.SerializeAsString();
  }
  std::string dir_;
};

TEST_F(MosaroRecognizerTest, FallbackFollowsThePreferences) {
  struct Case {
    // Each pair in prefs is a resource type and a mode, cast to the enums below; code is the
    // status code expected from ClassifyLines, with 0 for success.
    const char* name;
    std::vector<std::pair<int, int>> prefs;
    bool fail;
    int code;
    bool coproc_tried;
    bool fell_back;
  };
  const std::vector<Case> cases = {
      {"co-processor then CPU, failing run", {{3, 1}, {1, 0}}, true, 0, true, true},
      {"co-processor only, failing run", {{3, 1}}, true, 1, true, false},
      {"co-processor then CPU", {{3, 1}, {1, 0}}, false, 0, true, false},
      {"CPU only", {{1, 0}}, false, 0, false, false},
      {"co-processor not enabled", {{3, 0}, {1, 0}}, false, 0, false, false},
  };
  for (const Case& c : cases) {
    // Declared before the recognizer and so destroyed after it, because ClassifyLines reads the
    // preferences through this pointer.
    ComputeResourceManager manager;
    ComputeResourcePreferences prefs;
    for (const auto& e : c.prefs) {
      ComputeResource* r = prefs.add_resources();
      r->set_type(static_cast<ComputeResource::Type>(e.first));
      r->set_mode(static_cast<ComputeResource::Mode>(e.second));
    }
    manager.SetComputeResourcePreferences(prefs);
    std::unique_ptr<WordRecognizer> r =
        CreateWordRecognizer("MosaroLstmRecognizer", Settings(), &manager);
    ASSERT_NE(r, nullptr) << c.name;
    auto* mosaro = static_cast<MosaroLstmRecognizer*>(r.get());
    EXPECT_EQ(mosaro->NumSparseOutputs(), 16);
    // Taken after construction, so that only executions created by the run itself count as a try.
    // The injected failure is placed relative to it, since SetUp resets the fakes once and not per
    // case.
    const int before = ExecutionsSoFar();
    if (c.fail) coproc_test::FailNnCall("ANeuralNetworksExecution_create", before + 1, 5);
    PixArrayPtr lines(pixaCreate(1));
    Pix* line = pixCreate(120, 24, 8);
    pixSetAllArbitrary(line, 200);
    // L_INSERT hands the image over to the array, which frees it with the rest.
    pixaAddPix(lines.get(), line, L_INSERT);
    std::vector<StepScores> scores;
    testing::ErrorLines errors;
    util::Status status = mosaro->ClassifyLines(lines.get(), &scores);
    EXPECT_EQ(status.code(), c.code) << c.name << " " << status;
    EXPECT_EQ(ExecutionsSoFar() > before, c.coproc_tried) << c.name;
    // A successful fallback returns the same OK status as a successful co-processor run, so the
    // log line is what tells them apart. The text must match the one in ClassifyLines exactly.
    bool fell_back = false;
    for (const std::string& l : errors.lines) fell_back |= l == "falling back to Compax";
    EXPECT_EQ(fell_back, c.fell_back) << c.name;
    if (c.code == 0) {
      // One score list for the one line, also after a fallback. Its 30 steps are the 120 pixel
      // width divided by the frame width of 4, and the 32 values per step are twice the 16 sparse
      // outputs.
      ASSERT_EQ(scores.size(), 1u) << c.name;
      EXPECT_EQ(scores[0].size(), 30u) << c.name;
      EXPECT_EQ(scores[0][0].size(), 32u) << c.name;
    }
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
