/*
 * Checks the help and completion output, mostly as exact text. The formatting and matching helpers
 * are called directly. Whatever prints, exits or changes the global settings runs in a child
 * process through Help or Complete, so the settings do not leak into other tests and the exit
 * status can be examined. The flags defined here are the test data: their names, defaults and
 * descriptions are repeated in the expected output and must change together with it.
 */
#include "base/commandlineflags_reporting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/commandlineflags.h"
#include "base/commandlineflags_completions.h"
#include "base/testing/child_process.h"

DEFINE_string(rep_markup, "a<b&c", "Markup > here & <there>.");
// These three share the prefix "num_allocated_" and differ right after it, which the completion
// tests rely on. Another flag with that prefix would change the expected listings.
DEFINE_int32(num_allocated_stps, -1, "Stencil processors.");
DEFINE_int32(num_allocated_lbps, -1, "Line buffer pools.");
DEFINE_int32(num_allocated_dma_channels, -1, "DMA channels.");

namespace base {
namespace {

using base_testing::ChildResult;
using base_testing::RunInChild;

FlagInfo Info(const std::string& name, const std::string& type, const std::string& description,
              const std::string& def, const std::string& current) {
  FlagInfo f;
  f.name = name;
  f.type = type;
  f.description = description;
  f.default_value = def;
  f.current_value = current;
  // Derived from the texts, so "currently" shows up just in cases where the two values differ.
  f.is_default = def == current;
  return f;
}

TEST(FormatFlagHelp, WrapsAndLabels) {
  // The first line comes out at 79 columns, the widest allowed: 10 up to the opening parenthesis
  // and 69 of description.
  const std::string long_text =
      "This description is long enough that it cannot fit on one line of the eighty columns.";
  // With its parentheses the word takes 92 columns against the 73 open to a cut on a continuation
  // line, so it is written whole and the type moves to the next line.
  const std::string long_word(90, 'w');
  const struct {
    FlagInfo flag;
    std::string help;
  } kCases[] = {
      {Info("s", "string", "Text.", "x", "y"),
       "    -s (Text.) type: string default: \"x\" currently: \"y\"\n"},
      {Info("n", "int32", "Count.", "7", "7"), "    -n (Count.) type: int32 default: 7\n"},
      {Info("p", "", "Pre-built.", "2", "2"), "    -p (Pre-built.) default: 2\n"},
      {Info("lng", "bool", long_text, "false", "false"),
       "    -lng (This description is long enough that it cannot fit on one line of the\n"
       "      eighty columns.) type: bool default: false\n"},
      {Info("w", "bool", long_word, "false", "false"),
       // The only blank is the one after the name: the long word starts the next line.
       "    -w\n      (" + long_word + ")\n      type: bool default: false\n"},
      {Info("nl", "bool", "First line.\nSecond line.", "false", "false"),
       "    -nl (First line.\n      Second line.) type: bool default: false\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag.name);
    EXPECT_EQ(FormatFlagHelp(c.flag), c.help);
  }
}

TEST(HelpHelpers, EscapingMatchingAndDirectories) {
  EXPECT_EQ(XmlEscape("a<b&c>d"), "a&lt;b&amp;c>d");
  // Text that looks escaped is escaped again, so a reader of the XML gets back the original
  // characters.
  EXPECT_EQ(XmlEscape("&lt;"), "&amp;lt;");
  EXPECT_TRUE(FileMatchesAny("x/prog.cc", {"/prog."}));
  EXPECT_TRUE(FileMatchesAny("prog.cc", {"/prog."}));  // leading '/' may be missing
  EXPECT_FALSE(FileMatchesAny("x/myprog.cc", {"/prog."}));
  // An empty list matches nothing here; ShowFlagsMatching itself treats two empty lists as "no
  // filter".
  EXPECT_FALSE(FileMatchesAny("x/prog.cc", {}));
  EXPECT_EQ(DirectoryOf("a/b/c.cc"), "a/b");
  EXPECT_EQ(DirectoryOf("c.cc"), "");
  EXPECT_EQ(MainFileSubstrings("p"), (std::vector<std::string>{"/p.", "/p-main.", "/p_main."}));
}

ChildResult Help(const std::function<void()>& set) {
  return RunInChild([=] {
    const char* args[] = {"/bin/reporter"};
    RecordProgramArguments(1, args);
    set();
    // The offset maps the results -1, 0 and 1 to 99, 100 and 101. This keeps -1 from becoming 255
    // and sets a normal return apart from an exit inside the help step, such as the completion
    // step's 0.
    std::exit(HandleHelpRequests() + 100);
  });
}

TEST(HandleHelpRequests, NothingAskedReturnsMinusOne) {
  const ChildResult r = Help([] {});
  EXPECT_EQ(r.exit_status, 99);
  EXPECT_EQ(r.out, "");
}

TEST(HandleHelpRequests, MatchWithoutModulesPrintsTheHint) {
  const ChildResult r = Help([] { help_settings::help_match = "no_such_file_anywhere"; });
  EXPECT_EQ(r.exit_status, 101);
  // The usage line is printed before any flag is looked at, so it appears even when nothing
  // matches.
  EXPECT_EQ(r.out,
            "reporter: Warning: SetUsageMessage() never called\n"
            "\n  No modules matched: use -helpfull\n");
}

TEST(HandleHelpRequests, ModuleListingShowsTheFlagsOfOneFile) {
  const ChildResult r =
      Help([] { help_settings::help_module = "commandlineflags_reporting_test"; });
  EXPECT_EQ(r.exit_status, 101);
  EXPECT_NE(r.out.find("  Flags from "), std::string::npos);
  EXPECT_NE(r.out.find("    -num_allocated_stps (Stencil processors.) type: int32 default: -1\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("-tracer_debug_refcounts"), std::string::npos);
  EXPECT_EQ(r.out.find("Flags from RETIRED"), std::string::npos);
}

TEST(HandleHelpRequests, XmlReportIsWellFormed) {
  const ChildResult r = Help([] {
    SetUsageMessage("use <this> & that");
    help_settings::help_xml = true;
  });
  EXPECT_EQ(r.exit_status, 101);
  // rfind with position 0 can match only at the start, which makes this a "begins with" check.
  EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\"?>\n<AllFlags>\n<program>reporter</program>\n"
                        "<usage>use &lt;this> &amp; that</usage>\n",
                        0),
            0u);
  EXPECT_NE(r.out.find("<name>rep_markup</name><meaning>Markup > here &amp; &lt;there>.</meaning>"
                       "<default>a&lt;b&amp;c</default><current>a&lt;b&amp;c</current>"
                       "<type>string</type></flag>\n"),
            std::string::npos);
  // The text checks above have already run, so a machine without xmllint loses just the parser
  // check.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  char path[] = "/tmp/flagsxmlXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_EQ(write(fd, r.out.data(), r.out.size()), static_cast<ssize_t>(r.out.size()));
  close(fd);
  EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0);
  unlink(path);
}

TEST(HandleHelpRequests, BuildInfoExitsWithZero) {
  const ChildResult r = Help([] { help_settings::build_info = true; });
  EXPECT_EQ(r.exit_status, 100);
  EXPECT_EQ(r.out.rfind("reporter\n", 0), 0u);
  EXPECT_NE(r.out.find("\nNo PAKMOR version info\n"), std::string::npos);
  const ChildResult check = Help([] { help_settings::exit_after_help_check = true; });
  EXPECT_EQ(check.exit_status, 100);
}

ChildResult Complete(const std::string& word, int columns = 80) {
  return RunInChild([=] {
    const char* args[] = {"/bin/reporter"};
    RecordProgramArguments(1, args);
    completion_settings::completion_word = word;
    completion_settings::completion_columns = columns;
    HandleCompletionRequest();
    // A status of 42 shows that HandleCompletionRequest returned, as it does for an empty word;
    // its own exits use 0.
    std::exit(42);  // not reached when a completion was asked
  });
}

TEST(Completion, CommonPrefixLongerThanTheToken) {
  const ChildResult r = Complete("--num_al");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "--num_allocated_");
}

TEST(Completion, ExactMatchPrintsTheLongFormPadded) {
  const ChildResult r = Complete("num_allocated_stps", 40);
  EXPECT_EQ(r.exit_status, 0);
  // One group chosen (the other group is empty but chosen too), so one blank of indent.
  const size_t footer = r.out.find(" ==========\n");
  ASSERT_NE(footer, std::string::npos) << r.out;
  // The entry runs up to the footer and includes its own line end, so the first '\n' being the
  // last character proves that padding replaced the inner ones.
  const std::string entry = r.out.substr(0, footer);
  EXPECT_EQ(entry.find('\n'), entry.size() - 1);  // the entry is one line
  EXPECT_EQ(entry.rfind("  Details for '--num_allocated_stps':", 0), 0u);
  EXPECT_NE(entry.find("--num_allocated_stps (Stencil processors.)"), std::string::npos);
  EXPECT_NE(entry.find("    type: int32"), std::string::npos);
  EXPECT_NE(entry.find("    defined: "), std::string::npos);
  // Every padded line fills whole terminal rows up to the last one.
  EXPECT_NE(r.out.find("\n -* Other flags *-\n -----------------\n~\n"), std::string::npos)
      << r.out;
}

TEST(Completion, SubstringSearchAndShortForms) {
  const ChildResult r = Complete("stps?", 80);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "--num_allocated_stps");  // the only match: its name is the prefix
  // The token equals the common prefix, so the matches are listed instead. At 38 columns the
  // "stps" prefix takes 26 and leaves 12, which is 9 characters plus "..."; the "dma_channels"
  // prefix takes 34 and leaves 4, which is "D...".
  const ChildResult lbps = Complete("num_allocated_", 38);
  EXPECT_EQ(lbps.out,
            "-* Other flags *-\n"
            "-----------------\n"
            "--num_allocated_dma_channels [-1] D...\n"
            "--num_allocated_lbps [-1] Line buff...\n"
            "--num_allocated_stps [-1] Stencil p...\n"
            "~\n");
}

TEST(Completion, NarrowTerminalNeverCutsNegatively) {
  // 28 columns leave 2 after the prefix: only the ellipsis is shown; the
  // longer prefix leaves nothing and stands alone.
  const ChildResult r = Complete("num_allocated_", 28);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("\n--num_allocated_stps [-1] ...\n"), std::string::npos) << r.out;
  // This prefix alone is 34 characters, wider than the terminal, and is printed uncut with its
  // closing blank.
  EXPECT_NE(r.out.find("\n--num_allocated_dma_channels [-1] \n"), std::string::npos) << r.out;
}

TEST(Completion, NoMatchExitsQuietly) {
  const ChildResult r = Complete("zzzz_not_a_flag");
  // Finding nothing still counts as success; the shell simply gets no candidates.
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace base
