/*
 * Exercises the flag registry, from parsing value texts to the recorded program arguments. The
 * flags defined at the top and those registered inside tests in this process share one registry,
 * so their names must differ and their cells are static. Values are set through
 * SetFlagValueByName; the checks then read its reply, the flag's record or the cell itself. Steps
 * whose error output matters, or which end the process, run in RunInChild, and the captured output
 * or exit status is compared afterwards.
 */
#include "base/flag_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/commandlineflags.h"
#include "base/testing/child_process.h"

DEFINE_bool(reg_bool, false, "A bool.");
DEFINE_int32(reg_int32, 7, "An int32.");
DEFINE_int64(reg_int64, 0, "An int64.");
DEFINE_uint64(reg_uint64, 0, "A uint64.");
DEFINE_double(reg_double, 0, "A double.");
DEFINE_string(reg_string, "x", "A string.");

namespace base {
namespace {

using base_testing::RunInChild;

// One row: `text` is given to `flag` after a preset. For a rejected text `printed` is that preset,
// 5 or true.
struct ParseCase {
  const char* flag;
  const char* text;
  bool accepted;
  const char* printed;  // the value afterwards, as the registry prints it
};

// The text forms of every type; a rejected text leaves the value as it was,
// so each case starts from a value set just before it.
TEST(FlagTextForms, ParseAndPrintFollowTheTypeRules) {
  // Several rows sit on a type's limit: 2147483648 is one past the int32 maximum, so int32 refuses
  // it and int64 takes it. 0.1 survives printing with 15 digits, while 0.30000000000000004 needs
  // 17 to read back as the same double.
  const ParseCase kCases[] = {
      {"reg_int32", "0x1F", true, "31"},
      {"reg_int32", "  42  ", true, "42"},
      {"reg_int32", "-0x10", false, "5"},  // the base is chosen before the sign
      {"reg_int32", "-17", true, "-17"},
      {"reg_int32", "2147483648", false, "5"},
      {"reg_int32", "12abc", false, "5"},
      {"reg_int32", "", false, "5"},
      {"reg_int64", "2147483648", true, "2147483648"},
      {"reg_int64", "0X7fffffffffffffff", true, "9223372036854775807"},
      {"reg_int64", "9223372036854775808", false, "5"},
      {"reg_uint64", "18446744073709551615", true, "18446744073709551615"},
      {"reg_uint64", "18446744073709551616", false, "5"},
      {"reg_bool", " YES ", true, "true"},
      {"reg_bool", "t", true, "true"},
      {"reg_bool", "1", true, "true"},
      {"reg_bool", "No", true, "false"},
      {"reg_bool", "on", false, "true"},
      {"reg_double", "0.1", true, "0.1"},
      {"reg_double", " +2.5e3 ", true, "2500"},
      {"reg_double", "1e999", true, "inf"},
      {"reg_double", "-1e999", true, "-inf"},
      {"reg_double", "0.1x", false, "5"},
      {"reg_double", "0.30000000000000004", true, "0.30000000000000004"},
      {"reg_string", "  as given ", true, "  as given "},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(std::string(c.flag) + " <- '" + c.text + "'");
    // "5" is no bool text, so the bool flag starts from true; a rejected "on" must then still
    // print true.
    const char* start = std::string(c.flag) == "reg_bool" ? "true" : "5";
    // An empty reply means the set failed. The test stops here in that case, because a rejected
    // text could no longer be told from a stale value.
    ASSERT_FALSE(SetFlagValueByName(c.flag, start).empty());
    const std::string result = SetFlagValueByName(c.flag, c.text);
    EXPECT_EQ(!result.empty(), c.accepted);
    FlagInfo info;
    FlagRegistry* registry = GlobalFlagRegistry();
    {
      // FindFlag needs the registry mutex held, and FillFlagInfo takes the value lock inside it.
      // The block ends the hold before the next row sets a flag.
      std::lock_guard<std::mutex> guard(registry->mutex());
      FillFlagInfo(registry->FindFlag(c.flag), &info);
    }
    EXPECT_EQ(info.current_value, c.printed);
    if (c.accepted) {
      // The reply quotes the stored value, not the input: "0x1F" gives "reg_int32 set to 31".
      EXPECT_EQ(result, std::string(c.flag) + " set to " + c.printed + "\n");
    }
  }
  // The last row wrote this flag, so the program's own variable must hold the untrimmed text.
  // Another reg_string row after it would change what is expected here.
  EXPECT_EQ(FLAGS_reg_string, "  as given ");
}

TEST(FlagTextForms, RejectedValueNamesTypeAndFlag) {
  const auto child = RunInChild([] { SetFlagValueByName("reg_int32", "seven"); });
  EXPECT_EQ(child.err, "ERROR: illegal value 'seven' specified for int32 flag 'reg_int32'\n");
}

TEST(FlagRegistration, QualifiedTypeNameAndUnknownType) {
  // Static, because the registry keeps using these addresses after the test returns, for example
  // when GetAllFlagInfo lists the flags.
  static int32_t qualified = 3, qualified_default = 3;
  FlagRegisterer("reg_qualified", "base::int32", "q", "a.cc", &qualified, &qualified_default);
  EXPECT_EQ(SetFlagValueByName("reg_qualified", "0x10"), "reg_qualified set to 16\n");
  EXPECT_EQ(qualified, 16);

  // "float" is not among the known type names, so the flag gets the operations whose parse step
  // refuses any text. The error line still shows the type name as it was given.
  static float as_float = 1.5f, as_float_default = 1.5f;
  FlagRegisterer("reg_float", "float", "f", "a.cc", &as_float, &as_float_default);
  const auto child = RunInChild([] { SetFlagValueByName("reg_float", "2.5"); });
  EXPECT_EQ(child.err, "ERROR: illegal value '2.5' specified for float flag 'reg_float'\n");
  EXPECT_EQ(as_float, 1.5f);
}

struct ConflictCase {
  const char* description;
  void (*second)();
  const char* message;
};

// Cells at namespace scope, since the table's lambdas must capture nothing to convert to plain
// function pointers.
int32_t g_dup_a = 0, g_dup_a_default = 0, g_dup_b = 0, g_dup_b_default = 0;
int64_t g_dup_64 = 0, g_dup_64_default = 0;

TEST(FlagRegistration, ConflictingDefinitionsEndTheProcess) {
  // The first definition is always int32 in a.cc; the second one picks the message by differing in
  // file, in type, in being retired, or in neither file nor type.
  const ConflictCase kCases[] = {
      {"same type, two files",
       [] { FlagRegisterer("dup", "int32", "", "b.cc", &g_dup_b, &g_dup_b_default); },
       "ERROR: flag 'dup' was defined more than once (in files 'a.cc' and 'b.cc').\n"},
      {"differing types",
       [] { FlagRegisterer("dup", "int64", "", "b.cc", &g_dup_64, &g_dup_64_default); },
       "ERROR: flag 'dup' was defined more than once but with differing types. Defined in files "
       "'a.cc' and 'b.cc' with types 'int32' and 'int64', respectively.\n"},
      {"retired and normal", [] { RegisterRetiredFlag(&Int32FlagOps, "dup", "int32"); },
       "ERROR: retired flag 'dup' was defined normally in file 'a.cc'.\n"},
      {"same file twice",
       [] { FlagRegisterer("dup", "int32", "", "a.cc", &g_dup_b, &g_dup_b_default); },
       // The 255-byte buffer cuts the text to 254 characters.
       "ERROR: something wrong with flag 'dup' in file 'a.cc'.  One possibility: file 'a.cc' is "
       "being linked both statically and dynamically into this executable. e.g. some files "
       "listed as srcs to a test and also listed as srcs of some shared lib deps of the sam"},
  };
  for (const ConflictCase& c : kCases) {
    SCOPED_TRACE(c.description);
    // A conflict exits the process, which would end the whole test run. Each child also starts
    // without "dup", so the rows do not affect one another.
    const auto child = RunInChild([&] {
      FlagRegisterer("dup", "int32", "", "a.cc", &g_dup_a, &g_dup_a_default);
      c.second();
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.err, c.message);
    // The closing null takes one of the 255 bytes, leaving 254 characters. The longest message
    // loses its line end as well.
    EXPECT_LE(child.err.size(), 254u);
  }
}

TEST(FlagRegistration, RetiringTwiceIsAcceptedAndRetiredFlagsStaySettable) {
  // The second registration must add nothing to standard error; the one expected line comes from
  // parsing the argument.
  const auto child = RunInChild([] {
    RegisterRetiredFlag(&BoolFlagOps, "reg_retired", "bool");
    RegisterRetiredFlag(&BoolFlagOps, "reg_retired", "bool");
    int argc = 2;
    const char* args[] = {"prog", "--reg_retired", nullptr};
    char** argv = const_cast<char**>(args);
    // The last argument asks for parsed flags to be removed from argv, so argc falls from 2 to 1
    // and just the program name remains.
    ParseCommandLineFlagsNoHelp(&argc, &argv, true);
    std::printf("argc=%d\n", argc);
  });
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(child.out, "argc=1\n");
  EXPECT_EQ(child.err, "ERROR: accessing retired flag 'reg_retired'\n");
}

TEST(FlagRegistry, ReadFlagValueDecodesTheLockFreeCopy) {
  SetFlagValueByName("reg_int32", "-2");
  SetFlagValueByName("reg_double", "-0.25");
  SetFlagValueByName("reg_bool", "true");
  SetFlagValueByName("reg_string", "text");
  FlagRegistry* registry = GlobalFlagRegistry();
  FlagRecord *i32, *dbl, *bl, *str;
  {
    // The mutex covers the lookups alone. The record pointers stay usable afterwards because
    // registered records must outlive the process.
    std::lock_guard<std::mutex> guard(registry->mutex());
    i32 = registry->FindFlag("reg_int32");
    dbl = registry->FindFlag("reg_double");
    bl = registry->FindFlag("reg_bool");
    str = registry->FindFlag("reg_string");
  }
  // -2 is 0xFFFFFFFE in 32 bits and the upper half of the copy stays zero. ReadFlagValue narrows
  // to uint32_t before the signed cast, which brings -2 back.
  EXPECT_EQ(i32->atomic_copy.load(), 0xFFFFFFFEu);  // zero-extended
  EXPECT_EQ(ReadFlagValue<int32_t>(i32), -2);
  EXPECT_EQ(ReadFlagValue<double>(dbl), -0.25);
  EXPECT_TRUE(ReadFlagValue<bool>(bl));
  // Strings have no lock-free path; this read copies the text under the value lock.
  EXPECT_EQ(ReadFlagValue<std::string>(str), "text");
}

TEST(FlagRegistry, AddressIndexFindsEveryDefinedFlag) {
  FlagRegistry* registry = GlobalFlagRegistry();
  std::lock_guard<std::mutex> guard(registry->mutex());
  EXPECT_STREQ(registry->FindFlagByAddress(&FLAGS_reg_int32)->name, "reg_int32");
  EXPECT_STREQ(registry->FindFlagByAddress(&FLAGS_reg_string)->name, "reg_string");
  // Just the address is used, so the variable needs no value.
  int unrelated;
  EXPECT_EQ(registry->FindFlagByAddress(&unrelated), nullptr);
}

bool PositiveOnly(const char*, int32_t value) { return value > 0; }
// Accepts any value, so its refusal below can come only from another validator being attached
// already.
bool OtherValidator(const char*, int32_t) { return true; }

TEST(FlagRegistry, ValidatorsGuardEveryChange) {
  static int32_t guarded = 4, guarded_default = 4;
  FlagRegisterer("reg_guarded", "int32", "g", "a.cc", &guarded, &guarded_default);
  EXPECT_TRUE(RegisterFlagValidator(&guarded, &PositiveOnly));
  EXPECT_TRUE(RegisterFlagValidator(&guarded, &PositiveOnly));  // same one again
  EXPECT_FALSE(RegisterFlagValidator(&guarded, &OtherValidator));
  // Never registered, so the address lookup finds no flag to attach to.
  int32_t not_a_flag = 0;
  EXPECT_FALSE(RegisterFlagValidator(&not_a_flag, &PositiveOnly));

  const auto child = RunInChild([] { SetFlagValueByName("reg_guarded", "-3"); });
  EXPECT_EQ(child.err, "ERROR: failed validation of new value '-3' for flag 'reg_guarded'\n");
  EXPECT_EQ(guarded, 4);
  EXPECT_EQ(SetFlagValueByName("reg_guarded", "9"), "reg_guarded set to 9\n");
}

TEST(FlagRegistry, SetModesRespectModification) {
  static int32_t cell = 1, cell_default = 1;
  FlagRegisterer("reg_modes", "int32", "m", "a.cc", &cell, &cell_default);
  // Not modified: a new default carries the current value along.
  EXPECT_EQ(SetFlagValueByName("reg_modes", "2", kSetDefault), "reg_modes set to 2\n");
  EXPECT_EQ(cell, 2);
  // Setting the default did not count as a modification, so this call still applies; it is the one
  // that makes the flag modified.
  EXPECT_EQ(SetFlagValueByName("reg_modes", "3", kSetValueIfDefault), "reg_modes set to 3\n");
  EXPECT_EQ(cell, 3);
  // Now modified: neither form touches the current value.
  EXPECT_EQ(SetFlagValueByName("reg_modes", "4", kSetValueIfDefault), "reg_modes set to 3");
  // The reply quotes the new default, 5, although the current value stays 3. The call before
  // changed nothing, and its reply has no line end.
  EXPECT_EQ(SetFlagValueByName("reg_modes", "5", kSetDefault), "reg_modes set to 5\n");
  EXPECT_EQ(cell, 3);
  EXPECT_EQ(cell_default, 5);
  // A module that writes its cell directly makes the flag modified too.
  static int32_t direct = 1, direct_default = 1;
  FlagRegisterer("reg_direct", "int32", "d", "a.cc", &direct, &direct_default);
  // The registry gets no call for this write. If it went unnoticed, the new default below would
  // carry the cell from 8 to 6.
  direct = 8;
  SetFlagValueByName("reg_direct", "6", kSetDefault);
  EXPECT_EQ(direct, 8);
}

TEST(FlagRegistry, PrebuiltRecordsGetTheirValuesOnFirstUse) {
  // Static, because the registry keeps the pointer to the record itself.
  static FlagRecord record;
  record.name = "reg_prebuilt";
  record.help_function = [] { return "Pre-built."; };
  record.file = "a.cc";
  record.ops = &Uint64FlagOps;
  record.default_function = [](void* v) { *static_cast<uint64_t*>(v) = 2; };
  EXPECT_TRUE(RegisterFlag(&record));
  // Registering creates no values; the read below allocates them and runs default_function.
  EXPECT_EQ(record.current_storage, nullptr);
  EXPECT_EQ(ReadFlagValue<uint64_t>(&record), 2u);  // created on first use
  EXPECT_EQ(SetFlagValueByName("reg_prebuilt", "0x10"), "reg_prebuilt set to 16\n");
  EXPECT_EQ(*static_cast<uint64_t*>(record.current_storage), 16u);
  // Current and default values live in separate cells, so the set to 16 leaves the default at 2.
  EXPECT_EQ(*static_cast<uint64_t*>(record.default_storage), 2u);
  EXPECT_EQ(record.atomic_copy.load(), 16u);
  EXPECT_EQ(ReadFlagValue<uint64_t>(&record), 16u);
  FlagInfo info;
  {
    std::lock_guard<std::mutex> guard(GlobalFlagRegistry()->mutex());
    FillFlagInfo(&record, &info);
  }
  EXPECT_EQ(info.description, "Pre-built.");
  EXPECT_EQ(info.type, "");
  // Stays null for this record even though current_storage exists by now.
  EXPECT_EQ(info.flag_ptr, nullptr);
}

TEST(FlagInfo, FileNamesAreCleanedAndListsSorted) {
  const struct {
    const char* file;
    const char* cleaned;
  } kCases[] = {
      {"a/calyra3/b/c.cc", "b/c.cc"},       {"//x/y.cc", "x/y.cc"},
      {"/calyra3/x.cc", "calyra3/x.cc"},  // the marker must not start the text
      {"p/calyra3/q/calyra3/r.cc", "r.cc"}, {"plain.cc", "plain.cc"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CleanFlagFileName(c.file), c.cleaned) << c.file;

  const std::vector<FlagInfo> all = GetAllFlagInfo();
  // Compares neighbours by file name, then flag name. The strict order also rules out duplicate
  // pairs.
  for (size_t i = 1; i < all.size(); ++i) {
    const auto key = [](const FlagInfo& f) { return std::make_pair(f.filename, f.name); };
    EXPECT_LT(key(all[i - 1]), key(all[i]));
  }
  for (const FlagInfo& f : all) EXPECT_NE(f.name, "tracer_debug_refcounts");  // retired
}

TEST(ProgramRecord, UsageAndNames) {
  // Usage text and arguments are process-wide and settable once, so the child keeps them away from
  // other tests.
  const auto child = RunInChild([] {
    std::printf("%s|", GetUsageMessage());
    SetUsageMessage("usage text");
    std::printf("%s|", GetUsageMessage());
    const char* args[] = {"/a/b/prog", "x"};
    RecordProgramArguments(2, args);
    const char* later[] = {"/other"};
    // Ignored as a second recording: the count stays 2 and the name /a/b/prog.
    RecordProgramArguments(1, later);
    std::printf("%s|%s|%zu|%s|", ProgramInvocationName(), ProgramShortName(),
                GetProgramArguments().size(), PathBaseName("noslash"));
    // The next call ends the process; flushing first keeps the printed text independent of how
    // that exit treats buffered output.
    std::fflush(stdout);
    SetUsageMessage("again");
  });
  EXPECT_EQ(child.out,
            "Warning: SetUsageMessage() never called|usage text|/a/b/prog|prog|2|noslash|");
  EXPECT_EQ(child.err, "ERROR: SetUsageMessage() called twice\n");
  EXPECT_EQ(child.exit_status, 1);
}

}  // namespace
}  // namespace base
