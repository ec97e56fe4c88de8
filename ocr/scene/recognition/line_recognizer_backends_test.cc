/*
 * Runs the line recognizer backends end to end on small generated models and patterned images, and
 * checks scores, status codes and logged messages. The fixture gives a test its own temporary
 * directory and points the data directory flag at it, so labels and models must be written there
 * before a recognizer is created from settings that name them. Recognizers come either by name
 * from serialized settings or, for the routing test, from a constructor that takes two scripted
 * clients. Those clients count their runs, which shows which of the two a request reached and
 * whether a failure moved it to the other.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/compax_lstm_recognizer.h"
#include "ocr/scene/recognition/mosaro_lstm_recognizer.h"
#include "ocr/scene/recognition/tessel_lstm_recognizer.h"
#include "ocr/scene/recognition/testing/error_lines.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/tessel_test_models.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

using testing::ErrorLines;

// Fills an 8-bit image with a repeatable pattern, so that runs see the same input: pixel (10, 0)
// is 370 % 256 = 114. The returned pointer owns the image.
PixPtr NoisePage(int w, int h) {
  Pix* pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixSetPixel(pix, x, y, (x * 37 + y * 11) % 256);
  }
  return PixPtr(pix);
}

class BackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the X's in
    // place.
    char tmpl[] = "/tmp/line_backends_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The flag is global to the process, so it must be set again for each test, before that test
    // creates a recognizer.
    FLAGS_word_segmenter_data_dir = dir_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // " " and then `count - 2` more labels, so that with the appended blank
  // there are `count` classes.
  void WriteLabels(int count) {
    std::ofstream out(dir_ + "/labels.txt", std::ios::binary);
    out << " \n";
    // Labels repeat after 90, from 0x21 up to 0x7a, so they are not unique for large counts. With
    // a count of 304 the loop writes 302 lines, which with the space and the blank make 304
    // classes.
    for (int i = 0; i < count - 2; ++i) out << static_cast<char>(0x21 + i % 90) << "\n";
  }
  void WriteLatinModels() {
    for (const char* cls : {"CompaxLatinConv", "CompaxLatinLstm"}) {
      testing::CompaxBlob blob = testing::MakeCompaxBlob(cls, 55);
      // The model object is made only to ask for its name, which decides the file name the weights
      // are written under.
      std::unique_ptr<CompaxModelInterface> m(CompaxModelRegistry::FindOrDie(cls).factory->Run());
      // A failed assertion here leaves only this helper; the calling test goes on. The string is
      // built with an explicit length because the weights may hold zero bytes.
      ASSERT_TRUE(
          file::SetContents(dir_ + "/" + m->ModelName() + "_model.data",
                            std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                            file::Defaults())
              .ok());
    }
  }
  // Returns the settings serialized, as CreateWordRecognizer takes them; a test that needs a
  // variant parses them back and changes fields. The frame width of 4 sets the step counts the
  // tests expect.
  static std::string CompaxSettings() {
    TesselLstmRecognizerSettings s;
    s.set_model_name("DATADIR/labels.txt");
    s.set_line_height(24);
    TensorflowLstmClientSettings* c = s.mutable_tensorflow_client_settings_first();
    c->set_conv_model_name("CompaxLatinConv");
    c->set_lstm_model_name("CompaxLatinLstm");
    c->set_frame_width(4);
    c->set_left_padding(8);
    c->set_right_padding(8);
    return s.SerializeAsString();
  }
  std::string dir_;
};

TEST_F(BackendsTest, CompiledModelGivesOneScoreListPerLine) {
  WriteLabels(304);
  WriteLatinModels();
  // Declared before the recognizer, which is given a plain pointer to it, so that it is destroyed
  // after the recognizer.
  ComputeResourceManager manager;
  std::unique_ptr<WordRecognizer> r =
      CreateWordRecognizer("CompaxLstmRecognizer", CompaxSettings(), &manager);
  ASSERT_NE(r, nullptr);
  // The unchecked cast holds only because the recognizer was created under this very class name.
  auto* compax = static_cast<CompaxLstmRecognizer*>(r.get());
  EXPECT_EQ(compax->model().step_width, 4);
  PixArrayPtr lines(pixaCreate(2));
  // L_INSERT hands the image itself to the array, which then frees it; release() keeps the smart
  // pointer from freeing it a second time.
  for (int w : {96, 40}) pixaAddPix(lines.get(), NoisePage(w, 24).release(), L_INSERT);
  std::vector<StepScores> scores;
  ASSERT_TRUE(compax->ClassifyLines(lines.get(), &scores).ok());
  ASSERT_EQ(scores.size(), 2u);
  // One step per 4 columns: 96 / 4 = 24 here and 40 / 4 = 10 below. The padding of 8 on both sides
  // adds no steps to the result.
  EXPECT_EQ(scores[0].size(), 24u);
  EXPECT_EQ(scores[1].size(), 10u);
  for (const StepScores& line : scores) {
    for (const std::vector<float>& step : line) ASSERT_EQ(step.size(), 304u);
  }

  // The whole road through the compiled model, from several threads at once.
  PixPtr page = NoisePage(300, 60);
  std::vector<std::thread> threads;
  // Starting at -1 tells a thread that never stored its result from one that got code 0.
  std::vector<int> codes(4, -1);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value since the loop changes it while threads run; the rest is
    // shared by reference, and each thread writes only its own element of codes.
    threads.emplace_back([&, t] {
      // The boxes overlap but stay on the page: the last spans columns 70 to 190 of 300.
      BoxPtr box(boxCreate(10 + 20 * t, 10, 120, 30));
      std::vector<LineBox> results;
      codes[t] = r->Recognize(page.get(), nullptr, box.get(), nullptr, 3, false, nullptr, nullptr,
                              &results)
                     .code();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0}));

  // Without the model's weights the recognizer does not come up.
  std::filesystem::remove_all(dir_);
  // The directory has to exist again before the labels are written, as opening a file stream does
  // not create it.
  std::filesystem::create_directory(dir_);
  // With the labels back in place, the missing weights are what makes the creation below fail.
  WriteLabels(304);
  EXPECT_EQ(CreateWordRecognizer("CompaxLstmRecognizer", CompaxSettings(), &manager), nullptr);
}

// Client settings of the recognizer's file that cut lines into chunks the
// input frames do not divide, or pack eight-bit chunks: each line read is
// refused with code 13 and the broken check, where the first read stopped
// the process.
TEST_F(BackendsTest, ChunkSettingsTheFramesDoNotDivideAreRefusedAtTheRead) {
  WriteLabels(304);
  WriteLatinModels();
  // Against a frame width of 4, a chunk of 10 leaves 2 over, and so does a padding of 6. The third
  // case uses 16 and 8, which both divide, so that only the eight-bit input can be refused.
  const struct {
    int chunk_width, left_padding;
    bool uint8_packed;
    const char* check;
  } cases[] = {
      {10, 8, false, "settings_.chunk_width() % ifw == 0"},
      {16, 6, false, "settings_.left_padding() % ifw == 0"},
      {16, 8, true, "!settings_.uint8_input()"},
  };
  ComputeResourceManager manager;
  for (const auto& c : cases) {
    TesselLstmRecognizerSettings s;
    // Parsed afresh for each case, so no change carries over to the next.
    ASSERT_TRUE(s.ParseFromString(CompaxSettings()));
    TensorflowLstmClientSettings* client = s.mutable_tensorflow_client_settings_first();
    client->set_use_frame_width(true);
    client->set_chunk_width(c.chunk_width);
    client->set_left_padding(c.left_padding);
    if (c.uint8_packed) {
      client->set_uint8_input(true);
      client->set_pack_chunks(true);
    }
    std::unique_ptr<WordRecognizer> r =
        CreateWordRecognizer("CompaxLstmRecognizer", s.SerializeAsString(), &manager);
    // Creation must succeed with these settings; the refusal comes only from ClassifyLines.
    ASSERT_NE(r, nullptr) << c.check;
    PixArrayPtr lines(pixaCreate(1));
    pixaAddPix(lines.get(), NoisePage(96, 24).release(), L_INSERT);
    std::vector<StepScores> scores;
    const util::Status status =
        static_cast<CompaxLstmRecognizer*>(r.get())->ClassifyLines(lines.get(), &scores);
    EXPECT_EQ(status.code(), 13) << c.check;
    // The message is compared whole with the text of the failed condition, so rewording that
    // condition in the client means changing the table too.
    EXPECT_EQ(status.message(), c.check);
  }
}

TEST_F(BackendsTest, TesselBackend) {
  WriteLabels(4);
  // The first argument, 32, must equal the line height of 16 times the step width of 2 set below;
  // change them together.
  ASSERT_TRUE(file::SetContents(dir_ + "/line.graph",
                                testing::RandomLstmModel(32, 8, 4, 3).SerializeAsString(),
                                file::Defaults())
                  .ok());
  TesselLstmRecognizerSettings s;
  s.set_model_name("DATADIR/labels.txt");
  s.set_line_height(16);
  s.mutable_client_settings()->set_graph_file("DATADIR/line.graph");
  s.mutable_client_settings()->set_step_width(2);  // 2 columns of 16: 32 inputs
  std::unique_ptr<WordRecognizer> r =
      CreateWordRecognizer("TesselLstmRecognizer", s.SerializeAsString(), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(static_cast<TesselLstmRecognizer*>(r.get())->model().step_width, 2);
  PixPtr page = NoisePage(200, 40);
  std::vector<std::thread> threads;
  std::vector<int> codes(4, -1);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      BoxPtr box(boxCreate(5 + 10 * t, 4, 150, 16));
      std::vector<LineBox> results;
      codes[t] = r->Recognize(page.get(), nullptr, box.get(), nullptr, 3, false, nullptr, nullptr,
                              &results)
                     .code();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0}));

  // Only the graph's name changes and the labels remain, so the null result is due to the absent
  // graph.
  s.mutable_client_settings()->set_graph_file("DATADIR/missing.graph");
  EXPECT_EQ(CreateWordRecognizer("TesselLstmRecognizer", s.SerializeAsString(), nullptr), nullptr);
}

// A client with a scripted outcome that counts its runs.
class ScriptedClient : public TensorLstmClient {
 public:
  ScriptedClient() : TensorLstmClient(TensorflowLstmClientSettings()) {}
  util::Status ComputeScores(const Pixa* lines, bool, LineScores* scores) override {
    // Counted before the status is looked at, so that a failed run counts as well; the fallback
    // case relies on this.
    ++runs;
    if (!status.ok()) return status;
    scores->assign(pixaGetCount(const_cast<Pixa*>(lines)),
                   StepScores(3, std::vector<float>(4, 0.25f)));
    return status;
  }
  // Left empty because ComputeScores above answers without running a batch.
  void RunBatch(const NamedTensors&, const std::vector<std::string>&,
                const std::vector<std::string>&, std::vector<tf::Tensor>*, bool*) override {}
  int GetNumThreads() const override { return threads; }
  void SetNumThreads(int n) override { threads = n; }
  int runs = 0;
  // -1 means never set, which keeps it apart from a real setting of 0.
  int threads = -1;
  util::Status status;
};

// Builds a manager from (type, mode) pairs, kept in the order given, which the caller must delete.
// An empty list still sets preferences, with no resource in them, and routing then ends in code 9.
ComputeResourceManager* Manager(const std::vector<std::pair<int, int>>& entries) {
  auto* m = new ComputeResourceManager;
  ComputeResourcePreferences prefs;
  for (const auto& e : entries) {
    ComputeResource* r = prefs.add_resources();
    r->set_type(static_cast<ComputeResource::Type>(e.first));
    r->set_mode(static_cast<ComputeResource::Mode>(e.second));
  }
  m->SetComputeResourcePreferences(prefs);
  return m;
}

TEST_F(BackendsTest, CoprocessorRouting) {
  WriteLabels(4);
  TesselLstmRecognizerSettings s;
  s.set_model_name("DATADIR/labels.txt");
  WordRecognizerSettings envelope;
  envelope.set_settings(s.SerializeAsString());
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> prefs;
    bool coproc_fails;
    int code;
    int coproc_runs, cpu_runs;
    std::vector<std::string> errors;
  };
  // Type 3 is the co-processor and type 1 the CPU. Its failure is hidden behind code 0 when a CPU
  // entry follows, and comes back as code 13 when none does. Mode 0 leaves the co-processor out
  // but not the CPU.
  const std::vector<Case> cases = {
      {"coproc then cpu, coproc fails",
       {{3, 1}, {1, 0}},
       true,
       0,
       1,
       1,
       {"generic::internal: run failed", "falling back to Compax"}},
      {"coproc only, coproc fails", {{3, 1}}, true, 13, 1, 0, {"generic::internal: run failed"}},
      {"coproc then cpu", {{3, 1}, {1, 0}}, false, 0, 1, 0, {}},
      {"cpu only", {{1, 0}}, true, 0, 0, 1, {}},
      {"coproc not enabled", {{3, 0}, {1, 0}}, true, 0, 0, 1, {}},
      {"nothing allowed", {}, false, 9, 0, 0, {}},
  };
  for (const Case& c : cases) {
    auto mosaro = std::make_unique<ScriptedClient>();
    auto compax = std::make_unique<ScriptedClient>();
    // Taken before the clients are moved into the recognizer, which owns them from then on; these
    // pointers are good only while it lives.
    ScriptedClient* m = mosaro.get();
    ScriptedClient* k = compax.get();
    if (c.coproc_fails) m->status = util::Status(util::error::INTERNAL, "run failed");
    std::unique_ptr<ComputeResourceManager> manager(Manager(c.prefs));
    MosaroLstmRecognizer r(envelope, manager.get(), std::move(mosaro), true, std::move(compax));
    ASSERT_TRUE(r.IsInitialized());
    PixArrayPtr lines(pixaCreate(1));
    pixaAddPix(lines.get(), NoisePage(8, 8).release(), L_INSERT);
    std::vector<StepScores> scores;
    ErrorLines errors;
    util::Status status = r.ClassifyLines(lines.get(), &scores);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(m->runs, c.coproc_runs) << c.name;
    EXPECT_EQ(k->runs, c.cpu_runs) << c.name;
    EXPECT_EQ(errors.lines.size(), c.errors.size()) << c.name;
    // Bounded by both lengths, since the size check above does not stop the test when they differ.
    for (size_t i = 0; i < errors.lines.size() && i < c.errors.size(); ++i) {
      EXPECT_NE(errors.lines[i].find(c.errors[i]), std::string::npos) << c.name << errors.lines[i];
    }
    if (c.code == 0) {
      EXPECT_EQ(scores.size(), 1u) << c.name;
    }
    if (c.code == 9) {
      EXPECT_EQ(status.message(), "no allowed compute resource");
    }
  }

  // Threads: n to the compiled model, at most 1 to the co-processor.
  for (int n : {4, 0}) {
    auto mosaro = std::make_unique<ScriptedClient>();
    auto compax = std::make_unique<ScriptedClient>();
    ScriptedClient* m = mosaro.get();
    ScriptedClient* k = compax.get();
    MosaroLstmRecognizer r(envelope, nullptr, std::move(mosaro), true, std::move(compax));
    r.SetNumThreads(n);
    EXPECT_EQ(k->threads, n);
    // The co-processor gets min(n, 1): 4 becomes 1, and 0 stays 0.
    EXPECT_EQ(m->threads, n == 4 ? 1 : 0);
    // The recognizer reports the co-processor's count, so after asking for 4 it answers 1.
    EXPECT_EQ(r.GetNumThreads(), m->threads);
  }
}

TEST_F(BackendsTest, CoprocessorClientThatNeverGetsReady) {
  // This machine has no co-processor: the real client does not get ready and
  // every request runs on the compiled model.
  WriteLabels(304);
  WriteLatinModels();
  std::unique_ptr<ComputeResourceManager> manager(Manager({{3, 1}, {1, 0}}));
  // Must exist before the recognizer is created, because the message looked for below is logged
  // during creation.
  ErrorLines errors;
  std::unique_ptr<WordRecognizer> r =
      CreateWordRecognizer("MosaroLstmRecognizer", CompaxSettings(), manager.get());
  ASSERT_NE(r, nullptr);
  bool logged = false;
  for (const std::string& l : errors.lines) {
    // Looks for the exact line among whatever else was logged, so other errors do not fail the
    // test.
    logged |= l == "Mosaro recognizer init error, fall back to Compax";
  }
  EXPECT_TRUE(logged);
  PixPtr page = NoisePage(300, 60);
  BoxPtr box(boxCreate(10, 10, 120, 30));
  std::vector<LineBox> results;
  EXPECT_TRUE(
      r->Recognize(page.get(), nullptr, box.get(), nullptr, 3, false, nullptr, nullptr, &results)
          .ok());
}

}  // namespace
}  // namespace scene
}  // namespace ocr
