// Small JPEG files made by libjpeg for the tests of the AR photo layers.
#ifndef FORMATS_TESTING_JPEG_FIXTURE_H_
#define FORMATS_TESTING_JPEG_FIXTURE_H_

#include <string>

namespace pixform {
namespace testing {

// A baseline JPEG (JFIF APP0 first) of a gradient, width x height.
std::string MakeJpeg(int width, int height);

// Writes `bytes` to the file `name` (replacing one of that name) in a
// directory of the test program's own under TEST_TMPDIR (else TMPDIR, else
// /tmp), and returns its path. The directory and all in it, files that tools
// wrote beside these included, are removed when the program exits.
std::string WriteTempFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs a shell command, returning its exit status and its standard output.
int RunCommand(const std::string& command, std::string* output);
bool HaveTool(const std::string& name);

}  // namespace testing
}  // namespace pixform

#endif  // FORMATS_TESTING_JPEG_FIXTURE_H_
