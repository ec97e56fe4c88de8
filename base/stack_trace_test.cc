/*
 * Checks the layout, order and depth limit of stack dumps, then the fatal handlers. Collect
 * gathers dump lines in a vector, while DumpFromHere and DumpAtDepth build call stacks of known
 * shape, so that tests can compare line counts or look for a function name. Both are noinline with
 * an empty asm before the return, because a merged or dropped frame would change the counts.
 */
#include "base/stack_trace.h"

#include <exception>
#include <regex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

using ::testing::HasSubstr;

// arg must point to a vector of strings. The text is copied, since DumpStackTrace builds it in a
// local buffer that does not outlive the frame's turn.
void Collect(const char* text, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(text);
}

__attribute__((noinline)) std::vector<std::string> DumpFromHere() {
  std::vector<std::string> lines;
  DumpStackTrace(0, Collect, &lines);
  asm volatile("");  // Keeps this frame from becoming a tail call.
  return lines;
}

// Puts depth + 1 frames of itself on the stack below DumpFromHere's caller chain, so
// DumpAtDepth(2) contributes three.
__attribute__((noinline)) std::vector<std::string> DumpAtDepth(int depth) {
  if (depth > 0) {
    std::vector<std::string> lines = DumpAtDepth(depth - 1);
    asm volatile("");
    return lines;
  }
  return DumpFromHere();
}

TEST(DumpStackTraceTest, OneFormattedLinePerFrameInnermostFirst) {
  std::vector<std::string> lines = DumpFromHere();
  ASSERT_FALSE(lines.empty());
  ASSERT_LT(lines.size(), 32u);
  std::regex form("    @ [ 0-9a-fx]{18}  .+\n");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    // The address field starts after the six characters "    @ ". Its first non-blank must begin
    // "0x", so a 14-character address sits at index 4, padded on the left.
    EXPECT_EQ(line.substr(6, 18).find_first_not_of(' '), line.substr(6, 18).find("0x")) << line;
  }
  // This function's frame is skipped; the caller comes first.
  EXPECT_THAT(lines[0], HasSubstr("DumpFromHere"));
}

TEST(DumpStackTraceTest, DeepStackIsCutAt32) {
  std::vector<std::string> shallow = DumpAtDepth(2);
  std::vector<std::string> deeper = DumpAtDepth(5);
  EXPECT_EQ(deeper.size(), shallow.size() + 3);
  // 101 recursive frames alone exceed the limit of 32.
  EXPECT_EQ(DumpAtDepth(100).size(), 32u);
}

TEST(DumpStackTraceTest, WithoutSymbolsLinesEndAfterAddress) {
  SetSymbolizeStackTrace(false);
  std::vector<std::string> lines = DumpFromHere();
  // Restored before the assertions, because ASSERT_FALSE returns early on failure and would leave
  // names off for later tests.
  SetSymbolizeStackTrace(true);
  ASSERT_FALSE(lines.empty());
  std::regex form("    @ [ 0-9a-fx]{18}\n");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
}

struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
struct Square : Shape {
  int Sides() const override { return 4; }
};

TEST(StackTraceDeathTest, PureVirtualHandlerNamesTheClass) {
  Square square;
  const Shape* shape = &square;
  EXPECT_DEATH(PureVirtualHandler(shape),
               HasSubstr("C++ pure virtual method on class base_logging::(anonymous "
                         "namespace)::Square invoked in constructor/destructor; "));
}

TEST(StackTraceDeathTest, UnhandledExceptionPrintsStackThenCallsReplacedHandler) {
  // The block runs in a child process, so the handler does not stay installed here. Had the second
  // installation overwritten the remembered handler, "terminate called" would be absent.
  EXPECT_DEATH(
      {
        InstallUnhandledExceptionHandler();
        InstallUnhandledExceptionHandler();
        std::terminate();
      },
      // The replaced handler (the C++ runtime's) runs after the dump.
      testing::AllOf(HasSubstr("Unhandled exception:\n    @ "), HasSubstr("terminate called")));
}

}  // namespace
}  // namespace base_logging
