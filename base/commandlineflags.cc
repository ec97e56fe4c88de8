// Command-line parsing, flag files, flags from the environment and setting a
// flag by name.
#include "base/commandlineflags.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/commandlineflags_reporting.h"
#include "base/flag_parser.h"
#include "base/logging.h"

namespace base {

namespace flag_settings {
// ParseCommandLineFlagsImpl reads the first three before it looks at the arguments, and
// ProcessOneFlag reads each again after handling the flag of that name.
std::string flagfile;
std::string fromenv;
std::string tryfromenv;
// Read only by ReportErrors at the end of parsing, so a value set at any earlier point counts.
std::string allow_unknown;
}  // namespace flag_settings

// Appends to `out` without clearing it, and does not trim entries. Bad input ends the process:
// "a,,b" exits on the empty entry. "a," is accepted as just "a", because the loop stops once `pos`
// reaches the end.
void SplitFlagNameList(const std::string& text, std::vector<std::string>* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = text.substr(pos, comma - pos);
    if (entry.empty()) {
      std::fprintf(stderr, "ERROR: empty flaglist entry\n");
      std::exit(1);
    }
    if (entry[0] == '-') {
      std::fprintf(stderr, "ERROR: flag \"%s\" begins with '-'\n", entry.c_str());
      std::exit(1);
    }
    out->push_back(entry);
    pos = comma + 1;
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  char chunk[8092];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof(chunk), f);
    if (n == 0) break;
    out.append(chunk, n);
  }
  // fread returns 0 both at end of file and on error; only ferror tells them apart, so a partly
  // read file is never returned.
  if (std::ferror(f)) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return out;
}

FlagParser::FlagParser(FlagRegistry* registry, bool set_by_name)
    : registry_(registry), set_by_name_(set_by_name) {}

// Returns a message on success and an empty string when the value does not parse. A null `value`
// skips the assignment and goes straight to the re-read at the end. The callers here hold the
// registry mutex, so the lock order is registry first, then the flag's value lock.
std::string FlagParser::ProcessOneFlag(FlagRecord* flag, const char* value, FlagSetMode mode,
                                       std::string* error_out) {
  std::string message;
  if (value != nullptr) {
    FlagLockPair* locks = EnsureFlagInitialised(flag);
    std::unique_lock<std::mutex> lock(locks->value);
    RefreshModified(flag);
    std::string text;
    bool ok = true;
    if (mode == kSetValueIfDefault && flag->modified) {
      // A flag that was already modified keeps its value; the message reports that value and this
      // is not an error.
      text = std::string(flag->name) + " set to " + UnparseFlagValue(*flag, flag->current_storage);
    } else if (mode == kSetValue || mode == kSetValueIfDefault) {
      ok = flag->TryParse(flag->current_storage, value, &text);
      if (ok) {
        flag->modified = true;
        PublishFlagChange(flag, &lock);
      }
    } else {
      // Setting the default changes the current value only while the flag is unmodified, and
      // leaves `modified` false. With default 1, a new default of 5 makes both 5; if the flag had
      // been set to 3, it stays 3.
      ok = flag->TryParse(flag->default_storage, value, &text);
      if (ok && !flag->modified) {
        flag->ops(kFlagOpCopy, flag->default_storage, flag->current_storage, nullptr);
        PublishFlagChange(flag, &lock);
      }
    }
    if (!ok) {
      lock.unlock();
      // Kept for ReportErrors under the flag's name, so a later failure of the same flag replaces
      // the earlier text. The early return also skips the re-read below.
      errors_[flag->name] = text;
      if (error_out != nullptr) *error_out = text;
      return std::string();
    }
    // Flag files and environment variables go through the same parser, so their flags are marked
    // too; only setting by name leaves the mark alone.
    if (!set_by_name_) flag->set_on_command_line = true;
    message = text;
  }
  // These names re-read the library settings, not the flag's own value.
  if (std::strcmp(flag->name, "flagfile") == 0) {
    // The value lock was released at the end of the block above. The nested calls may set further
    // flags, even this one, and std::mutex cannot be locked twice by one thread.
    message += ProcessFlagFiles(flag_settings::flagfile, mode);
  } else if (std::strcmp(flag->name, "fromenv") == 0) {
    message += ProcessFlagsFromEnvironment(flag_settings::fromenv, mode, true);
  } else if (std::strcmp(flag->name, "tryfromenv") == 0) {
    message += ProcessFlagsFromEnvironment(flag_settings::tryfromenv, mode, false);
  }
  return message;
}

