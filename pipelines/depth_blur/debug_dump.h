// Where the depth-blur band pipelines write their diagnostic dumps.
#ifndef PIPELINES_DEPTH_BLUR_DEBUG_DUMP_H_
#define PIPELINES_DEPTH_BLUR_DEBUG_DUMP_H_

#include <string>

namespace depth_blur {

// Sets the directory into which the brute-force band blur writes its
// intermediate buffers as TMP files (each under its own base name, such as
// "bokeh-fxp-blurred.tmp"); an empty directory, the default, turns the dumps
// off. The directory must exist. Process-wide and safe from any thread; a
// pipeline call that is running sees either the old or the new setting.
//
// Linking this file replaces the Halide runtime's halide_debug_to_file for the
// whole program, so that no pipeline writes fixed paths under /tmp.
void SetDepthBlurDumpDirectory(const std::string& directory);

// The directory set above ("" when dumps are off).
std::string DepthBlurDumpDirectory();

}  // namespace depth_blur

#endif  // PIPELINES_DEPTH_BLUR_DEBUG_DUMP_H_
