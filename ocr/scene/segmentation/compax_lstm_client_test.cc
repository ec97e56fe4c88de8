// The compiled client on fake models whose outputs are known by
// construction, and one smoke run of the shipped Latin line models on
// synthetic weights.
#include "ocr/scene/segmentation/compax_lstm_client.h"

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "ocr/scene/segmentation/testing/fake_line_models.h"
#include "ocr/scene/segmentation/testing/line_images.h"
#include "ocr/scene/utils/data_dirs.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/tracing/tracewell.h"

namespace ocr {
namespace scene {
namespace {

using testing::FakeConvRuns;
using testing::LinePixa;

// Each record's text is cut to the bare message: everything up to and including the first space
// goes, and so does the last character. For "x.cc:1 Foo" plus a newline the space is at 6, the
// length 11, and substr(7, 3) gives "Foo". A text without a space keeps its start, because npos +
// 1 wraps to 0, and loses just the last character.
std::vector<std::string> LogTexts(int priority) {
  std::vector<std::string> out;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority != priority) continue;
    size_t space = r.text.find(' ');
    out.push_back(r.text.substr(space + 1, r.text.size() - space - 2));
  }
  return out;
}

// Matches at the start of a message only: rfind with position 0 cannot move on to later places, so
// a prefix found in the middle of a line does not count.
bool Logged(int priority, const std::string& prefix) {
  for (const std::string& t : LogTexts(priority)) {
    if (t.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A new directory of a unique name in the test temporary directory.
std::string MakeTempDir() {
  // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable buffer,
  // and path holds the final name afterwards.
  std::string path = ::testing::TempDir() + "compax_client_XXXXXX";
  CHECK(mkdtemp(path.data()) != nullptr) << path;
  return path;
}

// Every test has directories of its own (the fake weights in dir_), made
// fresh and removed when it ends, so that runs in parallel or repeated share
// nothing on disk.
class CompaxLstmClientTest : public ::testing::Test {
 protected:
  // Clients look the fakes up by class name, so the fakes have to be registered before the first
  // test constructs a client.
  static void SetUpTestSuite() { testing::RegisterFakeLineModels(); }
  // A further directory of this test.
  std::string NewDir() {
    // Every directory is noted here as soon as it exists, which is how TearDown finds the ones to
    // remove.
    made_dirs_.push_back(MakeTempDir());
    return made_dirs_.back();
  }
  // Puts the process-wide state back to a known start, since the flag, the run counts, the failure
  // switch and the log outlive a single test. The data directory must be set before a client is
  // built, because the client takes its models from the directory the flag names at construction.
  void SetUp() override {
    dir_ = NewDir();
    testing::WriteFakeWeights(dir_);
    FLAGS_word_segmenter_data_dir = dir_;
    testing::ResetFakeRuns();
    // LinesEndToEndAndFailedModelRuns ends with failing switched on, so it is this call that lets
    // a later test in the same process run its models.
    testing::FailFakeRuns(false);
    android_log::Clear();
    // The "Creating", "Reusing", "cache hit" and "Time" lines are looked for among the DEBUG
    // records, and level 1 turns them on for the client's source file alone.
    old_vlog_ = base_logging::SetVLogLevel("compax_lstm_client", 1);
  }
  void TearDown() override {
    base_logging::SetVLogLevel("compax_lstm_client", old_vlog_);
    for (const std::string& d : made_dirs_) std::filesystem::remove_all(d);
  }

  // Lines of height 8 cut into chunks of 8 frames with 4 frames of context
  // either side: the fakes' 16 frames.
  static TensorflowLstmClientSettings Settings(const std::string& conv, const std::string& lstm) {
    TensorflowLstmClientSettings s;
    s.set_conv_model_name(conv);
    s.set_lstm_model_name(lstm);
    s.set_batch_size(4);
    s.set_chunk_width(8);
    s.set_left_padding(4);
    s.set_right_padding(4);
    return s;
  }

  // A batch of `n` items of 16 frames x 8 pixels; item i's pixels from seed
  // seeds[i].
  static tf::Tensor Batch(const std::vector<int>& seeds, bool uint8) {
    const int n = static_cast<int>(seeds.size());
    tf::Tensor t(uint8 ? tf::DT_UINT8 : tf::DT_FLOAT, {n, 16, 8});
    for (int i = 0; i < n; ++i) {
      // Each item has a generator of its own, so a seed gives the same pixels at whatever place in
      // whatever batch it stands. The cache tests rely on this: seed 3 as item 1 of {1, 3} equals
      // seed 3 as item 2 of {1, 2, 3, 4}.
      std::mt19937 rng(seeds[i]);
      for (int k = 0; k < 128; ++k) {
        uint8_t v = rng() % 256;
        if (uint8) {
          t.data<uint8_t>()[i * 128 + k] = v;
        } else {
          t.data<float>()[i * 128 + k] = v / 255.0f;
        }
      }
    }
    return t;
  }

  // Runs one batch directly, without the base's chunking of lines, and returns the single output
  // tensor flattened. A failed run or an unexpected number of tensors gives an empty vector, so
  // callers that compare two results first check that one is not empty or has the size they
  // expect.
  static std::vector<float> Run(CompaxLstmClient* client, const tf::Tensor& input,
                                std::vector<int32_t>* shape = nullptr) {
    NamedTensors inputs = {{"fed_input/Placeholder", input}};
    std::vector<tf::Tensor> outputs;
    bool ok = false;
    client->RunBatch(inputs, {"output"}, {}, &outputs, &ok);
    EXPECT_TRUE(ok);
    if (!ok || outputs.size() != 1) return {};
    if (shape != nullptr) *shape = outputs[0].shape();
    const float* d = outputs[0].data<float>();
    return std::vector<float>(d, d + outputs[0].NumElements());
  }

  std::string dir_;
  std::vector<std::string> made_dirs_;
  // The level found by SetUp, given back in TearDown so that other tests see the logging they had
  // before.
  int32_t old_vlog_ = 0;
};

// Builds one client per row and compares both the initialised state and the last ERROR line. No
// weights beyond the fakes' are needed, since a refusal shows at construction, before any batch is
// run.
TEST_F(CompaxLstmClientTest, ConstructionRefusals) {
  struct Case {
    const char* what;
    std::string conv, lstm;
    int num_sparse;
    float min_char_score;
    std::vector<int> offsets;
    std::string error;  // empty: initialised
  };
  // The fakes give 3 features a column and the LSTM takes 6 inputs. Offset 0 has a slot besides
  // the offsets listed, so {1} needs 2 x 3 = 6 inputs and fits, while {1, 2} needs 3 x 3 = 9 and
  // is refused.
  const Case cases[] = {
      {"unknown conv", "NoConv", "FakeMatrixLstm", 0, 0, {}, "No conv model! NoConv"},
      {"recurrent conv", "FakeMatrixLstm", "FakeMatrixLstm", 0, 0, {}, "Bad conv model!"},
      {"unknown lstm", "FakeSumConv", "NoLstm", 0, 0, {}, "Invalid lstm model! NoLstm"},
      {"convolutional lstm", "FakeSumConv", "FakeSumConv", 0, 0, {}, "Bad lstm model!"},
      {"sparse with a float lstm",
       "FakeSumConv",
       "FakeMatrixLstm",
       4,
       0.1f,
       {},
       "Sparse outputs need an eight-bit lstm model and a positive min_char_score"},
      {"sparse without a score",
       "FakeSumConvQuant",
       "FakeMatrixLstmQuant",
       4,
       0,
       {},
       "Sparse outputs need an eight-bit lstm model and a positive min_char_score"},
      {"offsets beyond the lstm input",
       "FakeSumConv",
       "FakeMatrixLstm",
       0,
       0,
       {1, 2},
       "Offsets do not fit the lstm input: 3 x 3 > 6"},
      {"two slots fit", "FakeSumConv", "FakeMatrixLstm", 0, 0, {1}, ""},
      {"sparse eight-bit", "FakeSumConvQuant", "FakeMatrixLstmQuant", 4, 0.1f, {}, ""},
      {"conv only", "FakeColumnConv", "", 0, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the error of an earlier row would still be in the log and spoil the check that
    // a good row logs none.
    android_log::Clear();
    TensorflowLstmClientSettings s = Settings(c.conv, c.lstm);
    s.set_num_sparse_outputs(c.num_sparse);
    s.set_min_char_score(c.min_char_score);
    for (int o : c.offsets) s.add_offsets(o);
    CompaxLstmClient client(s);
    EXPECT_EQ(client.IsInitialized(), c.error.empty());
    std::vector<std::string> errors = LogTexts(ANDROID_LOG_ERROR);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_FALSE(errors.empty());
      // Only the last error is compared, which leaves room for other ERROR lines logged before it.
      EXPECT_EQ(errors.back(), c.error);
    }
  }
}

// Follows one cache record through its life by the log lines: created by a, shared by b, kept
// apart from c's because the directory differs, and gone once the block ends, so that d has to
// create it again.
TEST_F(CompaxLstmClientTest, CacheRecordsAreSharedPerModelAndDirectory) {
  TensorflowLstmClientSettings s = Settings("FakeSumConv", "FakeMatrixLstm");
  s.set_use_result_cache(true);
  {
    CompaxLstmClient a(s);
    // The two spaces after "Creating" tell this line from the one checked next, which has a single
    // space; neither prefix can match the other's line.
    EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Creating  FakeSumConv size 11 hex "));
    EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Creating FakeSumConv cache at "));
    android_log::Clear();
    CompaxLstmClient b(s);
    std::vector<std::string> lines = LogTexts(ANDROID_LOG_DEBUG);
    ASSERT_TRUE(Logged(ANDROID_LOG_DEBUG, "Reusing FakeSumConv cache at "));
    bool count_two = false;
    for (const std::string& l : lines) {
      if (l.rfind("Reusing ", 0) == 0) {
        // " ref_count=2" is 12 characters long, and the size check keeps the subtraction from
        // wrapping on a shorter line.
        count_two = l.size() > 12 && l.substr(l.size() - 12) == " ref_count=2";
        // 32 lowercase hex digits between " at " and " ref_count".
        size_t at = l.find(" cache at ") + 10;
        EXPECT_EQ(l.find(' ', at) - at, 32u);
      }
    }
    EXPECT_TRUE(count_two);

    // The same name over other weights gets its own record.
    android_log::Clear();
    const std::string other = NewDir();
    testing::WriteFakeWeights(other);
    FLAGS_word_segmenter_data_dir = other;
    CompaxLstmClient c(s);
    EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Creating FakeSumConv cache at "));
    EXPECT_FALSE(Logged(ANDROID_LOG_DEBUG, "Reusing "));
    // Back to the first directory before d is built. Were the flag left on the other one, d would
    // ask for a different record, and its "Creating" line would say nothing about whether the
    // record of a and b is gone.
    FLAGS_word_segmenter_data_dir = dir_;
  }
  android_log::Clear();
  CompaxLstmClient d(s);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Creating FakeSumConv cache at "));
}

// Compares a client with the cache to one without it, for floats and for bytes, in three states:
// some items cached, the rest added, and all cached. The results are compared exactly, so a cached
// item must land in its own place in the batch.
TEST_F(CompaxLstmClientTest, CachedRunsEqualUncachedBitForBit) {
  for (bool quantized : {false, true}) {
    SCOPED_TRACE(quantized ? "eight-bit" : "float");
    TensorflowLstmClientSettings s = quantized ? Settings("FakeSumConvQuant", "FakeMatrixLstmQuant")
                                               : Settings("FakeSumConv", "FakeMatrixLstm");
    // Built before the cache is switched on in s, so this client runs the convolution for every
    // item and gives the expected values.
    CompaxLstmClient plain(s);
    s.set_use_result_cache(true);
    CompaxLstmClient cached(s);
    ASSERT_TRUE(plain.IsInitialized() && cached.IsInitialized());
    const tf::Tensor all = Batch({1, 2, 3, 4}, quantized);
    const std::vector<float> want = Run(&plain, all);
    ASSERT_FALSE(want.empty());

    // Items 0 and 2 are seen first; then 1 and 3 miss and run as one batch.
    testing::ResetFakeRuns();
    Run(&cached, Batch({1, 3}, quantized));
    // One entry per convolution run, holding its batch size: {2} means a single run over both
    // items, not two runs of one.
    EXPECT_EQ(FakeConvRuns(), std::vector<int>{2});
    android_log::Clear();
    testing::ResetFakeRuns();
    // Seeds 1 and 3 come from the cache and seeds 2 and 4 from a new run of 2. The results have to
    // be woven back as 1, 2, 3, 4 for the output to equal want.
    EXPECT_EQ(Run(&cached, all), want);
    EXPECT_EQ(FakeConvRuns(), std::vector<int>{2});
    EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Partial cache hit 2 / 4"));

    // Everything cached: no convolution, the LSTM still steps.
    android_log::Clear();
    testing::ResetFakeRuns();
    EXPECT_EQ(Run(&cached, all), want);
    EXPECT_TRUE(FakeConvRuns().empty());
    // One step for each of the 16 columns, with all 4 items in the same step; item by item it
    // would be 64. The LSTM's results are therefore not cached, just the features it reads.
    EXPECT_EQ(testing::FakeLstmRuns(), 16);
    EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Full cache hit 4"));
  }
}

TEST_F(CompaxLstmClientTest, FloatInputToAnEightBitConvolution) {
  TensorflowLstmClientSettings s = Settings("FakeSumConvQuant", "");
  s.set_use_result_cache(true);
  CompaxLstmClient client(s);
  tf::Tensor floats(tf::DT_FLOAT, {1, 16, 8});
  tf::Tensor bytes(tf::DT_UINT8, {1, 16, 8});
  for (int k = 0; k < 128; ++k) {
    // 0.999 x 255 is 254.745, which truncates to 254 but would round to 255. The value thus tells
    // the two conversions apart, and with rounding the key would differ from that of the byte
    // input.
    floats.data<float>()[k] = k % 2 == 0 ? 1.0f : 0.999f;
    bytes.data<uint8_t>()[k] = k % 2 == 0 ? 255 : 254;
  }
  const std::vector<float> from_bytes = Run(&client, bytes);
  testing::ResetFakeRuns();
  // The same bytes, so the same key: served from the cache.
  EXPECT_EQ(Run(&client, floats), from_bytes);
  EXPECT_TRUE(FakeConvRuns().empty());
  // Each frame holds four 255s and four 254s: sum 2036, feature 0 =
  // min(255, 2036 x 4 / 32) = 254, dequantised with zero point 3, scale 0.5.
  EXPECT_FLOAT_EQ(from_bytes[0], (254 - 3) * 0.5f);
}

// The float pipeline by hand: features w[f] x frame sum, the LSTM input the
// offset slots of 3 features, M x input plus the running sum of input 0.
std::vector<float> FloatReference(const tf::Tensor& input, const std::vector<int>& offsets) {
  const int batch = input.dim_size(0);
  const std::vector<float> w = testing::FakeConvWeights();
  const std::vector<float> m = testing::FakeLstmMatrix();
  // Laid out item by item, column t of item b at (b x 16 + t) x 3, unlike the result, which is
  // time-major with step t of item b at row t x batch + b.
  std::vector<float> conv(batch * 16 * 3);
  for (int b = 0; b < batch; ++b) {
    for (int t = 0; t < 16; ++t) {
      float sum = 0;
      for (int r = 0; r < 8; ++r) sum += input.data<float>()[(b * 16 + t) * 8 + r];
      for (int f = 0; f < 3; ++f) conv[(b * 16 + t) * 3 + f] = w[f] * sum;
    }
  }
  std::vector<float> out(16 * batch * 5);
  for (int b = 0; b < batch; ++b) {
    float state = 0;
    for (int t = 0; t < 16; ++t) {
      float x[6] = {};
      for (size_t k = 0; k < offsets.size(); ++k) {
        // Columns past the end leave their slot at zero: with offset 1, step 15 would read column
        // 16, so x[3] to x[5] stay 0.
        if (t + offsets[k] >= 16) continue;
        for (int f = 0; f < 3; ++f) x[k * 3 + f] = conv[(b * 16 + t + offsets[k]) * 3 + f];
      }
      for (int c = 0; c < 5; ++c) {
        float sum = 0;
        for (int k = 0; k < 6; ++k) sum += m[c * 6 + k] * x[k];
        // Class 0 gets the sum of input 0 over the steps before this one, as state is raised only
        // after the row is written. At step 0 it adds nothing, and the sum starts anew for each
        // item.
        out[(t * batch + b) * 5 + c] = sum + (c == 0 ? state : 0.0f);
      }
      state += x[0];
    }
  }
  return out;
}

TEST_F(CompaxLstmClientTest, FloatPipelineAndOffsets) {
  const tf::Tensor input = Batch({5, 6, 7}, false);
  for (bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "offsets {0, 1}" : "offsets {0}");
    TensorflowLstmClientSettings s = Settings("FakeSumConv", "FakeMatrixLstm");
    // Offset 0 keeps the first slot and the added 1 fills the second, so each step sees its own
    // column and the next.
    if (shifted) s.add_offsets(1);
    CompaxLstmClient client(s);
    std::vector<int32_t> shape;
    std::vector<float> got = Run(&client, input, &shape);
    // 16 steps x 3 items = 48 rows, of 5 classes each.
    EXPECT_EQ(shape, (std::vector<int32_t>{48, 5}));
    std::vector<float> want =
        FloatReference(input, shifted ? std::vector<int>{0, 1} : std::vector<int>{0});
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-3) << i;
  }
}

// Takes the dense output of the same models as the truth and works out from it, row by row, what
// the sparse client may return. Rows correspond one to one, as both outputs are time-major over 16
// steps and 2 items.
TEST_F(CompaxLstmClientTest, SparseRowsAreTheTopOfTheDenseScores) {
  const tf::Tensor input = Batch({8, 9}, true);
  TensorflowLstmClientSettings dense_settings = Settings("FakeSumConvQuant", "FakeMatrixLstmQuant");
  CompaxLstmClient dense_client(dense_settings);
  const std::vector<float> dense = Run(&dense_client, input);
  ASSERT_EQ(dense.size(), 16u * 2 * 20);
  struct Case {
    float min_char_score;
    int num_sparse;
  };
  for (const Case& c : {Case{0.5f, 4}, Case{1.5f, 16}, Case{0.01f, 3}}) {
    SCOPED_TRACE(c.min_char_score);
    TensorflowLstmClientSettings s = dense_settings;
    s.set_min_char_score(c.min_char_score);
    s.set_num_sparse_outputs(c.num_sparse);
    CompaxLstmClient client(s);
    ASSERT_TRUE(client.IsInitialized());
    std::vector<int32_t> shape;
    const std::vector<float> sparse = Run(&client, input, &shape);
    ASSERT_EQ(shape, (std::vector<int32_t>{32, 2 * c.num_sparse}));
    // With zero point 10 and scale 0.01 the three scores 0.5, 1.5 and 0.01 become the bytes 60,
    // 160 and 11.
    const int q_min = QuantizedThreshold(c.min_char_score, 10, 0.01f);
    for (int row = 0; row < 32; ++row) {
      std::vector<std::pair<float, int>> qualifying;
      for (int cls = 0; cls < 20; ++cls) {
        const float v = dense[row * 20 + cls];
        // The dense score is turned back into its byte before the comparison, since comparing
        // floats at the threshold could go either way by rounding. A score of 0.5 gives 50 + 10 =
        // 60, which just qualifies for the threshold 60.
        if (static_cast<int>(lround(v / 0.01f)) + 10 >= q_min) qualifying.emplace_back(v, cls);
      }
      const int n = std::min<int>(c.num_sparse, qualifying.size());
      std::vector<float> want_scores, got_scores;
      std::sort(qualifying.rbegin(), qualifying.rend());
      for (int i = 0; i < n; ++i) want_scores.push_back(qualifying[i].first);
      const float* r = sparse.data() + row * 2 * c.num_sparse;
      for (int i = 0; i < n; ++i) {
        const int cls = static_cast<int>(r[2 * i]);
        // Ties at the cut may be settled either way, so the class ids are not compared with a
        // fixed list. Instead each pair has to carry the dense score of the class it names, and
        // the sorted scores have to match below.
        EXPECT_EQ(r[2 * i + 1], dense[row * 20 + cls]) << row;
        got_scores.push_back(r[2 * i + 1]);
      }
      if (static_cast<int>(qualifying.size()) <= c.num_sparse) {
        // All qualify: they come in class order.
        for (int i = 1; i < n; ++i) EXPECT_LT(r[2 * (i - 1)], r[2 * i]) << row;
      }
      std::sort(got_scores.rbegin(), got_scores.rend());
      EXPECT_EQ(got_scores, want_scores) << row;
      for (int i = 2 * n; i < 2 * c.num_sparse; ++i) EXPECT_EQ(r[i], 0.0f) << row;
    }
  }
}

// Checks the layout without an LSTM, and that the timing lines and trace events appear with the
// two-model client but not with the convolution alone. The order matters: the trace is written and
// searched for the absence of the events before the full client runs.
TEST_F(CompaxLstmClientTest, ConvolutionOnlyOutput) {
  std::string trace = dir_ + "/trace.pb";
  tracewell::SetTraceFilePathForTesting(trace);
  tracewell::SetTracingEnabled(true);
  CompaxLstmClient client(Settings("FakeColumnConv", ""));
  const tf::Tensor input = Batch({3, 4}, false);
  std::vector<int32_t> shape;
  const std::vector<float> out = Run(&client, input, &shape);
  EXPECT_EQ(shape, (std::vector<int32_t>{32, 3}));
  // Row c x batch + j: column c of item j.
  float sum = 0;
  for (int r = 0; r < 8; ++r) sum += input.data<float>()[(1 * 16 + 5) * 8 + r];
  // Column 5 of item 1 is row 5 x 2 + 1 = 11, and feature 1 of it is element 34; this fake's
  // feature 1 is twice the sum of the frame's 8 pixels.
  EXPECT_FLOAT_EQ(out[(5 * 2 + 1) * 3 + 1], 2.0f * sum);
  EXPECT_FALSE(Logged(ANDROID_LOG_DEBUG, "Time "));
  tracewell::WriteTrace();
  std::string bytes;
  file::GetContents(trace, &bytes, file::Defaults());
  EXPECT_EQ(bytes.find("ocrRecognitionCnnInference"), std::string::npos);

  CompaxLstmClient full(Settings("FakeSumConv", "FakeMatrixLstm"));
  Run(&full, input);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "Time "));
  tracewell::WriteTrace();
  file::GetContents(trace, &bytes, file::Defaults());
  EXPECT_NE(bytes.find("ocrRecognitionCnnInferenceTime"), std::string::npos);
  EXPECT_NE(bytes.find("ocrRecognitionLstmInferenceTime"), std::string::npos);
  // Tracing is a process-wide switch, so it is turned off again for the tests that follow.
  tracewell::SetTracingEnabled(false);
  unlink(trace.c_str());
}