std::string FlagParser::ProcessFlagFiles(const std::string& list, FlagSetMode mode) {
  if (list.empty()) return std::string();
  // A flag file may name a flag called "flagfile", which re-reads this same
  // list; without this guard such a file would recurse without end.
  if (in_flag_files_) return std::string();
  in_flag_files_ = true;
  std::vector<std::string> paths;
  // The names are copied out first, because `list` may refer to the global setting, which a flag
  // in one of the files could change during the loop.
  SplitFlagNameList(list, &paths);
  std::string message;
  for (const std::string& path : paths) {
    message += ProcessFlagFileText(ReadWholeFile(path), mode, path);
  }
  in_flag_files_ = false;
  return message;
}

namespace {

// A word selects this program only if it equals the invocation name or the short name exactly.
bool ProgramNameMatches(const std::string& word) {
  const char* path = ProgramInvocationName();
  const char* short_name = ProgramShortName();
  if (word == path || word == short_name) return true;
  // Wildcard matching is not supported: report it for both names.
  LOG(INFO) << "MatchPath called when not supported";
  LOG(INFO) << "MatchPath called when not supported";
  return false;
}

}  // namespace

// Flag lines before the first name line apply to every program. After that, each run of
// consecutive name lines decides whether the flag lines below it apply. For "--a=1", "foo", "bar",
// "--b=2", the program bar gets both flags and baz gets only a.
std::string FlagParser::ProcessFlagFileText(const std::string& text, FlagSetMode mode,
                                            const std::string& path) {
  std::string message;
  bool flags_apply = true;
  bool in_name_run = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = 0;
    while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
    // Only leading whitespace is dropped; a trailing blank or carriage return stays in the text
    // passed to ResolveArgument.
    line.erase(0, first);
    // Blank lines and comments do not end a run of names.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '-') {
      if (!flags_apply) {
        // A skipped flag line still ends the run, so the next name line starts a new selection.
        in_name_run = false;
        continue;
      }
      size_t dashes = line.size() > 1 && line[1] == '-' ? 2 : 1;
      std::string key, value, error;
      bool has_value = false;
      FlagRecord* flag =
          registry_->ResolveArgument(line.c_str() + dashes, &key, &value, &has_value, &error);
      if (flag == nullptr) {
        // Printed at once and not stored in errors_, so an unknown name in a flag file does not
        // make ReportErrors fail.
        std::fprintf(stderr, "ERROR: flag '%s' specified in %s does not exist\n", key.c_str(),
                     path.c_str());
      } else if (has_value) {
        message += ProcessOneFlag(flag, value.c_str(), mode, nullptr);
      }
      in_name_run = false;
      continue;
    }
    if (!in_name_run) {
      // Only the first line of a run resets the selection; resetting on each line would lose a
      // match made earlier in the same run.
      flags_apply = false;
      in_name_run = true;
    }
    size_t word_start = 0;
    // Stops at the first matching word. The last word puts `word_start` at size + 1, which ends
    // the loop.
    while (!flags_apply && word_start <= line.size()) {
      size_t blank = line.find(' ', word_start);
      if (blank == std::string::npos) blank = line.size();
      const std::string word = line.substr(word_start, blank - word_start);
      if (ProgramNameMatches(word)) flags_apply = true;
      word_start = blank + 1;
    }
  }
  return message;
}

