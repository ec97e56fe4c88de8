/*
 * Checks what callers of util::Status, its error spaces, Annotate, AppendStatusTag and StatusOr
 * rely on. Table-driven cases build a status, then compare its raw word, text, space and codes
 * with values written out by hand, so a changed encoding or mapping fails as a named case. Later
 * tests follow a shared record through copies, moves and threads, then through annotation and
 * StatusOr. Spaces are compared by address, which needs each getter to return the same object
 * every time.
 */
#include "util/status/status.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "util/status/error_space.h"
#include "util/status/statusor.h"

namespace util {
namespace {

const ErrorSpace* Generic() { return GenericErrorSpace::Get(); }
const ErrorSpace* Posix() { return PosixErrorSpace::Get(); }

TEST(StatusEncodingTest, InlineAndRecordForms) {
  struct Case {
    const ErrorSpace* space;
    int code;
    const char* message;
    bool inline_form;
    // An inline word is twice the code, so 5 gives 10 and 13 gives 26. A record's word holds an
    // address that varies between runs, so no value can be expected for it.
    uint64_t rep;  // checked for inline forms only
  };
  const Case cases[] = {
      {Generic(), 0, "", true, 0},
      {Generic(), 0, "dropped", true, 0},  // OK never keeps a message
      {Generic(), 5, "", true, 10},
      {Generic(), 13, "", true, 26},
      {Generic(), 5, "x", false, 0},
      {Posix(), 0, "dropped", true, 0},
      {Posix(), 2, "", false, 0},  // keeps its space without a message
      {Posix(), 2, "open", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " '" + c.message + "'");
    Status s(c.space, c.code, c.message);
    EXPECT_EQ(c.inline_form, (s.raw_rep() & 1) == 0);
    if (c.inline_form) {
      EXPECT_EQ(c.rep, s.raw_rep());
      EXPECT_EQ("", s.message());
      // An inline word has no room for a space, so even the POSIX status with code 0 reports the
      // generic one.
      EXPECT_EQ(Generic(), s.error_space());
    } else {
      EXPECT_EQ(c.space, s.error_space());
      EXPECT_EQ(c.message, s.message());
    }
    // The two-argument constructor is the generic form of the same rule.
    if (c.space == Generic()) {
      // For code 5 with message x the two sides own separate records, so equality has to compare
      // contents, not words.
      EXPECT_EQ(s, Status(c.code, c.message));
    }
  }
}

// Pins ToString(), operator<< and both code accessors together. Code 17 is kept by CanonicalCode()
// but becomes 2 in code(), while 20 passes through both although its text is the same as for 2. In
// the POSIX space ENOENT maps to 5 and EPERM to 7; 130 and -1, outside the range covered by
// ErrnoTable, give 2.
TEST(StatusTextTest, CodesTextsAndCanonicalCodes) {
  // strerror may reuse its buffer on a later call, so each text is copied into a string before the
  // next is fetched.
  const std::string enoent = strerror(ENOENT);
  struct Case {
    Status status;
    std::string text;
    int canonical;
    int code;
  };
  const Case cases[] = {
      {Status(), "OK", 0, 0},
      {Status(5, ""), "generic::not_found: ", 5, 5},
      {Status(3, "bad width"), "generic::invalid_argument: bad width", 3, 3},
      {Status(13, ""), "generic::internal: ", 13, 13},
      {Status(16, "who"), "generic::unauthenticated: who", 16, 16},
      {Status(20, "m"), "generic::unknown: m", 20, 20},
      {Status(17, "m"), "generic::17: m", 17, 2},
      {Status(-4, "m"), "generic::-4: m", -4, 2},
      {Status(Posix(), ENOENT, ""), "util::PosixErrorSpace::" + enoent + ": ", 5, 5},
      {Status(Posix(), EPERM, "open"),
       "util::PosixErrorSpace::" + std::string(strerror(EPERM)) + ": open", 7, 7},
      {Status(Posix(), 130, "x"), "util::PosixErrorSpace::" + std::string(strerror(130)) + ": x", 2,
       2},
      {Status(Posix(), -1, "x"), "util::PosixErrorSpace::" + std::string(strerror(-1)) + ": x", 2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, c.status.ToString());
    EXPECT_EQ(c.canonical, c.status.CanonicalCode());
    EXPECT_EQ(c.code, c.status.code());
    std::ostringstream os;
    os << c.status;
    EXPECT_EQ(c.text, os.str());
  }
}

// The array index is the canonical code, so lower[5] must be the text of code 5. Of the values
// tried above 16, only 20 counts as valid.
TEST(StatusTextTest, GenericSpaceNamesEveryCode) {
  const char* const lower[] = {"OK",
                               "cancelled",
                               "unknown",
                               "invalid_argument",
                               "deadline_exceeded",
                               "not_found",
                               "already_exists",
                               "permission_denied",
                               "resource_exhausted",
                               "failed_precondition",
                               "aborted",
                               "out_of_range",
                               "unimplemented",
                               "internal",
                               "unavailable",
                               "data_loss",
                               "unauthenticated"};
  for (int code = 0; code <= 16; ++code) {
    EXPECT_EQ(lower[code], Generic()->String(code)) << code;
    EXPECT_TRUE(IsValidCanonicalCode(code));
  }
  for (int code : {-1, 17, 18, 19, 21, 64}) EXPECT_FALSE(IsValidCanonicalCode(code)) << code;
  EXPECT_TRUE(IsValidCanonicalCode(20));
  EXPECT_EQ("unknown", Generic()->String(20));
  EXPECT_EQ("generic", Generic()->SpaceName());
  EXPECT_EQ("util::PosixErrorSpace", Posix()->SpaceName());
  EXPECT_STREQ("INVALID_ARGUMENT", CanonicalCodeName(3));
}

// Every errno value 0 to 129, grouped by the canonical code it maps to.
TEST(PosixErrorSpaceTest, ErrnoTable) {
  const std::vector<std::pair<int, std::vector<int>>> groups = {
      {0, {0}},
      {1, {125}},
      {2, {5,  8,  40, 41, 42,  43,  45,  46,  47,  48,  50,  51,  52,  53, 54, 55,
           56, 57, 58, 59, 66,  68,  69,  71,  72,  73,  74,  78,  79,  80, 81, 82,
           83, 85, 86, 90, 109, 115, 117, 118, 119, 121, 124, 127, 128, 129}},
      {3, {7, 14, 22, 25, 29, 33, 36, 60, 84, 88, 89, 91, 92}},
      {4, {62, 110}},
      {5, {2, 3, 6, 19, 123}},
      {6, {17, 76, 99, 114}},
      {7, {1, 13, 30, 126}},
      {8, {12, 23, 24, 28, 31, 61, 63, 87, 105, 122}},
      {9, {9, 10, 15, 16, 20, 21, 26, 32, 39, 49, 77, 98, 106, 107, 108, 120}},
      {10, {35, 116}},
      {11, {27, 34, 44, 75}},
      {12, {18, 38, 65, 93, 94, 95, 96, 97}},
      {14, {4, 11, 37, 64, 67, 70, 100, 101, 102, 103, 104, 111, 112, 113}},
  };
  // Counts how often each errno is listed; the final loop wants exactly 1, so an omitted number
  // shows as 0 and a repeated one as 2. Listed values index this vector and must stay below 130.
  std::vector<int> seen(130, 0);
  for (const auto& group : groups) {
    for (int e : group.second) {
      EXPECT_EQ(group.first, Status(Posix(), e, "m").CanonicalCode()) << "errno " << e;
      ++seen[e];
    }
  }
  for (int e = 0; e < 130; ++e) EXPECT_EQ(1, seen[e]) << "errno " << e << " listed wrongly";
}

TEST(PosixErrorSpaceTest, TextKeepsErrno) {
  // Code that reports an error may still need errno after building the text, so String() must not
  // disturb it. EBADF differs from the value looked up, which makes an overwrite visible.
  errno = EBADF;
  EXPECT_EQ(strerror(ENOENT), Posix()->String(ENOENT));
  EXPECT_EQ(EBADF, errno);
}

TEST(StatusCopyTest, CopiesShareAndMovesLeaveInternal) {
  Status a(3, "shared");
  Status b = a;
  // Equal words mean one record with two references. The move then hands a's reference to c
  // without touching the count and leaves a with the inline word 2 * 13 = 26.
  EXPECT_EQ(a.raw_rep(), b.raw_rep());
  Status c(std::move(a));
  EXPECT_EQ(26u, a.raw_rep());  // NOLINT: moved-from state is specified
  EXPECT_EQ("generic::internal: ", a.ToString());
  b = Status();
  EXPECT_EQ("generic::invalid_argument: shared", c.ToString());
  c = c;  // self-assignment keeps the record alive
  EXPECT_EQ("shared", c.message());
  Status d;
  d = std::move(c);
  EXPECT_EQ("shared", d.message());
}

// Four threads take and drop references to one record. The original holds its own reference
// throughout, so the count cannot reach zero in the loop; a lost increment or an extra release
// could free the record early and spoil a later read.
TEST(StatusCopyTest, ConcurrentCopiesOfOneRecord) {
  const Status original(9, "busy");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 10000; ++i) {
        Status copy = original;
        Status other = copy;
        copy = Status();
        ASSERT_EQ("busy", other.message());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ("generic::failed_precondition: busy", original.ToString());
}

// Tags stack in call order, each after a separator: "failed" becomes "failed; [a]" and then
// "failed; [a]; [b]". With no old message the separator is left out.
TEST(AnnotateTest, ComputeResourceTags) {
  const Status twice = AppendStatusTag(AppendStatusTag(Status(13, "failed"), "[a]"), "[b]");
  EXPECT_EQ("failed; [a]; [b]", twice.message());
  EXPECT_EQ(13, twice.code());
  EXPECT_EQ("[a]", AppendStatusTag(Status(13, ""), "[a]").message());
  EXPECT_TRUE(AppendStatusTag(Status(), "[a]").ok());
  EXPECT_EQ("failed", AppendStatusTag(Status(13, "failed"), "").message());
}

TEST(AnnotateTest, Cases) {
  EXPECT_EQ("a; b", Annotate(Status(3, "a"), "b").message());
  EXPECT_EQ("b", Annotate(Status(3, ""), "b").message());
  EXPECT_EQ(3, Annotate(Status(3, ""), "b").code());
  EXPECT_TRUE(Annotate(Status(), "b").ok());
  // A POSIX status without a message is still a record, so its space survives annotation:
  // error_code() must give ENOENT, not the canonical 5.
  const Status posix(Posix(), ENOENT, "");
  const Status annotated = Annotate(posix, "reading x");
  EXPECT_EQ(Posix(), annotated.error_space());
  EXPECT_EQ(ENOENT, annotated.error_code());
  EXPECT_EQ("reading x", annotated.message());
  const Status same = Annotate(Status(4, "late"), "");
  EXPECT_EQ("late", same.message());
}

TEST(InternalErrorTest, CodeAndMessage) {
  EXPECT_EQ("generic::internal: boom", InternalError("boom").ToString());
}

TEST(StatusOrTest, OkStatusBecomesInternal) {
  // Braces keep this a variable; with parentheses, bad(Status()) would declare a function.
  StatusOr<int> bad{Status()};
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(13, bad.status().code());
  EXPECT_EQ("An OK status is not a valid constructor argument to StatusOr<T>",
            bad.status().message());
  StatusOr<std::string> good(std::string("v"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ("v", *good);
  StatusOr<int> err(Status(5, "gone"));
  EXPECT_EQ(5, err.status().code());
}

TEST(StatusOrDeathTest, ValueOfErrorIsFatal) {
  StatusOr<int> err(Status(5, "gone"));
  EXPECT_DEATH((void)err.value(), "Check failed: ok\\(\\)");
}

TEST(ErrorSpaceRegistryTest, BothSpacesRegisteredOnceInOrder) {
  // Registering a getter again must leave the list at two entries, with the generic space still
  // first.
  internal::RegisterErrorSpaceGetter(&PosixErrorSpace::Get);  // already there
  const auto getters = internal::RegisteredErrorSpaceGetters();
  ASSERT_EQ(2u, getters.size());
  EXPECT_EQ(Generic(), getters[0]());
  EXPECT_EQ(Posix(), getters[1]());
}

}  // namespace
}  // namespace util
