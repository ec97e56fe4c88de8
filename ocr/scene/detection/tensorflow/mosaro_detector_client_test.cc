// The co-processor detector client against the platform stand-ins. CTest
// runs the binary once per set-up (see CMakeLists.txt): MosaroCoproc* with
// the full stand-in set and this phone listed, MosaroUnsupported* with the
// phone not listed, MosaroAbsent* without stand-ins.
#include "ocr/scene/detection/tensorflow/mosaro_detector_client.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/proto/compute_resource.pb.h"

namespace ocr {
namespace scene {
namespace {

// Counts log entries, not occurrences: an entry holding the text twice adds one.
int CountLogs(int priority, const std::string& needle) {
  int n = 0;
  for (const std::string& t : coproc_test::LogLines(priority)) {
    if (t.find(needle) != std::string::npos) ++n;
  }
  return n;
}

int LiveBuffers() {
  return FakeControl<decltype(FakeHardwareBuffer_LiveBuffers)>("libnativewindow.so",
                                                               "FakeHardwareBuffer_LiveBuffers")();
}

template <typename F>
F* Control(const char* lib, const char* name) {
  F* f = FakeControl<F>(lib, name);
  CHECK(f != nullptr) << name;
  return f;
}

// The first call creates the directory and writes the weights; later calls reuse it. The string is
// never deleted, so the exit handler can still read the path when it removes the directory.
const std::string& DataDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/mosaro_detector_XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    CHECK(testing::WriteTestDetectorWeights(tmpl));
    static std::string* made = new std::string(tmpl);
    atexit([] { std::filesystem::remove_all(*made); });
    return made;
  }();
  return *dir;
}

// Byte-sized grey input matches the 256 x 256 x 1 quantized tiles that the co-processor path
// requires.
TensorflowTextDetectorClientSettings Settings() {
  TensorflowTextDetectorClientSettings s;
  s.set_model(testing::kTestDetectorModel);
  s.set_uint8_input(true);
  s.set_grayscale_input(true);
  return s;
}

// Replaces the manager's whole preference list. With both flags false the list is empty, which
// allows neither path.
void SetPrefs(ComputeResourceManager* m, bool ipu, bool cpu) {
  ComputeResourcePreferences p;
  if (ipu) {
    ComputeResource* r = p.add_resources();
    r->set_type(ComputeResource::IPU);
    r->set_mode(ComputeResource::ENABLED);
  }
  if (cpu) p.add_resources()->set_type(ComputeResource::CPU);
  m->SetComputeResourcePreferences(p);
}

// `n` white tiles with a dark square, so the CPU model's heat map is not
// all zero.
tf::Tensor Tiles(int n) {
  tf::Tensor t(tf::DT_UINT8, {n, 256, 256, 1});
  memset(t.data<uint8_t>(), 255, t.TotalBytes());
  // Row y of tile i starts at byte (i * 256 + y) * 256, so tile 1 begins at 65536. The square
  // covers 16 x 16 pixels in the top left corner, the area of one cell of the 16 x 16 output grid.
  for (int i = 0; i < n; ++i)
    for (int y = 0; y < 16; ++y) memset(t.data<uint8_t>() + (i * 256 + y) * 256, 0, 16);
  return t;
}

class MosaroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detector_model_directory = DataDir();
    testing::SetTestDetectorFailing(false);
    coproc_test::ResetFakes();
  }
  // One batch through the heat-map path.
  util::Status Run(const MosaroDetectorClient& client, int n, std::vector<tf::Tensor>* out) {
    util::Status status;
    client.RunInference({{"Image", Tiles(n)}}, {"heatmap"}, out, &status);
    return status;
  }
  ComputeResourceManager manager_;
};

using MosaroCoprocTest = MosaroTest;
using MosaroUnsupportedTest = MosaroTest;
using MosaroAbsentTest = MosaroTest;