std::string FlagParser::ProcessFlagsFromEnvironment(const std::string& list, FlagSetMode mode,
                                                    bool missing_is_error) {
  if (list.empty()) return std::string();
  std::vector<std::string> names;
  SplitFlagNameList(list, &names);
  std::string message;
  for (const std::string& name : names) {
    FlagRecord* flag = registry_->FindFlag(name.c_str());
    if (flag == nullptr) {
      errors_[name] =
          "ERROR: unknown command line flag '" + name + "' (via --fromenv or --tryfromenv)\n";
      // Recorded as unknown as well, so that allow_unknown can excuse it later.
      unknown_names_[name] = "";
      continue;
    }
    const std::string variable = "FLAGS_" + name;
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
      // This is the one difference between the two lists: a missing variable is an error for
      // fromenv and is passed over for tryfromenv.
      if (missing_is_error) errors_[name] = "ERROR: " + variable + " not found in environment\n";
      continue;
    }
    if (std::strcmp(value, "fromenv") == 0 || std::strcmp(value, "tryfromenv") == 0) {
      errors_[name] =
          std::string("ERROR: infinite recursion on environment flag '") + value + "'\n";
      continue;
    }
    message += ProcessOneFlag(flag, value, mode, nullptr);
  }
  return message;
}

bool FlagParser::ReportErrors() {
  if (!flag_settings::allow_unknown.empty()) {
    std::vector<std::string> names;
    SplitFlagNameList(flag_settings::allow_unknown, &names);
    for (const std::string& name : names) {
      // Only errors for names recorded as unknown are cleared; a listed name that failed for
      // another reason is still reported.
      if (unknown_names_.count(name) != 0) errors_[name].clear();
      // An unknown "--nofoo" may be recorded as "nofoo", so listing foo excuses both spellings.
      if (unknown_names_.count("no" + name) != 0) errors_["no" + name].clear();
    }
  }
  std::string text;
  for (const auto& entry : errors_) text += entry.second;
  // Decided by the joined text, not by the size of errors_, which can hold entries that are empty
  // or were cleared above.
  if (text.empty()) return false;
  text += "NOTE: command line flags are disabled in this build\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return true;
}

// Sorts the words after argv[0] into flag words and ordinary ones, setting flags as it meets them.
// Each word lands in exactly one list, and the caller relies on that when it writes them back.
void FlagParser::ParseArguments(int argc, char** argv, std::vector<char*>* flag_args,
                                std::vector<char*>* other_args) {
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    // A lone "-" and an empty word count as ordinary arguments.
    if (arg[0] != '-' || arg[1] == '\0') {
      other_args->push_back(arg);
      continue;
    }
    flag_args->push_back(arg);
    const char* rest = arg + 1;
    if (*rest == '-') ++rest;
    if (*rest == '\0') {  // "--": everything after it is an ordinary argument
      for (++i; i < argc; ++i) other_args->push_back(argv[i]);
      break;
    }
    std::string key, value, error;
    bool has_value = false;
    FlagRecord* flag = registry_->ResolveArgument(rest, &key, &value, &has_value, &error);
    if (flag == nullptr) {
      // Whether an unknown flag takes a value cannot be known, so the next word is not consumed:
      // in "--nosuch 5", the 5 is handled as an ordinary argument.
      unknown_names_[key] = "";
      errors_[key] = error;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        std::string message = "ERROR: flag '" + std::string(arg) + "' is missing its argument";
        const char* help = flag->Help();
        if (help != nullptr && static_cast<signed char>(help[0]) > 1) {
          message += std::string("; flag description: ") + help;
        }
        errors_[key] = message + "\n";
        break;
      }
      // The next word is taken as the value even if it starts with '-', and it joins the flag
      // words so that it moves or disappears with its flag.
      value = argv[++i];
      flag_args->push_back(argv[i]);
      const char* help = flag->Help();
      // Help text mentioning true or false suggests a string flag used like a boolean, which may
      // have swallowed the next flag. This only warns; the value is still set.
      if (!value.empty() && value[0] == '-' && help != nullptr && flag->ops == &StringFlagOps &&
          (std::strstr(help, "true") != nullptr || std::strstr(help, "false") != nullptr)) {
        LOG(WARNING) << "Did you really mean to set flag '" + key + "' to the value '" + value +
                            "'?";
      }
    }
    // Values are applied in argument order, so a later argument overrides an earlier one,
    // including flags read from a file that an earlier flagfile argument named.
    ProcessOneFlag(flag, value.c_str(), kSetValue, nullptr);
  }
}

