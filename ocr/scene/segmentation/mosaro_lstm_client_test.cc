// The co-processor client against the platform stand-ins. CTest runs the
// binary once per set-up (see CMakeLists.txt): MosaroCoproc* with the full
// stand-in set and this phone listed, MosaroUnsupported* with the phone not
// listed, MosaroAbsent* without stand-ins (as on this machine by default);
// MosaroDecode* needs none.
#include "ocr/scene/segmentation/mosaro_lstm_client.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ocr/scene/segmentation/compax_lstm_client.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/line_images.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

using Strings = std::vector<std::string>;

// The texts of the ERROR lines, without their "<file>:<line> " tag.
Strings Errors() {
  Strings out;
  for (const std::string& t : coproc_test::LogLines(ANDROID_LOG_ERROR)) {
    // Keeps what follows the first space and drops one trailing character. For "a.cc:12 Bad" and a
    // line end, the size is 12 and the space is at 7, so 12 - 7 - 2 = 3 characters remain: "Bad".
    size_t space = t.find(' ');
    out.push_back(t.substr(space + 1, t.size() - space - 2));
  }
  return out;
}

// The shipped eight-bit Latin models (shapes and quantisation only) on
// synthetic weights: 112 frames of 24 pixels in, 28 steps out, output zero
// point 0 and scale 1/256.
const std::string& DataDir() {
  // Made on the first call and shared by the tests of the process; the directory goes away at
  // exit.
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/mosaro_client_XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    // The third model is there for the case that offers a convolutional model as the LSTM.
    for (const char* cls : {"CompaxLatinConvQuant", "CompaxLatinLstmQuant", "CompaxLatinConv"}) {
      testing::CompaxBlob blob = testing::MakeCompaxBlob(cls, 1);
      std::unique_ptr<CompaxModelInterface> m(CompaxModelRegistry::FindOrDie(cls).factory->Run());
      CHECK(file::SetContents(std::string(tmpl) + "/" + m->ModelName() + "_model.data",
                              std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                              file::Defaults())
                .ok());
    }
    // Static, so the atexit handler can reach it without a capture, which a plain function pointer
    // could not carry. The string is not deleted, so it still exists when the handler runs.
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

// 96 columns with 8 of padding on both sides make the 112 input frames, and a frame width of 4
// turns those into 28 steps.
TensorflowLstmClientSettings Settings() {
  TensorflowLstmClientSettings s;
  s.set_conv_model_name("CompaxLatinConvQuant");
  s.set_lstm_model_name("CompaxLatinLstmQuant");
  s.set_num_sparse_outputs(16);
  s.set_min_char_score(0.5f);  // 128 in quantised units: entries k = 0..7
  s.set_chunk_width(96);
  s.set_left_padding(8);
  s.set_right_padding(8);
  s.set_frame_width(4);
  s.set_batch_size(2);
  return s;
}

// Resets the fakes before each test, so that failures armed and calls recorded by one do not reach
// the next. The aliases below give this one fixture three suite names, by which the set-ups are
// told apart.
class MosaroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_word_segmenter_data_dir = DataDir();
    coproc_test::ResetFakes();
  }
};

using MosaroCoprocTest = MosaroTest;
using MosaroUnsupportedTest = MosaroTest;
using MosaroAbsentTest = MosaroTest;

int LiveBuffers() {
  return FakeControl<decltype(FakeHardwareBuffer_LiveBuffers)>("libnativewindow.so",
                                                               "FakeHardwareBuffer_LiveBuffers")();
}

// Runs one batch of `items` images (all pixels of item b equal to value[b]).
std::vector<tf::Tensor> RunOne(MosaroLstmClient* client, const std::vector<float>& values,
                               bool uint8, bool* ok) {
  const int n = static_cast<int>(values.size());
  // One item is 112 x 24 = 2688 elements, the stride used in the fill below.
  tf::Tensor t(uint8 ? tf::DT_UINT8 : tf::DT_FLOAT, {n, 112, 24});
  for (int b = 0; b < n; ++b) {
    for (int k = 0; k < 112 * 24; ++k) {
      if (uint8) {
        t.data<uint8_t>()[b * 2688 + k] = static_cast<uint8_t>(values[b]);
      } else {
        t.data<float>()[b * 2688 + k] = values[b];
      }
    }
  }
  std::vector<tf::Tensor> outputs;
  *ok = false;
  // Calls RunBatch directly, without chunking or padding. Since ok starts at false, a true
  // afterwards shows that the batch ran to its end.
  client->RunBatch({{"fed_input/Placeholder", t}}, {"output"}, {}, &outputs, ok);
  return outputs;
}

