/*
 * Checks the helpers below the two wrappers one at a time, then runs a whole model build with an
 * entry point missing. The helper tests compare exact type codes, pointers and log text. The last
 * test goes through the OCR wrapper to show how a failed lookup reaches its caller.
 */
#include "ml/ocr/nnapi/nnapi_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/ocr/nnapi/coproc_test_util.h"
#include "ml/ocr/nnapi/ocr_nnapi_wrapper.h"

namespace mosaro_nn {
namespace {

TEST(CoprocUtilsTest, DeviceModelIsComparedExactly) {
  // The variable must already be set when the test starts, since a std::string cannot be built
  // from a null pointer. The name also needs a lower-case letter, or the upper-cased case would
  // equal the listed one.
  const std::string listed = getenv("CALYRA_FAKE_PRODUCT_MODEL");
  struct Case {
    std::string model;
    bool supported;
  };
  std::string upper = listed;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  const Case cases[] = {{listed, true}, {upper, false}, {listed + " ", false}, {"", false}};
  for (const Case& c : cases) {
    setenv("CALYRA_FAKE_PRODUCT_MODEL", c.model.c_str(), 1);
    EXPECT_EQ(IsSupportedDevice(), c.supported) << "'" << c.model << "'";
  }
  // Puts the listed name back, because the environment is shared with later tests in the same
  // process.
  setenv("CALYRA_FAKE_PRODUCT_MODEL", listed.c_str(), 1);
}

TEST(CoprocUtilsTest, ResultCheck) {
  android_log::Clear();
  EXPECT_EQ(CheckNnApiResult(0), 0);
  EXPECT_TRUE(android_log::Records().empty());
  EXPECT_EQ(CheckNnApiResult(5), 5);
  std::vector<std::string> errors = coproc_test::LogLines(ANDROID_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("NN API fail, error code 5"), std::string::npos);
}

TEST(CoprocUtilsTest, OperandTypes) {
  ANeuralNetworksOperandType t = MakeInt32ScalarOperandType();
  EXPECT_EQ(t.type, 1);
  EXPECT_EQ(t.dimensionCount, 0u);
  EXPECT_EQ(t.dimensions, nullptr);
  EXPECT_EQ(MakeOemScalarOperandType().type, 10000);
  std::vector<uint32_t> dims = {3, 112, 24};
  t = MakeOemByteTensorOperandType(dims);
  EXPECT_EQ(t.type, 10001);
  EXPECT_EQ(t.dimensionCount, 3u);
  EXPECT_EQ(t.dimensions, dims.data());
  EXPECT_EQ(t.scale, 0.0f);
  EXPECT_EQ(t.zeroPoint, 0);

  // The outputs start with stale entries, so an empty buffer list has to shrink them.
  std::vector<uint32_t> sizes = {7};
  std::vector<ANeuralNetworksOperandType> types(3);
  MakeWeightOperandTypes({}, &sizes, &types);
  EXPECT_TRUE(sizes.empty());
  EXPECT_TRUE(types.empty());

  std::unique_ptr<mosaro::AndroidHardwareBuffer> a = mosaro::AndroidHardwareBuffer::Create(10, 2);
  std::unique_ptr<mosaro::AndroidHardwareBuffer> b = mosaro::AndroidHardwareBuffer::Create(300, 2);
  MakeWeightOperandTypes({a.get(), b.get()}, &sizes, &types);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{10, 300}));
  ASSERT_EQ(types.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(types[i].type, 10001);
    EXPECT_EQ(types[i].dimensionCount, 1u);
    // Compares addresses, not values: each type borrows its one dimension from the element of
    // sizes with the same index.
    EXPECT_EQ(types[i].dimensions, &sizes[i]);
  }
}

// The interface stand-in lacks ANeuralNetworksModel_create.
TEST(NoModelCreateTest, MissingEntryPointFailsTheBuild) {
  coproc_test::ResetFakes();
  testing::internal::CaptureStderr();
  // Two builds separate what happens once from what happens per call. The entry point is looked up
  // on the first call only, so its line is printed once, while each build logs and returns the
  // bad-state code, giving two errors.
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<OcrNNApiWrapper> w = OcrNNApiWrapper::Create(6);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->BuildModelAndCompilation({}), ANEURALNETWORKS_BAD_STATE);
  }
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "nnapi error: unable to open function ANeuralNetworksModel_create\n";
  size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "printed once";
  std::vector<std::string> errors = coproc_test::LogLines(ANDROID_LOG_ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("NN API fail, error code 6"), std::string::npos);
  // Nothing was made, so nothing is freed.
  EXPECT_TRUE(coproc_test::NnJournal().empty());
}

}  // namespace
}  // namespace mosaro_nn