void FlagParser::ValidateAllFlags() {
  for (const auto& entry : registry_->flags()) {
    FlagRecord* flag = entry.second;
    // Flags with a default function are not checked here, nor are retired ones or those without a
    // validator.
    if (flag->retired || flag->default_function != nullptr || flag->validator == nullptr) continue;
    FlagLockPair* locks = EnsureFlagInitialised(flag);
    bool valid;
    {
      std::lock_guard<std::mutex> guard(locks->value);
      valid = ValidateFlagValue(*flag, flag->current_storage);
    }
    // An error already stored for this flag is kept, since it says more than the generic text.
    if (!valid && errors_[flag->name].empty()) {
      errors_[flag->name] = std::string("ERROR: --") + flag->name +
                            " must be set on the commandline (default value fails validation)\n";
    }
  }
}

namespace {

int ParseCommandLineFlagsImpl(int* argc, char*** argv, bool remove_flags, bool with_help) {
  RecordProgramArguments(*argc, *argv);
  FlagRegistry* registry = GlobalFlagRegistry();
  FlagParser parser(registry, /*set_by_name=*/false);
  {
    std::lock_guard<std::mutex> guard(registry->mutex());
    // Sources run from weakest to strongest: flag files, fromenv, tryfromenv, then the arguments,
    // each able to override the ones before.
    parser.ProcessFlagFiles(flag_settings::flagfile, kSetValue);
    parser.ProcessFlagsFromEnvironment(flag_settings::fromenv, kSetValue, true);
    parser.ProcessFlagsFromEnvironment(flag_settings::tryfromenv, kSetValue, false);
  }
  std::vector<char*> flag_args;
  std::vector<char*> other_args;
  {
    std::lock_guard<std::mutex> guard(registry->mutex());
    parser.ParseArguments(*argc, *argv, &flag_args, &other_args);
  }
  char** v = *argv;
  int index = 1;
  // Rewrites argv in place with flags first: "prog a --x=1 b" becomes "prog --x=1 a b". The result
  // is then 2, the index of the first ordinary argument.
  for (char* a : flag_args) v[index++] = a;
  for (char* a : other_args) v[index++] = a;
  const int flag_count = static_cast<int>(flag_args.size());
  int result = flag_count + 1;
  if (remove_flags && flag_count > 0) {
    // Moves the program name over the last flag word and advances argv to it. In the example, argv
    // becomes "prog a b", argc drops from 4 to 3 and the result is 1.
    v[flag_count] = v[0];
    *argv = v + flag_count;
    *argc -= flag_count;
    result = 1;
  } else if (remove_flags) {
    result = 1;
  }
  // Runs before validation, so a help request is handled even when a required flag has not been
  // set. The registry mutex is not held here.
  if (with_help) HandleHelpRequestsAndExit();
  {
    std::lock_guard<std::mutex> guard(registry->mutex());
    parser.ValidateAllFlags();
  }
  if (parser.ReportErrors()) {
    if (!with_help) HandleHelpRequests();
    std::exit(1);
  }
  return result;
}

}  // namespace

int ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags) {
  return ParseCommandLineFlagsImpl(argc, argv, remove_flags, true);
}

// Here help requests are looked at only when parsing has failed, just before the exit.
int ParseCommandLineFlagsNoHelp(int* argc, char*** argv, bool remove_flags) {
  return ParseCommandLineFlagsImpl(argc, argv, remove_flags, false);
}

// Returns an empty string for an unknown or retired flag, without printing anything, and also when
// the value is rejected. Takes the registry mutex itself, so the caller must not hold it.
std::string SetFlagValueByName(const char* name, const char* value, FlagSetMode mode) {
  FlagRegistry* registry = GlobalFlagRegistry();
  std::lock_guard<std::mutex> guard(registry->mutex());
  FlagRecord* flag = registry->FindFlag(name);
  if (flag == nullptr || flag->retired) return std::string();
  FlagParser parser(registry, /*set_by_name=*/true);
  std::string error;
  std::string result = parser.ProcessOneFlag(flag, value, mode, &error);
  if (result.empty()) {
    // The temporary parser's stored errors vanish with it and ReportErrors is not called, so the
    // text is printed here and the process goes on.
    std::fputs(error.c_str(), stderr);
  } else {
    VLOG(1) << (mode == kSetDefault ? "default value of " : "") << "FLAGS_" << result;
  }
  return result;
}

}  // namespace base