TEST_F(MosaroCoprocTest, CoprocessorOutputIsTheHeatmap) {
  // 1792 bytes are one tile's output. Since 7 is odd, any 256 consecutive bytes of the pattern are
  // all different, so each byte value occurs and a copy shifted by a few bytes would show.
  std::vector<uint8_t> script(1792);
  for (size_t i = 0; i < script.size(); ++i) script[i] = static_cast<uint8_t>(i * 7 + 1);
  Control<decltype(FakeNnapi_ScriptOutput)>("libneuralnetworks.so", "FakeNnapi_ScriptOutput")(
      2, script.data(), script.size());
  SetPrefs(&manager_, true, true);
  MosaroDetectorClient client(Settings(), &manager_);
  ASSERT_TRUE(client.initialized());
  EXPECT_FALSE(client.SupportsParallelBatches());
  const int cpu_runs = testing::TestDetectorRuns();
  std::vector<tf::Tensor> out;
  ASSERT_TRUE(Run(client, 2, &out).ok());
  EXPECT_EQ(testing::TestDetectorRuns(), cpu_runs);
  ASSERT_EQ(out.size(), 1u);
  // Both tiles get the same scripted bytes, hence the modulo. A byte scales by 6/255 on its way to
  // float, so 255 becomes 6.0 and 51 becomes 1.2.
  for (int i = 0; i < 2 * 1792; ++i) {
    ASSERT_FLOAT_EQ(out[0].data<float>()[i], script[i % 1792] * (6.0f / 255.0f)) << i;
  }
  EXPECT_EQ(CountLogs(ANDROID_LOG_INFO, "Using mosaro to infer in detector"), 1);
  EXPECT_EQ(LiveBuffers(), 1);  // the constant buffer only
  SetPrefs(&manager_, false, true);
  EXPECT_TRUE(client.SupportsParallelBatches());
}

TEST_F(MosaroCoprocTest, RoundedBuffersCopyOnlyTheTensorsBytes) {
  // 65536 and 1792 bytes become 70000 and 5000: copying the buffers' sizes
  // would read past the batch and write past the heat map (the sanitized
  // run of this test catches either).
  Control<decltype(FakeHardwareBuffer_SetSizeRounding)>("libnativewindow.so",
                                                        "FakeHardwareBuffer_SetSizeRounding")(5000);
  // With the CPU ruled out, success can come only from the co-processor.
  SetPrefs(&manager_, true, false);
  MosaroDetectorClient client(Settings(), &manager_);
  std::vector<tf::Tensor> out;
  ASSERT_TRUE(Run(client, 1, &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].NumElements(), 1792);
  EXPECT_EQ(LiveBuffers(), 1);
}

TEST_F(MosaroCoprocTest, FailuresAndFallbacks) {
  struct Case {
    const char* what;
    bool cpu_allowed;
    bool cpu_fails;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"fallback succeeds", true, false, 0, ""},
      {"no fallback", false, false, 13, "Mosaro inference failed. Error code: 3; [mosaro_quarn]"},
      {"fallback fails", true, true, 13,
       "Mosaro inference failed. Error code: 3; [mosaro_quarn]; [compax_model]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coproc_test::ResetFakes();
    SetPrefs(&manager_, true, c.cpu_allowed);
    MosaroDetectorClient client(Settings(), &manager_);
    // The first compute call of the case returns 3, the error code in the expected messages.
    coproc_test::FailNnCall("ANeuralNetworksExecution_startCompute", 1, 3);
    testing::SetTestDetectorFailing(c.cpu_fails);
    std::vector<tf::Tensor> out;
    util::Status status = Run(client, 1, &out);
    testing::SetTestDetectorFailing(false);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    // A final failure shows the message twice: once where the run fails and once inside the
    // closing summary with the full status. After a recovery only the first is logged.
    EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Mosaro inference failed. Error code: 3"),
              c.code == 0 ? 1 : 2);
    EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR,
                        "Inference failed. null detector: 0, try_mosaro_first: "
                        "1, use_cpu: " +
                            std::to_string(c.cpu_allowed) + ", status : "),
              c.code == 0 ? 0 : 1);
    if (c.code != 0) {
      EXPECT_EQ(
          CountLogs(ANDROID_LOG_ERROR, std::string("status : generic::internal: ") + c.message), 1);
    }
    EXPECT_EQ(out.size(), c.code == 0 ? 1u : 0u);
    EXPECT_EQ(LiveBuffers(), 1);
  }
}

