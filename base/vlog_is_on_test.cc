/*
 * Tests which patterns select which files, when cached site words refresh, how the settings parser
 * treats bad items, and the glob matcher on its own. Levels set in one test stay in force for the
 * next, so a test that changes the global level puts it back to 0, which other tests count on.
 */
#include "base/vlog_is_on.h"

#include <errno.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace base_logging {
namespace {

// The module list is process-wide and never shrinks, so every test uses
// module names of its own.
bool On(const char* file, int32_t level) {
  // A new word for each call, passed straight to the slow path, keeps the cache out of the answer.
  std::atomic<int32_t> site{0};
  return VLogIsOnForSite(&site, level, file);
}

TEST(VlogIsOnTest, DefaultsLevelZeroOnLevelOneOff) {
  EXPECT_TRUE(On("dir/unlisted.cc", 0));
  EXPECT_FALSE(On("dir/unlisted.cc", 1));
  EXPECT_TRUE(VLOG_IS_ON(0));
  EXPECT_FALSE(VLOG_IS_ON(1));
}

TEST(VlogIsOnTest, ModulePatternsSelectFiles) {
  ASSERT_TRUE(ParseVModule("vmodule", "foo=2,f*q=3,g?q=4,a/b/pathmod=1"));
  // "foobar" and "gooq" are off because a pattern must cover the whole module name.
  // "c/a/b/pathmod.cc" is off because a pattern with a slash must match the path from its first
  // character.
  struct Case {
    const char* file;
    int32_t level;
    bool on;
  } cases[] = {
      {"foo.cc", 2, true},        {"src/foo.h", 2, true},         {"src/foo-inl.h", 2, true},
      {"src/foo.cc", 3, false},   {"foobar.cc", 1, false},        {"fq.cc", 3, true},
      {"foooq.cc", 3, true},      {"fq-inl.h", 3, true},          {"gqq.cc", 4, true},
      {"gq.cc", 1, false},        {"gooq.cc", 1, false},          {"a/b/pathmod.cc", 1, true},
      {"a/b/pathmod.h", 1, true}, {"c/a/b/pathmod.cc", 1, false}, {"pathmod.cc", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(On(c.file, c.level), c.on) << c.file << " " << c.level;
}

TEST(VlogIsOnTest, MostRecentMatchingPatternWins) {
  SetVLogLevel("*rw", 1);
  EXPECT_TRUE(On("rrw.cc", 1));
  EXPECT_FALSE(On("rrw.cc", 2));
  // Both patterns match "rrw"; this one was put at the head of the list later, so the walk meets
  // it first.
  SetVLogLevel("r*", 4);
  EXPECT_TRUE(On("rrw.cc", 4));
}

TEST(VlogIsOnTest, SetVLogLevelReturnsPreviousLevel) {
  EXPECT_EQ(SetVLogLevel("prevmod", 2), 0);  // New: the global level applied.
  EXPECT_EQ(SetVLogLevel("prevmod", 5), 2);  // Exact entry: updated.
  EXPECT_TRUE(On("prevmod.cc", 5));

  EXPECT_EQ(SetVLogLevel("pw*", 1), 0);
  // A pattern already covers "pwfoo": nothing is recorded, its level returned.
  EXPECT_EQ(SetVLogLevel("pwfoo", 3), 1);
  // The refused call changed nothing: "pwfoo" still gets level 1 from "pw*".
  EXPECT_TRUE(On("pwfoo.cc", 1));
  EXPECT_FALSE(On("pwfoo.cc", 3));
}

TEST(VlogIsOnTest, CachedAnswerRefreshesAfterSetVLogLevel) {
  std::atomic<int32_t> site{0};
  EXPECT_FALSE(VlogIsOn(&site, 3, "x/stalemod.cc"));
  EXPECT_FALSE(VlogIsOn(&site, 3, "x/stalemod.cc"));  // Served from the cache.
  // Moves the generation, so the word cached above no longer agrees with it and the next call
  // walks the list again.
  SetVLogLevel("stalemod", 3);
  EXPECT_TRUE(VlogIsOn(&site, 3, "x/stalemod.cc"));
  SetVLogLevel("stalemod", 0);
  EXPECT_FALSE(VlogIsOn(&site, 1, "x/stalemod.cc"));
}

TEST(VlogIsOnTest, GlobalLevelAppliesWhereNoPatternMatches) {
  std::atomic<int32_t> site{0};
  EXPECT_FALSE(VlogIsOn(&site, 2, "globalmod.cc"));
  SetVerboseLevel(2);
  // The cached answer is "no pattern", so the new global level is seen at once.
  EXPECT_TRUE(VlogIsOn(&site, 2, "globalmod.cc"));
  SetVerboseLevel(0);
  EXPECT_FALSE(VlogIsOn(&site, 1, "globalmod.cc"));
}

TEST(VlogIsOnTest, ParseVModuleSkipsBadItems) {
  // Only "pvgood" takes effect. "x" has no digits, 99999999999 does not fit in 32 bits, and
  // "pvnone" has no '=', which ends the loop.
  EXPECT_TRUE(ParseVModule("vmodule", "pvbad=x,pvgood=3,pvhuge=99999999999,pvnone"));
  EXPECT_FALSE(On("pvbad.cc", 1));
  EXPECT_TRUE(On("pvgood.cc", 3));
  EXPECT_FALSE(On("pvhuge.cc", 1));
  EXPECT_TRUE(ParseVModule("vmodule", ""));
  // Records an empty pattern, which matches only an empty module name and so leaves the other
  // tests' files alone.
  EXPECT_TRUE(ParseVModule("vmodule", "=2"));
}

TEST(VlogIsOnTest, ApplyVModuleSettingUsesTheSetting) {
  VModuleSetting() = "appliedmod=2";
  EXPECT_FALSE(On("appliedmod.cc", 2));
  ApplyVModuleSetting();
  EXPECT_TRUE(On("appliedmod.cc", 2));
  VModuleSetting().clear();
}

TEST(VlogIsOnTest, SlowPathKeepsErrno) {
  SetVLogLevel("errnomod", 1);
  // Set after SetVLogLevel, so the slow path is the only logging call between this line and the
  // check.
  errno = ERANGE;
  std::atomic<int32_t> site{0};
  EXPECT_TRUE(VLogIsOnForSite(&site, 1, "errnomod.cc"));
  EXPECT_EQ(errno, ERANGE);
}

TEST(VlogIsOnTest, NeverComputedSiteIsStaleAtEveryGeneration) {
  // Once the generation's low 16 bits wrap, a zero site word must not read as a
  // cached "module level 0".
  SetVerboseLevel(1);
  // The low half repeats after 65,535 steps, so 70,000 rounds take it past the wrap wherever it
  // started. With the global level at 1, a zero word taken as current would mean module level 0
  // and fail the assertion.
  for (int i = 0; i < 70000; ++i) {
    SetVLogLevel("wrapmod", i & 1);
    std::atomic<int32_t> fresh{0};
    ASSERT_TRUE(VlogIsOn(&fresh, 1, "neverlisted.cc")) << i;
  }
  SetVerboseLevel(0);
}

TEST(VlogIsOnTest, SetVLogLevelReportsItselfWhenItsModuleIsVerbose) {
  // Names the module of vlog_is_on.cc itself, whose own VLOG_IS_ON(1) guards the message.
  SetVLogLevel("vlog_is_on", 1);
  ::testing::internal::CaptureStderr();
  SetVLogLevel("reportedmod", 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  SetVLogLevel("vlog_is_on", 0);
  EXPECT_THAT(
      err, ::testing::HasSubstr("vlog_is_on.cc:203] RAW: Set VLOG level for \"reportedmod\" to 2"));
}

TEST(VlogIsOnTest, VlogStatementsUseVerbosePriorities) {
  android_log::Clear();
  VLOG(1) << "off";
  // The statements below take their module name from this test's file name, so the pattern turns
  // them on up to level 2.
  SetVLogLevel("vlog_is_on_test", 2);
  VLOG(1) << "level one";
  VLOG(2) << "level two";
  VLOG(3) << "level three";
  SetVLogLevel("vlog_is_on_test", 0);
  VLOG(1) << "off again";
  auto records = android_log::Records();
  // Level three is above the module's level, and the two "off" statements ran at level 0, which
  // leaves two records.
  ASSERT_EQ(records.size(), 2u);
  // In Android's log priorities 3 is debug and 2 is verbose, so level one is written as debug and
  // level two as verbose.
  EXPECT_EQ(records[0].priority, 3);
  EXPECT_THAT(records[0].text, ::testing::EndsWith(" level one\n"));
  EXPECT_EQ(records[1].priority, 2);
}

TEST(SafeFnMatchTest, Wildcards) {
  // "a*?" fails on "a" because the star may be empty but '?' needs a character; "a**" passes
  // because leftover stars match nothing.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"f*o", "fo", true},    {"f*o", "foo", true},  {"f*o", "fox", false},
      {"f?o", "foo", true},   {"f?o", "fo", false},  {"*", "", true},
      {"", "", true},         {"", "a", false},      {"a**", "a", true},
      {"a*?", "a", false},    {"a*?", "ab", true},   {"*b*b", "abcb", true},
      {"*b*b", "abc", false}, {"Foo", "foo", false}, {"a*b*c*d", "aXbYcZd", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vlog_internal::SafeFnMatch(c.pattern, strlen(c.pattern), c.text, strlen(c.text)),
              c.match)
        << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace base_logging
