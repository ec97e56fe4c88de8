// Helpers of the pipeline IR tests.
#ifndef COMPILER_PIPELINE_IR_TEST_UTIL_H_
#define COMPILER_PIPELINE_IR_TEST_UTIL_H_

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pipeline_ir {
namespace testing {

// Parses a text-format message; the test fails on a syntax error.
template <typename Message>
Message ParseText(const std::string& text) {
  Message message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

template <typename T>
std::string Dump(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace testing
}  // namespace pipeline_ir

#endif  // COMPILER_PIPELINE_IR_TEST_UTIL_H_