TEST_F(CompaxLstmClientTest, LinesEndToEndAndFailedModelRuns) {
  testing::PixaPtr lines = LinePixa({20, 37, 5, 64}, 8, 11);
  TensorflowLstmClientSettings s = Settings("FakeSumConv", "FakeMatrixLstm");
  CompaxLstmClient client(s);
  LineScores scores;
  ASSERT_TRUE(client.ComputeScores(lines.get(), false, &scores).ok());
  ASSERT_EQ(scores.size(), 4u);
  // One column of scores per pixel column, although a line of 37 is wider than a chunk of 8, so
  // the chunks have to be joined without gaps or overlaps.
  EXPECT_EQ(scores[1].size(), 37u);
  EXPECT_EQ(scores[1][0].size(), 5u);

  testing::FailFakeRuns(true);
  android_log::Clear();
  util::Status status = client.ComputeScores(lines.get(), false, &scores);
  // A failed model run reaches the caller as a bare code with an empty message; what went wrong is
  // told by the ERROR lines alone.
  EXPECT_EQ(status.code(), 1);
  EXPECT_EQ(status.message(), "");
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "Compiled model run failed: FakeSumConv"));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "No output, abort run."));
}

// Run under the thread sanitizer as well: pool batches of several clients
// share one cache record. Each thread reads its own copy of the lines: the
// image library counts references without atomics, so one Pixa handed to
// several threads is freed twice now and then.
TEST_F(CompaxLstmClientTest, ParallelBatchesShareTheCache) {
  base_logging::SetVLogLevel("compax_lstm_client", 0);
  TensorflowLstmClientSettings s = Settings("FakeSumConvQuant", "FakeMatrixLstmQuant");
  s.set_use_result_cache(true);
  s.set_num_batches(4);
  s.set_batch_size(2);
  testing::PixaPtr lines = LinePixa({40, 40, 33, 17, 64, 8, 40}, 8, 12);
  // Runs without the cache and before the threads start, so the expected scores do not depend on
  // what is being tested.
  CompaxLstmClient reference(Settings("FakeSumConvQuant", "FakeMatrixLstmQuant"));
  LineScores want;
  ASSERT_TRUE(reference.ComputeScores(lines.get(), false, &want).ok());
  std::vector<testing::PixaPtr> copies;
  for (int i = 0; i < 3; ++i) copies.emplace_back(pixaCopy(lines.get(), L_COPY));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes to an element of its own and the vector
  // does not move under them.
  std::vector<LineScores> got(3);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      // Constructed inside the thread, so that taking and releasing references to the record also
      // overlaps between threads, besides the lookups. The rounds after the first meet items that
      // are already cached.
      CompaxLstmClient client(s);
      for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(client.ComputeScores(copies[i].get(), false, &got[i]).ok());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const LineScores& g : got) EXPECT_EQ(g, want);
}

