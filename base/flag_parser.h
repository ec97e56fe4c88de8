// One pass of flag setting: a command-line parse or one set-by-name call.
// Internal to the flag code; other code uses base/commandlineflags.h.
#ifndef BASE_FLAG_PARSER_H_
#define BASE_FLAG_PARSER_H_

#include <map>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "base/flag_registry.h"

namespace base {

class FlagParser {
 public:
  // `registry` must outlive the parser. In set-by-name mode the flags set are
  // not marked as set on the command line.
  FlagParser(FlagRegistry* registry, bool set_by_name);
  FlagParser(const FlagParser&) = delete;
  FlagParser& operator=(const FlagParser&) = delete;

  // Applies `value` (null: no value, only the special names run) to `flag`
  // by `mode`. Returns the "set to" text, empty on error (the error text is
  // then recorded under the flag's name and copied to `error_out`).
  // Caller holds the registry mutex.
  std::string ProcessOneFlag(FlagRecord* flag, const char* value, FlagSetMode mode,
                             std::string* error_out);

  // Flag files named by the comma `list`. An unreadable file ends the process
  // (status 1). Caller holds the registry mutex.
  std::string ProcessFlagFiles(const std::string& list, FlagSetMode mode);
  // One flag file's text; `path` is used in messages.
  std::string ProcessFlagFileText(const std::string& text, FlagSetMode mode,
                                  const std::string& path);
  // FLAGS_<name> from the environment for every name of the comma `list`.
  std::string ProcessFlagsFromEnvironment(const std::string& list, FlagSetMode mode,
                                          bool missing_is_error);

  // Scans argv[1..argc) and sets the flags named; splits the arguments into
  // flag arguments (with their separate values) and other arguments, each in
  // order. Caller holds the registry mutex.
  void ParseArguments(int argc, char** argv, std::vector<char*>* flag_args,
                      std::vector<char*>* other_args);

  // Records an error for every validated flag whose current value fails.
  // Caller holds the registry mutex.
  void ValidateAllFlags();

  // Writes the collected errors (by flag name) and the closing NOTE line to
  // standard error in one write. True when there was any error.
  bool ReportErrors();

 private:
  FlagRegistry* registry_;
  bool set_by_name_;
  bool in_flag_files_ = false;
  std::map<std::string, std::string> errors_;
  std::map<std::string, std::string> unknown_names_;
};

// Splits a comma list; an empty entry or one that begins with '-' writes its
// error to standard error and exits with status 1.
void SplitFlagNameList(const std::string& text, std::vector<std::string>* out);

// The bytes of the file at `path`; an unreadable file is reported with
// perror and ends the process with status 1.
std::string ReadWholeFile(const std::string& path);

}  // namespace base

#endif  // BASE_FLAG_PARSER_H_
