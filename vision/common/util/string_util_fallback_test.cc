// NormalizeUtf8 when its data item cannot be loaded: a package without the
// item is registered under the library's package name before the first call.
#include <stdio.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "unicode/udata.h"
#include "vision/common/util/string_util.h"

namespace {

TEST(NormalizeUtf8FallbackTest, OneErrorLineAndTheSameOutput) {
  FILE* f = fopen(N4M_EMPTY_DAT, "rb");
  ASSERT_NE(f, nullptr) << N4M_EMPTY_DAT;
  // Registered data must stay in place for the process.
  static std::vector<char> bytes(4096);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  UErrorCode status = U_ZERO_ERROR;
  udata_setAppData(kNormalizationDataPackage, bytes.data(), &status);
  ASSERT_EQ(status, U_ZERO_ERROR) << u_errorName(status);

  android_log::Clear();
  EXPECT_EQ(NormalizeUtf8("\uFF21\uFF22\uFF23 Stra\u00DFe"), "abc strasse");
  EXPECT_EQ(NormalizeUtf8("\u00C6"), "\u00E6");
  int errors = 0;
  for (const auto& r : android_log::Records()) {
    if (r.priority == ANDROID_LOG_ERROR) {
      ++errors;
      EXPECT_NE(r.text.find("n4m"), std::string::npos) << r.text;
    }
  }
  EXPECT_EQ(errors, 1);
}

}  // namespace