// Loads the real models from synthetic weights and runs whole lines through them. Such weights
// give no meaningful scores, so the test checks the shapes and that the values are finite, not the
// values themselves.
TEST_F(CompaxLstmClientTest, ShippedLatinModelsOnSyntheticWeights) {
  const std::string dir = NewDir();
  for (const char* cls :
       {"CompaxLatinConv", "CompaxLatinLstm", "CompaxLatinConvQuant", "CompaxLatinLstmQuant"}) {
    testing::CompaxBlob blob = testing::MakeCompaxBlob(cls, 55);
    // Created just to learn its ModelName, which together with "_model.data" makes the file name
    // the weights are stored under.
    std::unique_ptr<CompaxModelInterface> m(CompaxModelRegistry::FindOrDie(cls).factory->Run());
    ASSERT_TRUE(
        file::SetContents(dir + "/" + m->ModelName() + "_model.data",
                          std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                          file::Defaults())
            .ok());
  }
  FLAGS_word_segmenter_data_dir = dir;
  testing::PixaPtr lines = LinePixa({150, 60}, 24, 13);
  for (bool quantized : {false, true}) {
    SCOPED_TRACE(quantized);
    TensorflowLstmClientSettings s;
    s.set_conv_model_name(quantized ? "CompaxLatinConvQuant" : "CompaxLatinConv");
    s.set_lstm_model_name(quantized ? "CompaxLatinLstmQuant" : "CompaxLatinLstm");
    s.set_chunk_width(96);
    s.set_left_padding(8);
    s.set_right_padding(8);
    s.set_frame_width(4);
    s.set_uint8_input(quantized);
    s.set_batch_size(2);
    CompaxLstmClient client(s);
    ASSERT_TRUE(client.IsInitialized());
    LineScores scores;
    ASSERT_TRUE(client.ComputeScores(lines.get(), false, &scores).ok());
    ASSERT_EQ(scores.size(), 2u);
    // With a frame width of 4 a line of 150 gives 37.5 frames, rounded up to 38, and a line of 60
    // gives exactly 15.
    EXPECT_EQ(scores[0].size(), 38u);
    EXPECT_EQ(scores[1].size(), 15u);
    for (const auto& column : scores[0]) {
      ASSERT_EQ(column.size(), 304u);
      for (float v : column) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
