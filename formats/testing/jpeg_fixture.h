// Small JPEG files made by libjpeg for the tests of the AR photo layers.
#ifndef FORMATS_TESTING_JPEG_FIXTURE_H_
#define FORMATS_TESTING_JPEG_FIXTURE_H_

#include <string>

namespace pixform {
namespace testing {

// A baseline JPEG (JFIF APP0 first) of a gradient, width x height.
std::string MakeJpeg(int width, int height);

// Writes `bytes` to a new file under the test's temporary folder.
std::string WriteTempFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs a shell command, returning its exit status and its standard output.
int RunCommand(const std::string& command, std::string* output);
bool HaveTool(const std::string& name);

}  // namespace testing
}  // namespace pixform

#endif  // FORMATS_TESTING_JPEG_FIXTURE_H_
