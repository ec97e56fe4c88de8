/*
 * Runs the command line parser against arguments, flag files and environment variables, and
 * compares what it prints, returns and leaves in argv. Parse does each run in a child process,
 * because a bad flag ends the process and a good one changes global flag variables; the parent
 * therefore keeps its defaults and no case sees another's values. A test that needs settings or a
 * validator passes them as `before`, which runs in the child ahead of the parser. The tests then
 * compare the child's exit status, its single output line and its error text.
 */
#include "base/commandlineflags.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/flag_parser.h"
#include "base/testing/child_process.h"

// The expected output lines rely on these defaults: a flag that was not set prints as 0 or as
// nothing.
DEFINE_int32(x, 0, "An int.");
DEFINE_int32(y, 0, "Another int.");
DEFINE_bool(b, false, "A switch.");
// The words true and false in this help text are what brings on the warning about a dashed value;
// `plain` is the counterpart without them.
DEFINE_string(s, "", "A string; true or false are words in this help.");
DEFINE_string(plain, "", "A string.");
// The name starts with "no" and the help is empty on purpose: "-nohelp" must find this flag
// instead of negating one called help, and its error then carries no description.
DEFINE_string(nohelp, "", "");

namespace base {
namespace {

using base_testing::ChildResult;
using base_testing::RunInChild;

// Parses `args` (argv[0] first) in a child and prints the result, the
// resulting vector and the flag values on standard output.
ChildResult Parse(
    std::vector<std::string> args, bool remove_flags, const std::function<void()>& before = [] {}) {
  // Captured by value, so the closure owns the strings that the argv pointers refer to while the
  // parser runs.
  return RunInChild([=] {
    before();
    std::vector<char*> v;
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    // argv[argc] is null, as it is for main; the count below leaves this entry out.
    v.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** argv = v.data();
    // The parser may reorder or shorten the vector through these pointers, so argc and argv are
    // read again afterwards. The result is the index of the first argument that is no flag.
    const int result = ParseCommandLineFlagsNoHelp(&argc, &argv, remove_flags);
    std::printf("result=%d argv=", result);
    for (int i = 0; i < argc; ++i) std::printf("%s%s", i ? "," : "", argv[i]);
    // Reached only when the parser returns. If it ends the process, standard output stays empty,
    // which the error test relies on.
    std::printf(" x=%d y=%d b=%d s=%s\n", FLAGS_x, FLAGS_y, FLAGS_b, FLAGS_s.c_str());
  });
}

// One successful parse; `out` is the complete line that Parse prints.
struct ArgvCase {
  std::vector<std::string> args;
  bool remove_flags;
  const char* out;
};

// Without removal, flags and their values move ahead of the other arguments: "a --x=1 b -y 2"
// becomes "--x=1 -y 2 a b", so the result is 4, the index of "a". With removal only "a" and "b"
// remain and the result is 1. A lone "-" is an ordinary argument, "--" ends the flags and is
// itself removed, and the last setting of a repeated flag wins.
TEST(ParseCommandLineFlags, ReordersOrRemovesFlagArguments) {
  const ArgvCase kCases[] = {
      {{"prog", "a", "--x=1", "b", "-y", "2"},
       false,
       "result=4 argv=prog,--x=1,-y,2,a,b x=1 y=2 b=0 s=\n"},
      {{"prog", "a", "--x=1", "b", "-y", "2"}, true, "result=1 argv=prog,a,b x=1 y=2 b=0 s=\n"},
      {{"prog", "--x=1", "--", "-y", "2"}, true, "result=1 argv=prog,-y,2 x=1 y=0 b=0 s=\n"},
      {{"prog", "-", "--x=3"}, false, "result=2 argv=prog,--x=3,- x=3 y=0 b=0 s=\n"},
      {{"prog", "--x=1", "--x=2"}, true, "result=1 argv=prog x=2 y=0 b=0 s=\n"},
      {{"prog", "plain"}, true, "result=1 argv=prog,plain x=0 y=0 b=0 s=\n"},
      // Booleans: a following word is never taken as their value.
      {{"prog", "-b"}, true, "result=1 argv=prog x=0 y=0 b=1 s=\n"},
      {{"prog", "--b", "false"}, true, "result=1 argv=prog,false x=0 y=0 b=1 s=\n"},
      {{"prog", "--b", "--nob"}, true, "result=1 argv=prog x=0 y=0 b=0 s=\n"},
      {{"prog", "--b", "--b=false"}, true, "result=1 argv=prog x=0 y=0 b=0 s=\n"},
      {{"prog", "--b", "--nob=true"}, true, "result=1 argv=prog x=0 y=0 b=0 s=\n"},
  };
  for (const ArgvCase& c : kCases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ChildResult r = Parse(c.args, c.remove_flags);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// A string flag without "=" takes the next word whatever it looks like, so "--x=1" becomes the
// value of s and x stays 0.
TEST(ParseCommandLineFlags, StringFlagTakesADashedValueWithAWarning) {
  const ChildResult r = Parse({"prog", "--s", "--x=1"}, true);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "result=1 argv=prog x=0 y=0 b=0 s=--x=1\n");
  EXPECT_NE(r.err.find("Did you really mean to set flag 's' to the value '--x=1'?"),
            std::string::npos);
  // Without "true"/"false" in the help there is nothing to warn about.
  const ChildResult quiet = Parse({"prog", "--plain", "-v"}, true);
  EXPECT_EQ(quiet.err.find("Did you really mean"), std::string::npos);
}

// `err` leaves out the closing note, which the test appends to each case.
struct ErrorCase {
  std::vector<std::string> args;
  const char* err;
};

// One bad flag does not stop the parse: the first case gives zz, x and noy and gets all three
// errors, sorted rather than in argument order. At most two dashes are stripped, so "---x=1" names
// the flag "-x".
TEST(ParseCommandLineFlags, ErrorsAreCollectedSortedAndEndTheProcess) {
  const char* kNote = "NOTE: command line flags are disabled in this build\n";
  const ErrorCase kCases[] = {
      {{"prog", "--zz", "--x=bad", "--noy"},
       "ERROR: boolean value (noy) specified for int32 command line flag\n"
       "ERROR: illegal value 'bad' specified for int32 flag 'x'\n"
       "ERROR: unknown command line flag 'zz'\n"},
      {{"prog", "---x=1"}, "ERROR: unknown command line flag '-x'\n"},
      {{"prog", "--nozz"}, "ERROR: unknown command line flag 'nozz'\n"},
      {{"prog", "a", "--y"},
       "ERROR: flag '--y' is missing its argument; flag description: Another int.\n"},
      {{"prog", "-nohelp"}, "ERROR: flag '-nohelp' is missing its argument\n"},
  };
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.args.back());
    const ChildResult r = Parse(c.args, true);
    EXPECT_EQ(r.exit_status, 1);
    // Empty output shows that the process ended inside the parser, before Parse could print.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.err) + kNote);
  }
}

// A listed name also covers its negated form: "qq" lets "--noqq" pass. Both unknown flags vanish
// from argv, and parsing goes on to set x.
TEST(ParseCommandLineFlags, AllowUnknownDropsOnlyTheListedNames) {
  const ChildResult r = Parse({"prog", "--zz", "--noqq", "--x=2"}, true,
                              [] { flag_settings::allow_unknown = "zz,qq"; });
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "result=1 argv=prog x=2 y=0 b=0 s=\n");
}

