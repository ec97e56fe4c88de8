/*
 * Exercises the check macros and the comparison helpers behind them, both for the exact text of a
 * failure and for what a passing check leaves unevaluated. Comparison helpers are called directly
 * and give back either null or a heap string that the test must free. A failing macro aborts, so
 * it runs inside EXPECT_DEATH, in a child process whose standard error is matched; counters it
 * changes there stay unchanged in the parent. Tests that expect an exact line number compute it as
 * __LINE__ + 1, so the checked statement must stay directly below that assignment.
 */
#include "base/check.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <memory>
#include <string>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The text a failed check at `line` of this file writes to standard error.
std::string At(int line, const std::string& text) {
  // The caller supplies everything after the single blank, including the newline when the end of
  // the line matters: At(12, "x\n") gives "native : check_test.cc:12 x\n".
  return "native : check_test.cc:" + std::to_string(line) + " " + text;
}

// Takes ownership of `s` and frees it, so the case table can hold plain strings. `s` must not be
// null, which means the comparison behind it must have failed.
std::string Rendered(std::string* s) {
  std::string copy = *s;
  delete s;
  return copy;
}

// With a one-byte underlying type, streaming the value unpromoted would write a raw character; the
// expected "7" shows that CheckOpValue promotes it to int first.
enum class Mode : uint8_t { kOff = 0, kOn = 7 };

