/*
 * Runs the co-processor wrapper against a fake neural-network library that records its calls as
 * journal lines, and compares those lines with exact expected sequences. A test creates a wrapper
 * for a kind, builds its model, locks and fills hardware buffers where the content matters,
 * executes, and then reads the output bytes, the journal, the log or the count of live objects.
 * The fakes are shared by the whole process, so they are reset before a test, and object names
 * such as m1 or mem2 depend on the order of creation. Failures are injected by function name, and
 * the live count then shows what was freed.
 */
#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/coproc_test_util.h"

namespace mosaro_nn {
namespace {

using coproc_test::NnJournal;
using mosaro::AndroidHardwareBuffer;
using Strings = std::vector<std::string>;

constexpr uint64_t kReadWrite = 0x22;

class CoprocWrapperTest : public ::testing::Test {
 protected:
  // The expected journals name the first model m1 and the first compilation c1, so journal and
  // numbering must start afresh for each test, whatever ran before it.
  void SetUp() override { coproc_test::ResetFakes(); }

  // The journal lines from `from` on.
  static Strings JournalFrom(size_t from) {
    Strings all = NnJournal();
    // The clamp makes a start beyond the end give an empty list instead of an invalid iterator.
    return Strings(all.begin() + std::min(from, all.size()), all.end());
  }
};

TEST_F(CoprocWrapperTest, ShapesOfEveryKind) {
  struct Case {
    int kind;
    std::vector<uint32_t> input, output;
  };
  // Batch 3 equals no other dimension in the table, so a batch put in the wrong place shows up: it
  // comes first in the inputs and in the detector outputs, but second, after the 28 steps, in the
  // sequence outputs.
  const Case cases[] = {
      {0, {3, 256, 256}, {3, 16, 16, 7}}, {1, {3, 112, 24}, {28, 3, 304}},
      {2, {3, 112, 24}, {28, 3, 3667}},   {3, {3, 112, 24}, {28, 3, 7083}},
      {4, {3, 112, 24}, {28, 3, 16}},     {5, {3, 256, 256}, {3, 16, 16, 7}},
      {6, {3, 112, 24}, {28, 3, 64}},     {7, {3, 112, 24}, {28, 3, 3667}},
      {8, {3, 112, 24}, {28, 3, 7083}},   {9, {3, 112, 24}, {28, 3, 16}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(c.kind);
    ASSERT_NE(w, nullptr);
    std::vector<uint32_t> dims;
    w->GetInputDims(3, &dims);
    EXPECT_EQ(dims, c.input) << c.kind;
    // The vector still holds the input shape here, so the call has to replace its contents;
    // appending would fail the comparison.
    w->GetOutputDims(3, &dims);
    EXPECT_EQ(dims, c.output) << c.kind;
  }
  // Creation does not look at the kind; the shapes do.
  std::unique_ptr<OcrNNApiWrapper> unknown = OcrNNApiWrapper::Create(10);
  ASSERT_NE(unknown, nullptr);
  std::vector<uint32_t> dims;
  // A death test runs its statement in a child process, so the wrapper survives in this one and
  // can be used for the next two checks.
  EXPECT_DEATH(unknown->GetInputDims(1, &dims), "model not supported.");
  EXPECT_DEATH(unknown->GetOutputDims(1, &dims), "model not supported.");
  EXPECT_DEATH(unknown->BuildModelAndCompilation({}), "model not supported.");
}

TEST_F(CoprocWrapperTest, ModelWithoutConstants) {
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
  ASSERT_EQ(w->BuildModelAndCompilation({}), 0);
  // Without constants the selector is operand 0, the input 1 and the output 2. Kind 6 stores
  // selector 3. The batch dimension is 0, which the interface reads as unknown, so one compilation
  // serves any batch size; the real shape is given with each execution.
  EXPECT_EQ(NnJournal(), (Strings{
                             "Model_create m1",
                             "Model_addOperand m1 0 type 1 dims -",
                             "Model_addOperand m1 1 type 10001 dims 0x112x24",
                             "Model_addOperand m1 2 type 10001 dims 28x0x64",
                             "Model_setOperandValue m1 0 length 4 int32 3",
                             "Model_addOperation m1 type 10000 inputs 0,1 outputs 2",
                             "Model_identifyInputsAndOutputs m1 inputs 1 outputs 2",
                             "Model_finish m1",
                             "Compilation_create c1 m1",
                             "Compilation_finish c1",
                         }));
}

TEST_F(CoprocWrapperTest, ModelWithTwoConstantsAndItsDestruction) {
  std::unique_ptr<AndroidHardwareBuffer> a = AndroidHardwareBuffer::Create(100, kReadWrite);
  std::unique_ptr<AndroidHardwareBuffer> b = AndroidHardwareBuffer::Create(5000, kReadWrite);
  ASSERT_TRUE(a && b);
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(5);
  ASSERT_EQ(w->BuildModelAndCompilation({a.get(), b.get()}), 0);
  // The constants sit between selector and input, so with two of them the input becomes operand 3
  // and the output operand 4. Each constant is a flat tensor as long as its buffer, 100 and 5000
  // bytes. The operands are all added before any value is set, since a value refers to its operand
  // by index.
  EXPECT_EQ(NnJournal(), (Strings{
                             "Model_create m1",
                             "Model_addOperand m1 0 type 1 dims -",
                             "Model_addOperand m1 1 type 10001 dims 100",
                             "Model_addOperand m1 2 type 10001 dims 5000",
                             "Model_addOperand m1 3 type 10001 dims 0x256x256",
                             "Model_addOperand m1 4 type 10001 dims 0x16x16x7",
                             "Model_setOperandValue m1 0 length 4 int32 2",
                             "Memory_createFromFd mem1 size 100 protect 0 offset 0",
                             "Model_setOperandValueFromMemory m1 1 mem1 offset 0 length 100",
                             "Memory_createFromFd mem2 size 5000 protect 0 offset 0",
                             "Model_setOperandValueFromMemory m1 2 mem2 offset 0 length 5000",
                             "Model_addOperation m1 type 10000 inputs 0,1,2,3 outputs 4",
                             "Model_identifyInputsAndOutputs m1 inputs 3 outputs 4",
                             "Model_finish m1",
                             "Compilation_create c1 m1",
                             "Compilation_finish c1",
                         }));
  // Remembering the length lets the next comparison look at the destructor's calls alone.
  size_t built = NnJournal().size();
  w.reset();
  // Users go before what they use: the compilation, then its model, then the memories the model's
  // constant operands refer to.
  EXPECT_EQ(JournalFrom(built), (Strings{"Compilation_free c1", "Model_free m1", "Memory_free mem1",
                                         "Memory_free mem2"}));
  EXPECT_EQ(coproc_test::NnLiveObjects(), 0);
}

TEST_F(CoprocWrapperTest, FailedBuildKeepsItsObjectsForTheDestructor) {
  // The last model call returns 4, so the build stops before a compilation exists.
  coproc_test::FailNnCall("ANeuralNetworksModel_finish", 1, 4);
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
  EXPECT_EQ(w->BuildModelAndCompilation({}), 4);
  EXPECT_EQ(coproc_test::LogLines(ANDROID_LOG_ERROR).back().find("NN API fail, error code 4") !=
                std::string::npos,
            true);
  Strings journal = NnJournal();
  EXPECT_EQ(journal.back(), "Model_finish m1 -> 4");
  w.reset();
  // Only the model had been made, so freeing it is the destructor's last call and no compilation
  // is freed.
  EXPECT_EQ(NnJournal().back(), "Model_free m1");
  EXPECT_EQ(coproc_test::NnLiveObjects(), 0);
}

// Image b of a batch holds one non-zero byte, b * 10 + 1: the driver's
// class ids then start at that sum.
TEST_F(CoprocWrapperTest, SequenceModelExecution) {
  constexpr int kBatch = 8;
  // One image takes 112 * 24 = 2688 bytes, so the batch of 8 takes 21504, the input length
  // expected in the journal; the output takes 28 * 8 * 64 = 14336.
  constexpr size_t kImage = 112 * 24;
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
  ASSERT_EQ(w->BuildModelAndCompilation({}), 0);
  std::unique_ptr<AndroidHardwareBuffer> in = AndroidHardwareBuffer::Create(kBatch * kImage, 0x30);
  std::unique_ptr<AndroidHardwareBuffer> out =
      AndroidHardwareBuffer::Create(28 * kBatch * 64, 0x03);
  auto* pixels = static_cast<uint8_t*>(in->Lock());
  memset(pixels, 0, kBatch * kImage);
  // The marks run from 1 to 71, so they fit a byte and differ between images, which would expose a
  // mix-up of images within the batch.
  for (int b = 0; b < kBatch; ++b) pixels[b * kImage + 17] = static_cast<uint8_t>(b * 10 + 1);
  ASSERT_TRUE(in->Unlock());
  size_t built = NnJournal().size();

  ASSERT_EQ(w->ExecuteSync(kBatch, in.get(), out.get()), 0);
  // The batch of 8 now fills the dimension that was 0 in the model. The input is wrapped first, as
  // mem1, and the output second, as mem2; after the wait both memories and the event are freed
  // before the execution.
  EXPECT_EQ(JournalFrom(built),
            (Strings{
                "Execution_create e1 c1",
                "Memory_createFromFd mem1 size 21504 protect 0 offset 0",
                "Execution_setInputFromMemory e1 0 dims 8x112x24 mem1 offset 0 length 21504",
                "Memory_createFromFd mem2 size 14336 protect 0 offset 0",
                "Execution_setOutputFromMemory e1 0 dims 28x8x64 mem2 offset 0 length 14336",
                "Execution_startCompute e1 ev1",
                "Event_wait ev1",
                "Memory_free mem2",
                "Memory_free mem1",
                "Event_free ev1",
                "Execution_free e1",
            }));
  EXPECT_EQ(coproc_test::NnLiveObjects(), 2);  // The model and its compilation.

  const auto* blocks = static_cast<const uint8_t*>(out->Lock());
  ASSERT_NE(blocks, nullptr);
  for (int t : {0, 13, 27}) {
    for (int b : {0, 5, 7}) {
      // Steps are the outer dimension and images the inner one: step 13 of image 5 is block 13 * 8
      // + 5 = 109, at byte 6976.
      const uint8_t* block = blocks + (t * kBatch + b) * 64;
      // A block of 64 bytes holds 16 entries of 4: a value falling by 16 per entry from 255 to 15,
      // a zero, and a class id with its low byte first. Step 13, image 5, entry 2 gives 51 + 13 +
      // 2 = 66.
      for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(testing::Message() << "t " << t << " b " << b << " k " << k);
        EXPECT_EQ(block[4 * k], 255 - 16 * k);
        EXPECT_EQ(block[4 * k + 1], 0);
        EXPECT_EQ(block[4 * k + 2] | block[4 * k + 3] << 8, b * 10 + 1 + t + k);
      }
    }
  }
  out->Unlock();
}

TEST_F(CoprocWrapperTest, DetectorOutputIsBackgroundUnlessScripted) {
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(5);
  ASSERT_EQ(w->BuildModelAndCompilation({}), 0);
  const size_t out_size = 2 * 16 * 16 * 7;
  std::unique_ptr<AndroidHardwareBuffer> in = AndroidHardwareBuffer::Create(2 * 256 * 256, 0x30);
  std::unique_ptr<AndroidHardwareBuffer> out = AndroidHardwareBuffer::Create(out_size, 0x03);
  // Filling the output with a non-zero pattern proves that the zeros found later were written by
  // the execution and were not there before.
  memset(out->Lock(), 0xAB, out_size);
  out->Unlock();
  ASSERT_EQ(w->ExecuteSync(2, in.get(), out.get()), 0);
  const auto* tiles = static_cast<const uint8_t*>(out->Lock());
  EXPECT_EQ(std::vector<uint8_t>(tiles, tiles + out_size), std::vector<uint8_t>(out_size, 0));
  out->Unlock();

  const uint8_t script[] = {9, 8, 7};
  // The control function is looked up by name in the fake library. The checks below show the
  // script repeating over the output: byte 4 is script[1] = 8, and the last byte, 3583, is again
  // script[1].
  FakeControl<decltype(FakeNnapi_ScriptOutput)>("libneuralnetworks.so", "FakeNnapi_ScriptOutput")(
      2, script, sizeof(script));
  ASSERT_EQ(w->ExecuteSync(2, in.get(), out.get()), 0);
  tiles = static_cast<const uint8_t*>(out->Lock());
  EXPECT_EQ(tiles[0], 9);
  EXPECT_EQ(tiles[4], 8);
  EXPECT_EQ(tiles[out_size - 1], script[(out_size - 1) % 3]);
  out->Unlock();
}

TEST_F(CoprocWrapperTest, FailedStartEmptiesTheHandle) {
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
  ASSERT_EQ(w->BuildModelAndCompilation({}), 0);
  std::unique_ptr<AndroidHardwareBuffer> in = AndroidHardwareBuffer::Create(112 * 24, 0x30);
  std::unique_ptr<AndroidHardwareBuffer> out = AndroidHardwareBuffer::Create(28 * 64, 0x03);
  coproc_test::FailNnCall("ANeuralNetworksExecution_startCompute", 1, 5);
  // The log is cleared after the build so that the single error counted below belongs to the
  // failed start.
  android_log::Clear();
  size_t built = NnJournal().size();
  // The handle starts with one stale entry, so finding it empty shows that ExecuteAsync cleared it
  // rather than left it alone.
  OcrNNApiWrapper::ExecutionHandle handle{nullptr};
  EXPECT_EQ(w->ExecuteAsync(1, in.get(), out.get(), &handle), 5);
  EXPECT_TRUE(handle.empty());
  Strings errors = coproc_test::LogLines(ANDROID_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("NN API fail, error code 5"), std::string::npos) << errors[0];
  Strings journal = JournalFrom(built);
  ASSERT_GE(journal.size(), 4u);
  // No event is freed, because the failed start produced none; the memories and the execution made
  // before it are released.
  EXPECT_EQ(Strings(journal.end() - 4, journal.end()),
            (Strings{"Execution_startCompute e1 -> 5", "Memory_free mem2", "Memory_free mem1",
                     "Execution_free e1"}));
  // The model and the compilation outlive the failed execution, which is why the same wrapper can
  // run again.
  EXPECT_EQ(coproc_test::NnLiveObjects(), 2);

  // The next execution runs normally.
  EXPECT_EQ(w->ExecuteAsync(1, in.get(), out.get(), &handle), 0);
  EXPECT_EQ(handle.size(), OcrNNApiWrapper::TOTAL_SIZE);
  EXPECT_EQ(w->WaitForExecution(&handle), 0);
  EXPECT_TRUE(handle.empty());
  // The first wait emptied the handle, so a second wait on it breaks the size check and is fatal.
  EXPECT_DEATH(w->WaitForExecution(&handle), "handle->size\\(\\) == TOTAL_SIZE");
}

TEST_F(CoprocWrapperTest, FailedWaitIsReturnedAndFreesTheHandle) {
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
  ASSERT_EQ(w->BuildModelAndCompilation({}), 0);
  std::unique_ptr<AndroidHardwareBuffer> in = AndroidHardwareBuffer::Create(112 * 24, 0x30);
  std::unique_ptr<AndroidHardwareBuffer> out = AndroidHardwareBuffer::Create(28 * 64, 0x03);
  coproc_test::FailNnCall("ANeuralNetworksEvent_wait", 1, 5);
  EXPECT_EQ(w->ExecuteSync(1, in.get(), out.get()), 5);
  // The failed wait still released its execution, event and memories; two objects remain, the
  // model and the compilation.
  EXPECT_EQ(coproc_test::NnLiveObjects(), 2);
  // An output buffer too small for the batch fails in the driver.
  EXPECT_NE(w->ExecuteSync(2, in.get(), out.get()), 0);
  // Batch 2 needs 2 * 1792 = 3584 output bytes where the buffer has 1792; this failure must not
  // leak either.
  EXPECT_EQ(coproc_test::NnLiveObjects(), 2);
}

TEST_F(CoprocWrapperTest, TraceSectionsNest) {
  std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
  std::unique_ptr<AndroidHardwareBuffer> in = AndroidHardwareBuffer::Create(112 * 24, 0x30);
  std::unique_ptr<AndroidHardwareBuffer> out = AndroidHardwareBuffer::Create(28 * 64, 0x03);
  // The input buffer doubles as a constant so that the section for setting a value from memory
  // appears in the trace.
  ASSERT_EQ(w->BuildModelAndCompilation({in.get()}), 0);
  ASSERT_EQ(w->ExecuteSync(1, in.get(), out.get()), 0);
  // The wrapper is destroyed before the trace is read, or the destructor's section would be
  // absent. In the tree, parentheses enclose nested sections and commas separate siblings.
  w.reset();
  EXPECT_EQ(coproc_test::TraceTree(),
            "Create,"
            "BuildModelAndCompilation(NNModel_create,NNModel_addOperand calls,"
            "NNModel_setOperandValue,NNModel_setOperandValueFromMemory,NNModel_addOperation,"
            "NNModel_identifyIO,NNModel_finish,NNCompilation_create,NNCompilation_finish),"
            "ExecuteSync(ExecuteAsync(NNExecution_create,NNExecution_setInput,"
            "NNExecution_setOutput,NNExecution_startCompute),"
            "WaitForExecution(NNEvent_wait,NNEvent_free calls)),"
            "~OcrNNApiAndroid");
}

}  // namespace
}  // namespace mosaro_nn
