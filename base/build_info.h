// What the build says about itself, shown by start-up and by the build
// information report.
#ifndef BASE_BUILD_INFO_H_
#define BASE_BUILD_INFO_H_

namespace base {

struct BuildInfo {
  const char* timestamp;     // when the build ran
  const char* builder;       // user, host and client of the build
  const char* target_label;  // "//package:target"
  const char* platform;
  const char* source_baseline;  // may be empty
  const char* release_label;    // may be empty
  const char* tool;
  const char* output_path;
  bool verifiable;
  const char* fdo_type;
  const char* lto_type;
};

const BuildInfo& GetBuildInfo();

}  // namespace base

#endif  // BASE_BUILD_INFO_H_
