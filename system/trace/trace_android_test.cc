/*
 * Checks how sections nest on one thread, and that wakelock and model calls succeed while the
 * trace library cannot be opened. Both tests reset the fakes first, then compare what was
 * recorded: a tree of sections or the error lines.
 */
#include "system/trace/trace_android.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ml/ocr/nnapi/ocr_nnapi_system_wrapper.h"
#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"

namespace mosaro {
namespace {

TEST(CoprocTraceTest, SectionsNestPerThread) {
  coproc_test::ResetFakes();
  {
    ScopedTrace outer("outer");
    TraceBeginSection("inner");
    TraceEndSection();
    // "inner" is already closed, so this section becomes its sibling. Leaving the block destroys
    // "second" before "outer", which keeps the ends in nesting order.
    ScopedTrace second("second");
  }
  EXPECT_EQ(coproc_test::TraceTree(), "outer(inner,second)");
}

// The trace library is missing: everything runs, at the cost of one ERROR.
TEST(NoAndroidTest, EveryOperationStillRuns) {
  coproc_test::ResetFakes();
  std::unique_ptr<mosaro_nn::OcrNNApiSystemWrapper> lock =
      mosaro_nn::OcrNNApiSystemWrapper::Create();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->AcquireWakelock(), 0);
  EXPECT_EQ(lock->ReleaseWakelock(), 0);
  std::unique_ptr<mosaro_nn::OcrNNApiWrapper> w = mosaro_nn::OcrNNApiWrapper::Create(6);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->BuildModelAndCompilation({}), 0);
  std::unique_ptr<AndroidHardwareBuffer> in = AndroidHardwareBuffer::Create(112 * 24, 0x30);
  std::unique_ptr<AndroidHardwareBuffer> out = AndroidHardwareBuffer::Create(28 * 64, 0x03);
  EXPECT_EQ(w->ExecuteSync(1, in.get(), out.get()), 0);
  // Destroyed before the log is read, so that errors from the teardown would count as well.
  w.reset();
  std::vector<std::string> errors = coproc_test::LogLines(ANDROID_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Failed to open libandroid.so"), std::string::npos);
}

}  // namespace
}  // namespace mosaro