TEST(MosaroDecodeTest, TopKRecordsFromTheThreshold) {
  // 0.1 / 0.01 + 10 = 20 in quantised units, and a score equal to the threshold is kept, as the
  // first record of the second item shows.
  EXPECT_EQ(QuantizedThreshold(0.1f, 10, 0.01f), 20);
  // Two items of 4 records: scores 40, 25, 19, 60 / 20, 19, 50, 50.
  const uint8_t records[2][16] = {
      {40, 0, 7, 0, 25, 0, 0x34, 0x12, 19, 0, 1, 0, 60, 0, 2, 0},
      {20, 0, 3, 0, 19, 0, 4, 0, 50, 0, 5, 0, 50, 0, 6, 0},
  };
  // Starts at -1, so the zeros expected after the last pair must have been written by the decoder.
  std::vector<float> out(2 * 2 * 4, -1.0f);
  // Item 0: 40 gives (40 - 10) x 0.01 = 0.3 and 25 gives 0.15, its class bytes 0x34, 0x12 reading
  // as 0x1234. 19 is below 20 and ends the row, so the 60 behind it is not looked at. The decoder
  // thus counts on records sorted by falling score.
  QuantizedTopKToSparse(&records[0][0], 8, 2, 10, 4, out.data(), 0.01f, 0.1f);
  const std::vector<float> want = {7, 0.3f, 0x1234, 0.15f, 0, 0, 0, 0,  // stops at 19
                                   3, 0.1f, 0,      0,     0, 0, 0, 0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
}

TEST_F(MosaroAbsentTest, NoPlatformNoClient) {
  MosaroLstmClient client(Settings());
  EXPECT_FALSE(client.ready());
  // After the binding's own report of the missing libraries.
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back(), "Can't create mosaro recognizer!");
}

TEST_F(MosaroUnsupportedTest, UnlistedDeviceNoClient) {
  MosaroLstmClient client(Settings());
  EXPECT_FALSE(client.ready());
  // The whole list is compared, because with the platform present the refusal is the one error
  // logged. Without it, reports of missing libraries come first.
  EXPECT_EQ(Errors(), Strings{"Can't create mosaro recognizer!"});
}

TEST_F(MosaroCoprocTest, RefusedSettingsAndModels) {
  struct Case {
    const char* what;
    int num_sparse;
    float min_char_score;
    const char* lstm;
    std::string error;
  };
  // Each case departs from Settings() in one value. CompaxLatinConv loads from the shared
  // directory and is then refused because it is not recurrent.
  const Case cases[] = {
      {"rows too narrow", 8, 0.5f, "CompaxLatinLstmQuant",
       "Mosaro recognizer needs num_sparse_outputs >= 16 and min_char_score > 0, got 8 and 0.5"},
      {"no threshold", 16, 0, "CompaxLatinLstmQuant",
       "Mosaro recognizer needs num_sparse_outputs >= 16 and min_char_score > 0, got 16 and 0"},
      {"no lstm", 16, 0.5f, "NoSuchLstm", "No lstm model! NoSuchLstm"},
      {"convolutional lstm", 16, 0.5f, "CompaxLatinConv", "Bad lstm model!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coproc_test::ResetFakes();
    TensorflowLstmClientSettings s = Settings();
    s.set_num_sparse_outputs(c.num_sparse);
    s.set_min_char_score(c.min_char_score);
    s.set_lstm_model_name(c.lstm);
    MosaroLstmClient client(s);
    EXPECT_FALSE(client.ready());
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), c.error);
    // The constructor checks models and settings before it creates the wrapper; the empty journal
    // holds it to that order.
    EXPECT_TRUE(coproc_test::NnJournal().empty()) << "the co-processor was not asked";
  }
}

TEST_F(MosaroCoprocTest, FailedPreparations) {
  // Makes the first finish call return 4, and the same 4 must come out in the error text. The
  // inner scope destroys the client before the live objects are counted.
  coproc_test::FailNnCall("ANeuralNetworksModel_finish", 1, 4);
  {
    MosaroLstmClient client(Settings());
    EXPECT_FALSE(client.ready());
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), "Cannot prepare mosaro recognizer, error 4");
  }
  EXPECT_EQ(coproc_test::NnLiveObjects(), 0);
  EXPECT_EQ(LiveBuffers(), 0);

  coproc_test::ResetFakes();
  // The second allocation is model_buffer_b_, so this covers the case of one buffer made and one
  // missing.
  FakeControl<decltype(FakeHardwareBuffer_FailAllocation)>("libnativewindow.so",
                                                           "FakeHardwareBuffer_FailAllocation")(2);
  MosaroLstmClient client(Settings());
  EXPECT_FALSE(client.ready());
  EXPECT_EQ(Errors(), Strings{"Cannot prepare mosaro recognizer, no hardware buffer"});
}

