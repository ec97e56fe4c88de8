#include "jni/version_gate/version_check.h"

#include <stdint.h>

#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "base/logging.h"

namespace version_gate {

int CheckVersion(const std::string& sdk_version, const std::string& apk_version) {
  LOG(INFO) << "Tandris Version: APK version:" << apk_version;
  LOG(INFO) << "Tandris Version: emulated SDK version:" << sdk_version;
  // Empty components are kept: "1..2" has three, the middle one empty.
  std::vector<absl::string_view> sdk = absl::StrSplit(sdk_version, '.');
  std::vector<absl::string_view> apk = absl::StrSplit(apk_version, '.');
  if (sdk.size() < 3 || apk.size() < 3) return kBadVersion;

  int32_t sdk_patch, apk_patch;
  if (!absl::SimpleAtoi(sdk.back(), &sdk_patch) || !absl::SimpleAtoi(apk.back(), &apk_patch)) {
    return kBadVersion;
  }
  // A patch release of the SDK asks only for a runtime patch at least as new;
  // a runtime patch level of 0 is never older.
  if (sdk_patch != 0) return apk_patch != 0 && apk_patch < sdk_patch ? kApkTooOld : kCompatible;

  int32_t sdk_major, sdk_minor;
  if (!absl::SimpleAtoi(sdk[0], &sdk_major) || !absl::SimpleAtoi(sdk[1], &sdk_minor)) {
    return kBadVersion;
  }
  if (sdk_major == 0 && sdk_minor == 9) return kIncompatiblePreview;
  int32_t apk_major, apk_minor;
  if (!absl::SimpleAtoi(apk[0], &apk_major) || !absl::SimpleAtoi(apk[1], &apk_minor)) {
    return kBadVersion;
  }
  if (apk_major < sdk_major || (apk_major == sdk_major && apk_minor < sdk_minor)) {
    return kApkTooOld;
  }
  // Preview SDKs other than 0.91 run only against preview runtimes.
  if (sdk_major == 0 && sdk_minor != 91 && apk_major > 0) return kIncompatiblePreview;
  return kCompatible;
}

}  // namespace version_gate
