#include "base/build_info.h"

namespace base {

const BuildInfo& GetBuildInfo() {
  // The build is not stamped; these fixed values keep the reports stable.
  static const BuildInfo kInfo = {
      "unstamped build",
      "calyra builder",
      "//base:calyra_base",
      "linux-x86_64",
      "",
      "",
      "cmake",
      "calyra_base",
      false,
      "none",
      "none",
  };
  return kInfo;
}

}  // namespace base
