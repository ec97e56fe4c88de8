/*
 * Checks the wake-lock wrapper by comparing the exact journal of interface calls made on a fake
 * neural-network library. The fixture tests cover building, running, tracing, failures and
 * freeing, with objects named in order of creation, such as m1, c1 and e1. The two tests outside
 * the fixture expect other surroundings, an unlisted device and a missing platform library, and so
 * need a differently prepared process.
 */
#include "ml/ocr/nnapi/ocr_nnapi_system_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"
#include "ocr/scene/engine/compute_resource_manager.h"

namespace mosaro_nn {
namespace {

using coproc_test::NnJournal;
using Strings = std::vector<std::string>;

// Gives the ten journal lines of one successful build, for model number m, compilation number c
// and the command stored in operand 0. For example, (2, 2, 1) is the release build: its fifth line
// ends in "int32 1" and its last is "Compilation_finish c2".
Strings ModelLines(int m, int c, int command) {
  std::string model = "m" + std::to_string(m);
  return {
      "Model_create " + model,
      "Model_addOperand " + model + " 0 type 1 dims -",
      "Model_addOperand " + model + " 1 type 10000 dims -",
      "Model_addOperand " + model + " 2 type 10000 dims -",
      "Model_setOperandValue " + model + " 0 length 4 int32 " + std::to_string(command),
      "Model_addOperation " + model + " type 10000 inputs 0,1 outputs 2",
      "Model_identifyInputsAndOutputs " + model + " inputs 1 outputs 2",
      "Model_finish " + model,
      "Compilation_create c" + std::to_string(c) + " " + model,
      "Compilation_finish c" + std::to_string(c),
  };
}

class CoprocWakelockTest : public ::testing::Test {
 protected:
  // Starts each test from fresh fakes, so that numbering begins at 1 and no earlier journal lines
  // or injected failures remain.
  void SetUp() override { coproc_test::ResetFakes(); }
};

TEST_F(CoprocWakelockTest, BuildsTwoModelsAndRunsThem) {
  std::unique_ptr<OcrNNApiSystemWrapper> w = OcrNNApiSystemWrapper::Create();
  ASSERT_NE(w, nullptr);
  // The acquire model must come first, with command 0, and be compiled before the release model is
  // begun.
  Strings expected = ModelLines(1, 1, 0);
  Strings release = ModelLines(2, 2, 1);
  expected.insert(expected.end(), release.begin(), release.end());
  EXPECT_EQ(NnJournal(), expected);

  // Initialised already: nothing is built again.
  EXPECT_EQ(w->InitializeWakelockOemModel(), 0);
  EXPECT_EQ(NnJournal().size(), expected.size());

  EXPECT_EQ(w->AcquireWakelock(), 0);
  EXPECT_EQ(w->ReleaseWakelock(), 0);
  // The argument is the command value, so 0 counts acquisitions and 1 counts releases.
  EXPECT_EQ(coproc_test::WakelockCount(0), 1);
  EXPECT_EQ(coproc_test::WakelockCount(1), 1);
  Strings journal = NnJournal();
  // Skips the 20 build lines and compares the rest: seven lines per run. Acquire uses c1 and
  // release uses c2, and each run frees its event before its execution.
  EXPECT_EQ(Strings(journal.begin() + expected.size(), journal.end()),
            (Strings{
                "Execution_create e1 c1",
                "Execution_setInput e1 0 type 10000 length 0",
                "Execution_setOutput e1 0 type 10000 length 0",
                "Execution_startCompute e1 ev1",
                "Event_wait ev1",
                "Event_free ev1",
                "Execution_free e1",
                "Execution_create e2 c2",
                "Execution_setInput e2 0 type 10000 length 0",
                "Execution_setOutput e2 0 type 10000 length 0",
                "Execution_startCompute e2 ev2",
                "Event_wait ev2",
                "Event_free ev2",
                "Execution_free e2",
            }));
  Strings info = coproc_test::LogLines(ANDROID_LOG_INFO);
  EXPECT_NE(std::find_if(info.begin(), info.end(),
                         [](const std::string& s) {
                           return s.find("acquire wakelock") != std::string::npos;
                         }),
            info.end());

  // Remembers the journal length so that only the lines written by the destructor are compared.
  size_t before = NnJournal().size();
  w.reset();
  journal = NnJournal();
  EXPECT_EQ(
      Strings(journal.begin() + before, journal.end()),
      (Strings{"Compilation_free c1", "Model_free m1", "Compilation_free c2", "Model_free m2"}));
  EXPECT_EQ(coproc_test::NnLiveObjects(), 0);
}

TEST_F(CoprocWakelockTest, TraceSections) {
  std::unique_ptr<OcrNNApiSystemWrapper> w = OcrNNApiSystemWrapper::Create();
  ASSERT_NE(w, nullptr);
  // Clears the trace sections recorded during the build, leaving only those of the acquire call.
  // The wrapper and its compiled models stay in use.
  coproc_test::ResetFakes();
  EXPECT_EQ(w->AcquireWakelock(), 0);
  // Brackets show nesting: the section for the frees is a sibling that follows the wait, not a
  // part of it.
  EXPECT_EQ(coproc_test::TraceTree(),
            "AcquireWakelock(ExecuteWakelockOemModel(NNExecution_create,NNExecution_setInput,"
            "NNExecution_setOutput,NNExecution_startCompute,NNEvent_wait,NNEvent_free calls))");
}

TEST_F(CoprocWakelockTest, FailedBuildYieldsNoWrapper) {
  struct Case {
    const char* entry;
    int nth;
  };
  // The acquire build, then the release build.
  const Case cases[] = {{"ANeuralNetworksModel_finish", 1},
                        {"ANeuralNetworksCompilation_finish", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    coproc_test::ResetFakes();
    // Makes the nth call of the entry return code 4. Each build calls each finish function once,
    // so the second compilation finish belongs to the release model.
    coproc_test::FailNnCall(c.entry, c.nth, 4);
    EXPECT_EQ(OcrNNApiSystemWrapper::Create(), nullptr);
    Strings errors = coproc_test::LogLines(ANDROID_LOG_ERROR);
    // One error comes from the result check and one from Create(). A third would mean that the
    // build went on after the failing call.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("NN API fail, error code 4"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("Could not initialize nnapi system wrapper, error 4"),
              std::string::npos)
        << errors[1];
    // In the second case the acquire model is already complete, so reaching zero shows that a
    // finished build is freed along with the broken one.
    EXPECT_EQ(coproc_test::NnLiveObjects(), 0);
  }
}

TEST_F(CoprocWakelockTest, FailedStartIsNotWaitedOn) {
  std::unique_ptr<OcrNNApiSystemWrapper> w = OcrNNApiSystemWrapper::Create();
  ASSERT_NE(w, nullptr);
  coproc_test::FailNnCall("ANeuralNetworksExecution_startCompute", 1, 5);
  size_t before = NnJournal().size();
  EXPECT_EQ(w->AcquireWakelock(), 5);
  Strings journal = NnJournal();
  // The failed start yields no event, so there is neither a wait nor an event free, but the
  // execution that was created is still freed.
  EXPECT_EQ(Strings(journal.begin() + before, journal.end()),
            (Strings{"Execution_create e1 c1", "Execution_setInput e1 0 type 10000 length 0",
                     "Execution_setOutput e1 0 type 10000 length 0",
                     "Execution_startCompute e1 -> 5", "Execution_free e1"}));
  EXPECT_EQ(coproc_test::WakelockCount(0), 0);
}

TEST_F(CoprocWakelockTest, ComputeResourceManagerForwards) {
  ocr::scene::ComputeResourceManager manager;
  EXPECT_EQ(manager.AcquireWakelock(), 0);
  EXPECT_EQ(manager.ReleaseWakelock(), 0);
  EXPECT_EQ(coproc_test::WakelockCount(0), 1);
  EXPECT_EQ(coproc_test::WakelockCount(1), 1);
}

// The stand-ins are on the path, but this phone's model is not listed.
TEST(UnlistedDeviceTest, NothingTouchesTheInterface) {
  coproc_test::ResetFakes();
  EXPECT_EQ(OcrNNApiSystemWrapper::Create(), nullptr);
  EXPECT_EQ(OcrNNApiWrapper::Create(6), nullptr);
  ocr::scene::ComputeResourceManager manager;
  // The journal checked below is empty, so -1 is the manager's own answer for a missing wrapper,
  // not a code from the interface.
  EXPECT_EQ(manager.AcquireWakelock(), -1);
  EXPECT_EQ(manager.ReleaseWakelock(), -1);
  EXPECT_TRUE(NnJournal().empty());
}

// No stand-in on the path: the platform pieces are absent.
TEST(AbsentPlatformTest, EverythingFallsBack) {
  // Confirms the premise first: if the fake library could be loaded, the expectations below would
  // prove nothing about an absent platform.
  ASSERT_EQ(FakeControl<void()>("libneuralnetworks.so", "FakeNnapi_Reset"), nullptr);
  android_log::Clear();
  EXPECT_EQ(mosaro::AndroidHardwareBuffer::Create(64, 0x22), nullptr);
  // Repeated because a second attempt after a failed one must also return null without logging.
  EXPECT_EQ(mosaro::AndroidHardwareBuffer::Create(64, 0x22), nullptr);
  EXPECT_TRUE(android_log::Records().empty()) << "buffers fail silently";
  EXPECT_EQ(OcrNNApiSystemWrapper::Create(), nullptr);
  EXPECT_EQ(OcrNNApiWrapper::Create(6), nullptr);
  ocr::scene::ComputeResourceManager manager;
  EXPECT_EQ(manager.AcquireWakelock(), -1);
}

}  // namespace
}  // namespace mosaro_nn
