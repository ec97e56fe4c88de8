// Whether an installed AR runtime (its APK version) can serve a client built
// against an SDK version. Versions are dot-separated decimal components:
// major, minor, ..., and the last one is the patch level.
#ifndef JNI_VERSION_GATE_VERSION_CHECK_H_
#define JNI_VERSION_GATE_VERSION_CHECK_H_

#include <string>

namespace version_gate {

inline constexpr int kCompatible = 0;
inline constexpr int kApkTooOld = -2;
inline constexpr int kIncompatiblePreview = -3;
inline constexpr int kBadVersion = -4;

// Logs both versions at INFO, then compares them: kCompatible, kApkTooOld,
// kIncompatiblePreview (an SDK of major version 0 against a runtime it cannot
// use), or kBadVersion for fewer than three components or a component that
// does not parse. With a non-zero SDK patch level only the patch levels are
// compared; the components between the minor version and the patch level
// are never compared.
int CheckVersion(const std::string& sdk_version, const std::string& apk_version);

}  // namespace version_gate

#endif  // JNI_VERSION_GATE_VERSION_CHECK_H_