TEST_F(MosaroCoprocTest, RowsAreTheDriverRecordsDecoded) {
  MosaroLstmClient client(Settings());
  ASSERT_TRUE(client.ready());
  // The two buffers the model was built over live as long as the client. Those of a batch come on
  // top while it runs.
  const int before = LiveBuffers();
  EXPECT_EQ(before, 2);
  // Both element types must lead to the same rows. The 1e-4 added to 3 / 255 keeps that pixel on
  // the side of byte 3 however the quotient is rounded.
  for (bool uint8 : {true, false}) {
    SCOPED_TRACE(uint8 ? "bytes" : "floats");
    bool ok = false;
    // 0.5 goes over as 127, the same as the byte 127.
    std::vector<tf::Tensor> out = RunOne(
        &client, uint8 ? std::vector<float>{127, 3} : std::vector<float>{0.5f, 3 / 255.0f + 1e-4f},
        uint8, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].shape(), (std::vector<int32_t>{28 * 2, 32}));
    // The stand-in: entry k of step t, item b scores 255 - 16k with class
    // (sum of the item's bytes mod 256) + t + k. The threshold 0.5 x 256 = 128
    // keeps k = 0..7; scores dequantise as q / 256.
    const int sums[2] = {(127 * 2688) % 256, (3 * 2688) % 256};
    for (int t = 0; t < 28; ++t) {
      for (int b = 0; b < 2; ++b) {
        // Rows are time-major with two items per step: step 1 of item 0 is row 2 and starts at
        // float 64.
        const float* row = out[0].data<float>() + (t * 2 + b) * 32;
        for (int k = 0; k < 16; ++k) {
          // Entry 7 scores 255 - 112 = 143 and stays; entry 8 scores 255 - 128 = 127, just under
          // 128, and ends the row.
          if (k < 8) {
            EXPECT_EQ(row[2 * k], static_cast<float>((sums[b] + t + k) & 0xFFFF)) << t << "/" << k;
            EXPECT_EQ(row[2 * k + 1], (255 - 16 * k) / 256.0f) << t << "/" << k;
          } else {
            EXPECT_EQ(row[2 * k], 0.0f);
            EXPECT_EQ(row[2 * k + 1], 0.0f);
          }
        }
      }
    }
    EXPECT_EQ(LiveBuffers(), before) << "both batch buffers released";
  }
}

TEST_F(MosaroCoprocTest, LinesEndToEndAndFailedBatches) {
  MosaroLstmClient client(Settings());
  ASSERT_TRUE(client.ready());
  // The widths 150, 60 and 96 give 2 + 1 + 1 chunks of 96 columns, which fill two batches of two.
  testing::PixaPtr lines = testing::LinePixa({150, 60, 96}, 24, 3);
  LineScores scores;
  ASSERT_TRUE(client.ComputeScores(lines.get(), false, &scores).ok());
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0].size(), 38u);
  EXPECT_EQ(scores[0][0].size(), 32u);
  EXPECT_EQ(LiveBuffers(), 2);

  struct Case {
    const char* what;
    std::function<void()> arm;
    std::string error;
  };
  const Case cases[] = {
      {"execution",
       [] {
         // Calls are counted since the last reset: fail the next one.
         int done = 0;
         for (const std::string& line : coproc_test::NnJournal()) {
           done += line.rfind("Execution_create ", 0) == 0;
         }
         coproc_test::FailNnCall("ANeuralNetworksExecution_create", done + 1, 5);
       },
       "ExecuteSync failed : 5"},
      {"input buffer",
       [] {
         // RunBatch creates its input buffer first and its output buffer second, so 1 hits the
         // input here and 2 the output in the next case.
         FakeControl<decltype(FakeHardwareBuffer_FailAllocation)>(
             "libnativewindow.so", "FakeHardwareBuffer_FailAllocation")(1);
       },
       "Cannot allocate the mosaro input buffer"},
      {"output buffer",
       [] {
         FakeControl<decltype(FakeHardwareBuffer_FailAllocation)>(
             "libnativewindow.so", "FakeHardwareBuffer_FailAllocation")(2);
       },
       "Cannot allocate the mosaro output buffer"},
      {"output lock",
       [] {
         // The first lock of a batch is for writing the pixels, the second for reading the
         // records.
         FakeControl<decltype(FakeHardwareBuffer_FailLock)>("libnativewindow.so",
                                                            "FakeHardwareBuffer_FailLock")(2);
       },
       "Cannot lock the mosaro output buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the error expected below could be left over from an earlier case.
    android_log::Clear();
    c.arm();
    util::Status status = client.ComputeScores(lines.get(), false, &scores);
    EXPECT_EQ(status.code(), 1);
    // The empty message tells the branch for missing output from the one for a false ok, which
    // reports "Failure".
    EXPECT_EQ(status.message(), "");
    Strings errors = Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end());
    EXPECT_NE(std::find(errors.begin(), errors.end(), "No output, abort run."), errors.end());
    // The early returns free the batch's buffers as well, which leaves the two of the model.
    EXPECT_EQ(LiveBuffers(), 2);
    // Puts both controls back to 0 so that no armed failure reaches the next case.
    FakeControl<decltype(FakeHardwareBuffer_FailAllocation)>(
        "libnativewindow.so", "FakeHardwareBuffer_FailAllocation")(0);
    FakeControl<decltype(FakeHardwareBuffer_FailLock)>("libnativewindow.so",
                                                       "FakeHardwareBuffer_FailLock")(0);
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
