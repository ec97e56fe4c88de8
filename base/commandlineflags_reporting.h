// The help step after flag parsing: usage listings, the XML report of all
// flags and the build information, chosen by the help settings below. The
// settings are library variables, not registered flags; code may assign them
// before start-up.
#ifndef BASE_COMMANDLINEFLAGS_REPORTING_H_
#define BASE_COMMANDLINEFLAGS_REPORTING_H_

#include <string>
#include <vector>

#include "base/flag_registry.h"

namespace base {

namespace help_settings {
extern bool help_main;
extern bool helpfull;
extern std::string help_module;
extern std::string help_match;
extern bool help_package;
extern bool help_package_alt;
extern bool help_xml;
extern bool build_info;
extern bool exit_after_help_check;
}  // namespace help_settings

// Help text of flags whose help was removed at build time; such flags are
// left out of every listing.
extern const char kStrippedHelpText[];

// Runs the completion step (which exits when asked), then the first help
// setting that applies, printing to standard output. Returns -1 when nothing
// was asked, 0 after the build information or with exit_after_help_check,
// 1 after a listing or report.
int HandleHelpRequests();
// HandleHelpRequests, then exits with its result unless that is -1.
void HandleHelpRequestsAndExit();

// The usage line and the help entries of the flags whose file contains one of
// `substrings` (see FileMatchesAny) or begins with one of `prefixes`; all
// flags when both are empty.
void ShowFlagsMatching(const char* program, const std::vector<std::string>& substrings,
                       const std::vector<std::string>& prefixes);
// ShowFlagsMatching with `restrict` as the one substring (none when empty).
void ShowFlagsRestricted(const char* program, const std::string& restrict);

// One flag's help entry, wrapped at 80 columns, ending in a line end.
std::string FormatFlagHelp(const FlagInfo& flag);

// True when `file` contains one of `substrings`, or begins with a substring
// that starts with '/' once that '/' is dropped.
bool FileMatchesAny(const std::string& file, const std::vector<std::string>& substrings);
// The text before the last '/' of `path`; empty without one.
std::string DirectoryOf(const std::string& path);
// '&' becomes "&amp;" and '<' becomes "&lt;"; nothing else changes.
std::string XmlEscape(const std::string& text);
// Appends "<tag>escaped value</tag>".
void AppendXmlTag(std::string* out, const char* tag, const std::string& value);

// "/<program>." "/<program>-main." "/<program>_main."
std::vector<std::string> MainFileSubstrings(const char* short_name);

}  // namespace base

#endif  // BASE_COMMANDLINEFLAGS_REPORTING_H_