TEST_F(MosaroCoprocTest, MissingBuffersCountAsFailedRuns) {
  struct Case {
    const char* what;
    const char* control;
    int nth;
  };
  const Case cases[] = {
      {"input allocation", "FakeHardwareBuffer_FailAllocation", 1},
      {"output allocation", "FakeHardwareBuffer_FailAllocation", 2},
      {"input lock", "FakeHardwareBuffer_FailLock", 1},
      {"output lock", "FakeHardwareBuffer_FailLock", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coproc_test::ResetFakes();
    SetPrefs(&manager_, true, false);
    MosaroDetectorClient client(Settings(), &manager_);
    // Arming the fault after construction keeps the constant buffer's allocation out of the count:
    // allocation 1 is then the input buffer and 2 the output buffer, and the locks follow the same
    // order.
    Control<void(int)>("libnativewindow.so", c.control)(c.nth);
    std::vector<tf::Tensor> out;
    util::Status status = Run(client, 1, &out);
    EXPECT_EQ(status.code(), 13);
    // Only the tag is compared, because the text differs: a failed output lock says that the
    // output is unavailable, the other three that the buffers are.
    EXPECT_NE(status.message().find("[mosaro_quarn]"), std::string::npos) << status;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(LiveBuffers(), 1);
    // With the CPU allowed the batch still succeeds.
    SetPrefs(&manager_, true, true);
    // The fault is armed again so that this run meets it too and succeeds through the CPU.
    Control<void(int)>("libnativewindow.so", c.control)(c.nth);
    EXPECT_TRUE(Run(client, 1, &out).ok());
  }
  // The constant buffer of the construction.
  coproc_test::ResetFakes();
  // Armed before construction this time, so the first allocation is the constant buffer. The
  // preferences still ask for the co-processor from the last loop pass, so parallel batches become
  // possible only because the path is off.
  Control<void(int)>("libnativewindow.so", "FakeHardwareBuffer_FailAllocation")(1);
  MosaroDetectorClient client(Settings(), &manager_);
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Cannot prepare mosaro detector!"), 1);
  EXPECT_TRUE(client.SupportsParallelBatches());
}

TEST_F(MosaroCoprocTest, FailedBuildTurnsThePathOff) {
  // The build fails inside the constructor, so the fault has to be set first.
  coproc_test::FailNnCall("ANeuralNetworksCompilation_finish", 1, 4);
  SetPrefs(&manager_, true, true);
  MosaroDetectorClient client(Settings(), &manager_);
  EXPECT_TRUE(client.initialized());
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Cannot prepare mosaro detector!"), 1);
  EXPECT_TRUE(client.SupportsParallelBatches());
  std::vector<tf::Tensor> out;
  EXPECT_TRUE(Run(client, 1, &out).ok());
  EXPECT_EQ(CountLogs(ANDROID_LOG_INFO, "Using mosaro"), 0);
}

TEST_F(MosaroCoprocTest, NoComputePathAllowed) {
  SetPrefs(&manager_, false, false);
  MosaroDetectorClient client(Settings(), &manager_);
  std::vector<tf::Tensor> out;
  util::Status status = Run(client, 1, &out);
  EXPECT_EQ(status.code(), 13);
  // No path was tried, so the message carries no tag.
  EXPECT_EQ(status.message(), "No compute resource allowed for the detector.");
  EXPECT_TRUE(out.empty());
}

TEST_F(MosaroCoprocTest, NoBuffersLeftAfterTheClient) {
  const int manager_objects = coproc_test::NnLiveObjects();  // its wake-lock model
  {
    SetPrefs(&manager_, true, true);
    MosaroDetectorClient client(Settings(), &manager_);
    std::vector<tf::Tensor> out;
    ASSERT_TRUE(Run(client, 3, &out).ok());
  }
  // The client's destructor has run by now, so the constant buffer and the co-processor model must
  // be gone too.
  EXPECT_EQ(LiveBuffers(), 0);
  EXPECT_EQ(coproc_test::NnLiveObjects(), manager_objects);
}

// Shared check for set-ups in which the wrapper cannot be created although the manager prefers the
// co-processor. It returns void because ASSERT_EQ leaves the function by a plain return.
void ExpectCpuOnly(ComputeResourceManager* manager) {
  SetPrefs(manager, true, true);
  MosaroDetectorClient client(Settings(), manager);
  EXPECT_TRUE(client.initialized());
  EXPECT_EQ(CountLogs(ANDROID_LOG_ERROR, "Cannot create mosaro detector!"), 1);
  EXPECT_TRUE(client.SupportsParallelBatches());
  // Taken after construction, so an error logged by the run itself would raise the count.
  const int errors = static_cast<int>(coproc_test::LogLines(ANDROID_LOG_ERROR).size());
  const int cpu_runs = testing::TestDetectorRuns();
  std::vector<tf::Tensor> out;
  util::Status status;
  client.RunInference({{"Image", Tiles(2)}}, {"heatmap"}, &out, &status);
  EXPECT_TRUE(status.ok());
  // Both tiles go through the CPU model in a single run.
  EXPECT_EQ(testing::TestDetectorRuns(), cpu_runs + 1);
  EXPECT_EQ(static_cast<int>(coproc_test::LogLines(ANDROID_LOG_ERROR).size()), errors);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].data<float>()[0], 6.0f);  // the CPU model's full-ink cell
}

TEST_F(MosaroUnsupportedTest, UnlistedDeviceRunsOnTheCpu) { ExpectCpuOnly(&manager_); }
TEST_F(MosaroAbsentTest, NoPlatformRunsOnTheCpu) { ExpectCpuOnly(&manager_); }

}  // namespace
}  // namespace scene
}  // namespace ocr
