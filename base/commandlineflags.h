// Command-line flags. A module defines each flag it reads, in its own .cc:
//
//   DEFINE_int32(job_execute_loop_count, 1, "How often a job runs.");
//   ... if (FLAGS_job_execute_loop_count > 1) ...
//
// and other files of the same library reach it with DECLARE_int32(name). Both
// macros belong at global scope (outside any namespace).
// Values are set at start-up (InitCalyraWithUsage in base/init.h) before other
// threads run; afterwards FLAGS_name is read without a lock. String flags are
// std::string. The six types and their text forms: bool ("1", "t", "true",
// "y", "yes" / "0", "f", "false", "n", "no", any case), int32, int64, uint64
// (decimal, or hexadecimal after "0x"), double and string.
#ifndef BASE_COMMANDLINEFLAGS_H_
#define BASE_COMMANDLINEFLAGS_H_

#include <cstdint>
#include <string>

#include "base/flag_registry.h"

namespace base {

// How SetFlagValueByName applies a value.
enum FlagSetMode {
  kSetValue = 0,           // set the current value
  kSetValueIfDefault = 1,  // set the current value only when the flag is not modified
  kSetDefault = 2,         // set the default, and the current value when not modified
};

// Parses the command line: sets the flags it names, then moves the flag
// arguments in front of the others (argv keeps its order otherwise). Returns
// the index of the first non-flag argument. With `remove_flags`, *argv and
// *argc are advanced past the flag arguments so the caller sees argv[0]
// followed by the other arguments, and the result is 1. Any error (unknown
// flag, illegal value, missing argument, failed validation) is written to
// standard error as one block and the process exits with status 1. Runs the
// help step afterwards (which may end the process).
int ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags);
// The same without the help step (start-up runs it itself).
int ParseCommandLineFlagsNoHelp(int* argc, char*** argv, bool remove_flags);

// Sets one flag outside a command-line parse. Returns the "<name> set to
// <value>" text; an empty text when the name is unknown or retired, or the
// value was rejected (the error is then written to standard error).
std::string SetFlagValueByName(const char* name, const char* value, FlagSetMode mode);
inline std::string SetFlagValueByName(const char* name, const char* value) {
  return SetFlagValueByName(name, value, kSetValue);
}

// Library settings of flag parsing. They are not registered flags; code may
// assign them before parsing. Comma lists of flag-file paths, of flag names to
// take from the environment (FLAGS_<name>; missing is an error for fromenv),
// and of unknown names to tolerate.
namespace flag_settings {
extern std::string flagfile;
extern std::string fromenv;
extern std::string tryfromenv;
extern std::string allow_unknown;
}  // namespace flag_settings

}  // namespace base

// Definition macros. The current cell is FLAGS_name, the default cell
// FLAGS_noname (file-local); both live in a per-type namespace so that a
// DECLARE_* in another file of the same library finds the cell.
#define CALYRA_DEFINE_FLAG_(ns, type, type_name, name, value, help)                       \
  namespace ns {                                                                          \
  type FLAGS_##name = value;                                                              \
  static type FLAGS_no##name = value;                                                     \
  static ::base::FlagRegisterer o_##name(#name, type_name, help, __FILE__, &FLAGS_##name, \
                                         &FLAGS_no##name);                                \
  }                                                                                       \
  using ns::FLAGS_##name

#define CALYRA_DECLARE_FLAG_(ns, type, name) \
  namespace ns {                             \
  extern type FLAGS_##name;                  \
  }                                          \
  using ns::FLAGS_##name

#define DEFINE_bool(name, value, help) CALYRA_DEFINE_FLAG_(fLB, bool, "bool", name, value, help)
#define DEFINE_int32(name, value, help) \
  CALYRA_DEFINE_FLAG_(fLI, int32_t, "int32", name, value, help)
#define DEFINE_int64(name, value, help) \
  CALYRA_DEFINE_FLAG_(fLI64, int64_t, "int64", name, value, help)
#define DEFINE_uint64(name, value, help) \
  CALYRA_DEFINE_FLAG_(fLU64, uint64_t, "uint64", name, value, help)
#define DEFINE_double(name, value, help) \
  CALYRA_DEFINE_FLAG_(fLD, double, "double", name, value, help)
#define DEFINE_string(name, value, help) \
  CALYRA_DEFINE_FLAG_(fLS, std::string, "string", name, value, help)

#define DECLARE_bool(name) CALYRA_DECLARE_FLAG_(fLB, bool, name)
#define DECLARE_int32(name) CALYRA_DECLARE_FLAG_(fLI, int32_t, name)
#define DECLARE_int64(name) CALYRA_DECLARE_FLAG_(fLI64, int64_t, name)
#define DECLARE_uint64(name) CALYRA_DECLARE_FLAG_(fLU64, uint64_t, name)
#define DECLARE_double(name) CALYRA_DECLARE_FLAG_(fLD, double, name)
#define DECLARE_string(name) CALYRA_DECLARE_FLAG_(fLS, std::string, name)

#endif  // BASE_COMMANDLINEFLAGS_H_