TEST(MakeCheckOpStringTest, RendersBothOperands) {
  int local = 0;
  const void* p = &local;
  char hex[32];
  // The address differs from run to run, so the expected text is built from the same pointer.
  snprintf(hex, sizeof(hex), "%p", p);
  const char* left_text = "abc";
  // Rows are rendered while the table is initialised. One-byte integers take the character
  // overloads, so uint8_t 65 is expected as 'A', while unprintable values such as 127 appear as
  // numbers.
  struct Case {
    std::string rendered;
    std::string expected;
  } cases[] = {
      {Rendered(MakeCheckOpString(3, 5, "a >= b")), "a >= b (3 vs. 5)"},
      {Rendered(MakeCheckOpString(uint64_t{18446744073709551615u}, int32_t{-1}, "x != y")),
       "x != y (18446744073709551615 vs. -1)"},
      {Rendered(MakeCheckOpString(int64_t{-5}, int32_t{3}, "x")), "x (-5 vs. 3)"},
      {Rendered(MakeCheckOpString(uint32_t{4000000000u}, uint64_t{1}, "x")),
       "x (4000000000 vs. 1)"},
      {Rendered(MakeCheckOpString(std::string("left"), std::string("right"), "s")),
       "s (left vs. right)"},
      {Rendered(MakeCheckOpString(left_text, "abd", "c")), "c (abc vs. abd)"},
      {Rendered(MakeCheckOpString(p, nullptr, "p == nullptr")),
       std::string("p == nullptr (") + hex + " vs. nullptr)"},
      {Rendered(MakeCheckOpString('A', '\n', "c")), "c ('A' vs. char value 10)"},
      {Rendered(MakeCheckOpString(static_cast<char>(200), ' ', "c")), "c (char value 200 vs. ' ')"},
      {Rendered(MakeCheckOpString(uint8_t{65}, uint8_t{127}, "u")), "u ('A' vs. char value 127)"},
      {Rendered(MakeCheckOpString(static_cast<const char*>(nullptr), "x", "n")),
       "n ((null) vs. x)"},
      {Rendered(MakeCheckOpString(Mode::kOff, Mode::kOn, "m")), "m (0 vs. 7)"},
      // The builder's stream has default formatting: no 0x on hexadecimal.
      {Rendered(MakeCheckOpString(255, 16, "h")), "h (255 vs. 16)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

TEST(CheckOpImplTest, ComparesValuesAsGiven) {
  // Null means the comparison held. Two int operands pick the by-value overload, which forwards to
  // the template; the uint64_t pair below goes to the template directly.
  EXPECT_EQ(CheckGeImpl(5, 3, "x"), nullptr);
  EXPECT_EQ(CheckLtImpl(2, 3, "x"), nullptr);
  EXPECT_EQ(CheckLeImpl(3, 3, "x"), nullptr);
  EXPECT_EQ(CheckEqImpl(uint64_t{7}, uint64_t{7}, "x"), nullptr);
  // -1 widens with its sign, so it equals the largest 64-bit value.
  std::unique_ptr<std::string> differ(
      CheckNeImpl(std::numeric_limits<uint64_t>::max(), int32_t{-1}, "x"));
  EXPECT_NE(differ, nullptr);
  // Two separate arrays guarantee different addresses; equal string literals could share one, and
  // the check would then pass.
  char a[] = "same", b[] = "same";
  // C strings compare as pointers.
  std::string* s = CheckEqImpl(static_cast<const char*>(a), static_cast<const char*>(b), "a == b");
  // ASSERT rather than EXPECT, because Rendered dereferences the pointer.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Rendered(s), "a == b (same vs. same)");
}

TEST(CheckTest, PassingChecksEvaluateNothingElse) {
  int calls = 0;
  auto side_effect = [&calls] { return ++calls; };
  // The streamed operand sits in the branch not taken for CHECK and PCHECK, and in a loop body
  // that never runs for CHECK_EQ.
  CHECK(true) << side_effect();
  CHECK_EQ(1, 1) << side_effect();
  PCHECK(1 == 1) << side_effect();
  EXPECT_EQ(calls, 0);
  int value = 4;
  int* p = &value;
  EXPECT_EQ(CHECK_NOTNULL(p), &value);
  std::unique_ptr<int> owned(new int(9));
  // An rvalue argument is forwarded as one, so ownership moves from `owned` through the macro into
  // `moved`.
  std::unique_ptr<int> moved = CHECK_NOTNULL(std::move(owned));
  EXPECT_EQ(*moved, 9);
}

// Operands of a comparison are evaluated once.
TEST(CheckTest, OperandsEvaluatedOnce) {
  int i = 0;
  CHECK_EQ(++i, 1);
  EXPECT_EQ(i, 1);
}

struct Holder {
  static const int kLimit = 10;  // Declared only: the check takes it by value.
};

// Both operands are int, so the non-template overload wins. Binding kLimit to the template's
// reference parameter would need a definition at link time.
TEST(CheckTest, StaticConstMemberNeedsNoDefinition) { CHECK_LT(3, Holder::kLimit); }

TEST(CheckDeathTest, TextsOfFailedChecks) {
  int a = 3, b = 5;
  int line = __LINE__ + 1;
  EXPECT_DEATH(CHECK_GE(a, b) << "more",
               HasSubstr(At(line, "Check failed: a >= b (3 vs. 5) more\n")));
  line = __LINE__ + 1;
  EXPECT_DEATH(CHECK(a == 4) << "x=" << a, HasSubstr(At(line, "Check failed: a == 4 x=3\n")));
  line = __LINE__ + 1;
  // With nothing streamed, the blank added after the check string remains before the newline.
  EXPECT_DEATH(CHECK_LT(b, a), HasSubstr(At(line, "Check failed: b < a (5 vs. 3) \n")));
  line = __LINE__ + 1;
  EXPECT_DEATH(CHECK_LE(b, a), HasSubstr(At(line, "Check failed: b <= a (5 vs. 3) \n")));
  line = __LINE__ + 1;
  EXPECT_DEATH(CHECK_GT(a, b), HasSubstr(At(line, "Check failed: a > b (3 vs. 5) \n")));
  line = __LINE__ + 1;
  EXPECT_DEATH(CHECK_EQ(a, b), HasSubstr(At(line, "Check failed: a == b (3 vs. 5) \n")));
  uint64_t big = std::numeric_limits<uint64_t>::max();
  int32_t minus_one = -1;
  line = __LINE__ + 1;
  // The -1 converts to the largest uint64_t, so the operands are equal and the check fails, yet
  // each prints in its own type.
  EXPECT_DEATH(CHECK_NE(big, minus_one),
               HasSubstr(At(line, "Check failed: big != minus_one (18446744073709551615 vs. -1)")));
  char c = 'A', n = '\n';
  EXPECT_DEATH(CHECK_EQ(c, n), HasSubstr("Check failed: c == n ('A' vs. char value 10)"));
}

TEST(CheckDeathTest, CheckAsPrintsItsTextOnceInPlaceOfTheExpression) {
  int calls = 0;
  auto side_effect = [&calls] { return ++calls; };
  CHECK_AS(calls == 0, "never printed") << side_effect();
  EXPECT_EQ(calls, 0);
  int a = 3;
  int line = __LINE__ + 1;
  EXPECT_DEATH(CHECK_AS(a == 4, "false") << "a=" << a,
               HasSubstr(At(line, "Check failed: false a=3\n")));
  // Anchored: the prefix is written once, and the expression not at all.
  EXPECT_DEATH(CHECK_AS(a < 0, "a is negative"),
               ::testing::ContainsRegex("check_test\\.cc:[0-9]+ Check failed: a is negative \n"));
}

// CHECK_EXACT adds no blank, and its text may be a reason that the condition
// itself wrote: the text is read after the condition, and only on failure.
TEST(CheckDeathTest, CheckExactPrintsItsTextAsGiven) {
  // Counts evaluations of the text argument; a passing check must leave it at 0.
  int reads = 0;
  auto text = [&reads] { return std::to_string(++reads); };
  CHECK_EXACT(reads == 0, text());
  EXPECT_EQ(reads, 0);
  std::string why;
  auto validate = [&why](int v) {
    why = v < 0 ? "v >= 0" : "";
    return why.empty();
  };
  // validate(-1) fills `why` before the text is read. The newline right after "v >= 0" in the
  // pattern rejects an added blank.
  EXPECT_DEATH(CHECK_EXACT(validate(-1), why),
               ::testing::ContainsRegex("check_test\\.cc:[0-9]+ Check failed: v >= 0\n"));
  EXPECT_DEATH(CHECK_EXACT(false, "p != nullptr"),
               ::testing::ContainsRegex("check_test\\.cc:[0-9]+ Check failed: p != nullptr\n"));
}

TEST(CheckDeathTest, CheckAtLineReportsTheGivenLine) {
  int a = 3;
  CHECK_AT_LINE(7, a == 3);
  EXPECT_DEATH(CHECK_AT_LINE(7, a == 4),
               ::testing::ContainsRegex("check_test\\.cc:7 Check failed: a == 4 \n"));
}

TEST(CheckDeathTest, NotNullNamesExpressionAtCallersLine) {
  int* p = nullptr;
  int line = __LINE__ + 1;
  // The line must come from the macro's call site, not from the CheckNotNull template in the
  // header.
  EXPECT_DEATH(CHECK_NOTNULL(p), HasSubstr(At(line, "Check failed: 'p' Must be non NULL\n")));
}

TEST(CheckDeathTest, FatalLineIsFollowedByTerminatingAndNoStack) {
  EXPECT_DEATH(CHECK(false),
               AllOf(HasSubstr("[logcat F/native] check_test.cc:"),
                     HasSubstr("[logcat F/native] terminating."), Not(HasSubstr("    @ "))));
}

TEST(CheckDeathTest, PcheckAppendsErrno) {
  errno = ENOENT;
  // The blank before the colon is the one PCHECK writes after its expression; the errno part
  // follows it.
  std::string expected = std::string("Check failed: errno == 0 : ") + strerror(ENOENT) + " [" +
                         std::to_string(ENOENT) + "]";
  EXPECT_DEATH(PCHECK(errno == 0), HasSubstr(expected));
}

TEST(CheckDeathTest, CodeMarkers) {
  EXPECT_DEATH(LOG_UNIMPLEMENTED() << "op 7", HasSubstr(" Unimplemented code op 7\n"));
  EXPECT_DEATH(LOG_UNREACHABLE(), HasSubstr(" Unreachable code \n"));
}

TEST(CheckDeathTest, DebugChecksFollowBuildMode) {
  int evaluated = 0;
  auto fails = [&evaluated] {
    ++evaluated;
    return false;
  };
#ifdef NDEBUG
  // Had either operand been evaluated, the check would fail and abort this test, since fails()
  // returns false and evaluated + 1 is not 0.
  DCHECK(fails());
  DCHECK_EQ(evaluated + 1, 0);
  EXPECT_EQ(evaluated, 0);
#else
  EXPECT_DEATH(DCHECK(fails()), HasSubstr("Check failed: fails() "));
  EXPECT_DEATH(DCHECK_EQ(1, 2), HasSubstr("Check failed: 1 == 2 (1 vs. 2)"));
#endif
}

}  // namespace
}  // namespace base_logging