// Rejects the default of x, which is 0, so a run that leaves x alone must fail.
bool PositiveX(const char*, int32_t v) { return v > 0; }

// The validator is registered in the child, so it does not affect the other tests.
TEST(ParseCommandLineFlags, DefaultThatFailsValidationMustBeGiven) {
  const ChildResult missing =
      Parse({"prog"}, true, [] { RegisterFlagValidator(&FLAGS_x, &PositiveX); });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err,
            "ERROR: --x must be set on the commandline (default value fails validation)\n"
            "NOTE: command line flags are disabled in this build\n");
  const ChildResult given =
      Parse({"prog", "--x=5"}, true, [] { RegisterFlagValidator(&FLAGS_x, &PositiveX); });
  EXPECT_EQ(given.exit_status, 0) << given.err;
}

// Gives each test its own directory for flag files and deletes it afterwards.
class FlagFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/flagfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // Returns the full path, ready to be used as the flagfile setting.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
  std::string dir_;
};

// Flags ahead of the first program line apply to every program. "otherprog" opens a section that
// is skipped, so b stays 0. The next two lines form one header, and its "prog" matches /bin/prog,
// so y becomes 3 and s keeps the space in its value.
TEST_F(FlagFileTest, SectionsApplyOnlyToTheirProgram) {
  const std::string path = Write("flags",
                                 "--x=1\n"
                                 "  # a comment\n"
                                 "\n"
                                 "otherprog\n"
                                 "--y=2\n"
                                 "-b\n"
                                 "someone prog\n"
                                 "elsewhere\n"
                                 "--y=3\n"
                                 "-s=from file\n"
                                 "--missing=1\n");
  const ChildResult r =
      Parse({"/bin/prog", "--x=9"}, true, [path] { flag_settings::flagfile = path; });
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Arguments override the file; the otherprog section is skipped.
  EXPECT_EQ(r.out, "result=1 argv=/bin/prog x=9 y=3 b=0 s=from file\n");
  // An unknown flag in a file is reported but does not end the process, unlike one among the
  // arguments.
  EXPECT_NE(r.err.find("ERROR: flag 'missing' specified in " + path + " does not exist\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("MatchPath called when not supported"), std::string::npos);
}

// These errors end the process at once: the expected text is complete and has no closing note.
TEST_F(FlagFileTest, UnreadableFileAndBadListsAreFatal) {
  const struct {
    std::string list;
    std::string err;
  } kCases[] = {
      {dir_ + "/absent", dir_ + "/absent: No such file or directory\n"},
      {",x", "ERROR: empty flaglist entry\n"},
      {"a,,b", "ERROR: empty flaglist entry\n"},
      {"-a", "ERROR: flag \"-a\" begins with '-'\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    const std::string list = c.list;
    const ChildResult r = Parse({"prog"}, true, [list] { flag_settings::flagfile = list; });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Values from the environment are parsed like arguments, so "0x20" gives 32, and an argument
// overrides them: y is 1, not 5. A missing variable is an error for fromenv but not for
// tryfromenv.
TEST(FlagsFromEnvironment, FromenvAndTryfromenv) {
  const ChildResult ok = Parse({"prog", "--y=1"}, true, [] {
    setenv("FLAGS_x", "0x20", 1);
    setenv("FLAGS_y", "5", 1);
    flag_settings::fromenv = "x,y";
    flag_settings::tryfromenv = "b";
  });
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  EXPECT_EQ(ok.out, "result=1 argv=prog x=32 y=1 b=0 s=\n");

  const ChildResult bad = Parse({"prog"}, true, [] {
    // Removed explicitly, in case the environment of the test run defines it.
    unsetenv("FLAGS_b");
    setenv("FLAGS_s", "tryfromenv", 1);
    flag_settings::fromenv = "b,s,zz";
  });
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err,
            "ERROR: FLAGS_b not found in environment\n"
            "ERROR: infinite recursion on environment flag 'tryfromenv'\n"
            "ERROR: unknown command line flag 'zz' (via --fromenv or --tryfromenv)\n"
            "NOTE: command line flags are disabled in this build\n");
}

// Runs in the test process itself, since no flag is expected to change; an empty result means that
// nothing was set.
TEST(SetFlagValueByName, UnknownNamesChangeNothing) {
  EXPECT_EQ(SetFlagValueByName("no_such_flag", "1"), "");
  EXPECT_EQ(SetFlagValueByName("datadir", "/tmp"), "");
}

}  // namespace
}  // namespace base
