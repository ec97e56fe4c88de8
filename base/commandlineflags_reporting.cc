/*
 * Turns the help settings into one piece of output on standard output and a result code.
 * HandleHelpRequests lets the completion step run first, then acts on the first setting that is
 * set, in the order of its else-if chain. The text listings all end in ShowFlagsMatching, which
 * filters flags by file and has FormatFlagHelp wrap each entry; the XML report and the build
 * information write their own text. The settings are plain globals read without a lock, so they
 * must be assigned before the help step runs.
 */
#include "base/commandlineflags_reporting.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/build_info.h"
#include "base/commandlineflags_completions.h"
#include "base/logging.h"

namespace base {

namespace help_settings {
bool help_main = false;
bool helpfull = false;
std::string help_module;
std::string help_match;
bool help_package = false;
bool help_package_alt = false;
bool help_xml = false;
bool build_info = false;
bool exit_after_help_check = false;
}  // namespace help_settings

const char kStrippedHelpText[] = "\001\002\003\004 (unknown) \004\003\002\001";

namespace {

constexpr int kLineWidth = 80;
constexpr char kContinuation[] = "\n      ";
// Must equal the number of blanks in kContinuation, because count restarts from it after each
// wrap.
constexpr int kContinuationIndent = 6;

std::string FormatValueLabel(const char* label, const std::string& value, bool quoted) {
  std::string out = std::string(label) + ": ";
  if (quoted) {
    out += "\"" + value + "\"";
  } else {
    out += value;
  }
  return out;
}

}  // namespace

std::string FormatFlagHelp(const FlagInfo& flag) {
  const std::string main_text = "    -" + flag.name + " (" + flag.description + ")";
  std::string out;
  int count = 0;
  size_t pos = 0;  // start of the rest of main_text
  // Each round writes one output line: up to a line end in the text if that fits, else the whole
  // rest if that fits, else up to the last blank that fits. count is the column reached, and the
  // strict comparisons keep wrapped lines at 79 columns or fewer.
  for (;;) {
    const size_t rest_size = main_text.size() - pos;
    const size_t newline = main_text.find('\n', pos);
    const size_t n = newline == std::string::npos ? std::string::npos : newline - pos;
    if (n != std::string::npos && n < static_cast<size_t>(kLineWidth - count)) {
      // count needs no update here: main_text ends in ")", so text remains after a line end and
      // the continuation below resets count.
      out.append(main_text, pos, n);
      pos += n + 1;
    } else if (n == std::string::npos && count + rest_size < static_cast<size_t>(kLineWidth)) {
      out.append(main_text, pos, rest_size);
      count += static_cast<int>(rest_size);
      break;
    } else {
      // The furthest possible cut is 79 on the first line and 73 on a continuation line. From
      // there the search goes back to a blank, which is then dropped together with the blanks
      // after it.
      size_t w = static_cast<size_t>(kLineWidth - count - 1);
      if (w >= rest_size) w = rest_size - 1;
      while (w >= 1 && !std::isspace(static_cast<unsigned char>(main_text[pos + w]))) --w;
      if (w < 1) {
        // No blank to cut at, so the rest goes out whole, even past the width. The full count then
        // pushes the next piece onto a line of its own.
        out.append(main_text, pos, rest_size);
        count = kLineWidth;
        break;
      }
      out.append(main_text, pos, w);
      count += static_cast<int>(w);
      pos += w;
      while (pos < main_text.size() && std::isspace(static_cast<unsigned char>(main_text[pos]))) {
        ++pos;
      }
    }
    if (pos >= main_text.size()) break;
    out += kContinuation;
    count = kContinuationIndent;
  }

  std::vector<std::string> pieces;
  if (!flag.type.empty()) pieces.push_back("type: " + flag.type);
  const bool quoted = flag.type == "string";
  pieces.push_back(FormatValueLabel("default", flag.default_value, quoted));
  if (!flag.is_default) pieces.push_back(FormatValueLabel("currently", flag.current_value, quoted));
  for (const std::string& piece : pieces) {
    // A piece is kept in one part. At count 60, "type: int32" needs 11 columns and a blank, 72 in
    // all, and stays on the line; at count 68 it would reach 80 and wraps.
    if (count + static_cast<int>(piece.size()) + 1 < kLineWidth) {
      out += " ";
      count += 1;
    } else {
      out += kContinuation;
      count = kContinuationIndent;
    }
    out += piece;
    count += static_cast<int>(piece.size());
  }
  out += "\n";
  return out;
}

bool FileMatchesAny(const std::string& file, const std::vector<std::string>& substrings) {
  for (const std::string& s : substrings) {
    if (file.find(s) != std::string::npos) return true;
    // Lets "/prog." match a path without a directory: the first 5 characters of "prog.cc" are
    // compared with "prog.". An empty substring has matched above, as find returns 0 for it.
    if (!s.empty() && s[0] == '/' && file.compare(0, s.size() - 1, s, 1) == 0) return true;
  }
  return false;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string XmlEscape(const std::string& text) {
  // One pass gives the same as escaping every '&' first and every '<' after.
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

void AppendXmlTag(std::string* out, const char* tag, const std::string& value) {
  *out += "<" + std::string(tag) + ">" + XmlEscape(value) + "</" + tag + ">";
}

std::vector<std::string> MainFileSubstrings(const char* short_name) {
  const std::string stem = std::string("/") + short_name;
  return {stem + ".", stem + "-main.", stem + "_main."};
}

void ShowFlagsMatching(const char* program, const std::vector<std::string>& substrings,
                       const std::vector<std::string>& prefixes) {
  std::fprintf(stdout, "%s: %s\n", PathBaseName(program), GetUsageMessage());
  std::string last_file;
  bool first_directory = true;
  bool printed = false;
  for (const FlagInfo& flag : GetAllFlagInfo()) {
    if (!substrings.empty() || !prefixes.empty()) {
      bool keep = FileMatchesAny(flag.filename, substrings);
      for (const std::string& prefix : prefixes) {
        if (flag.filename.compare(0, prefix.size(), prefix) == 0) keep = true;
      }
      if (!keep) continue;
    }
    if (flag.description == kStrippedHelpText) continue;
    // Headings depend on flags of one file being adjacent in the list; a file that came up again
    // later would get a second heading.
    if (flag.filename != last_file) {
      if (DirectoryOf(flag.filename) != DirectoryOf(last_file)) {
        if (!first_directory) std::fputs("\n\n", stdout);
        first_directory = false;
      }
      std::fprintf(stdout, "\n  Flags from %s:\n", flag.filename.c_str());
      last_file = flag.filename;
    }
    std::fputs(FormatFlagHelp(flag).c_str(), stdout);
    printed = true;
  }
  // The hint belongs to substring searches; a listing by prefixes alone ends without it.
  if (!printed && !substrings.empty()) {
    std::fputs("\n  No modules matched: use -helpfull\n", stdout);
  }
}

void ShowFlagsRestricted(const char* program, const std::string& restrict) {
  std::vector<std::string> substrings;
  if (!restrict.empty()) substrings.push_back(restrict);
  ShowFlagsMatching(program, substrings, {});
}

namespace {

void ShowPackages(const char* program, const std::vector<std::string>& main_substrings) {
  std::vector<std::string> packages;
  const std::string label = GetBuildInfo().target_label;
  // A label "//a/b:c" gives the prefix "a/b/": the colon is at 5, so 3 characters are taken from
  // position 2. The closing '/' keeps "a/bc/x.cc" from matching.
  if (label.compare(0, 2, "//") == 0) {
    const size_t colon = label.find(':', 2);
    if (colon != std::string::npos) packages.push_back(label.substr(2, colon - 2) + "/");
  }
  std::string last_directory;
  for (const FlagInfo& flag : GetAllFlagInfo()) {
    if (!FileMatchesAny(flag.filename, main_substrings)) continue;
    const std::string directory = DirectoryOf(flag.filename);
    // Drops consecutive repeats only. A directory listed twice does no harm, since a flag is kept
    // once however many prefixes match it.
    if (!directory.empty() && directory != last_directory) {
      packages.push_back(directory + "/");
      VLOG(7) << "Found package: " + directory;
      last_directory = directory;
    }
  }
  if (packages.empty()) {
    LOG(WARNING) << "Unable to find a package for file=" + std::string(program);
  } else {
    ShowFlagsMatching(program, {}, packages);
  }
  std::fputs("\nTry --helpfull to get a list of all flags.\n", stdout);
}

void ShowXmlReport(const char* program) {
  std::string out = "<?xml version=\"1.0\"?>\n<AllFlags>\n";
  out += "<program>" + XmlEscape(PathBaseName(program)) + "</program>\n";
  out += "<usage>" + XmlEscape(GetUsageMessage()) + "</usage>\n";
  for (const FlagInfo& flag : GetAllFlagInfo()) {
    if (flag.description == kStrippedHelpText) continue;
    out += "<flag>";
    AppendXmlTag(&out, "file", flag.filename);
    AppendXmlTag(&out, "name", flag.name);
    AppendXmlTag(&out, "meaning", flag.description);
    AppendXmlTag(&out, "default", flag.default_value);
    AppendXmlTag(&out, "current", flag.current_value);
    AppendXmlTag(&out, "type", flag.type);
    out += "</flag>\n";
  }
  out += "</AllFlags>\n";
  std::fputs(out.c_str(), stdout);
}

void ShowBuildInfo() {
  const BuildInfo& info = GetBuildInfo();
  std::fprintf(stdout, "%s\n", ProgramShortName());
  std::fprintf(stdout, "%s\n", info.timestamp);
  std::fprintf(stdout, "Built by %s\n", info.builder);
  std::fprintf(stdout, "Built as %s\n", info.target_label);
  // The first character is read directly, so source_baseline and release_label must not be null;
  // an empty one leaves its line out.
  if (info.source_baseline[0] != '\0')
    std::fprintf(stdout, "Built from %s\n", info.source_baseline);
  if (info.release_label[0] != '\0') std::fprintf(stdout, "Build label: %s\n", info.release_label);
  std::fprintf(stdout, "Build tool: %s\n", info.tool);
  std::fprintf(stdout, "Build target %s\n", info.output_path);
  std::fprintf(stdout, "Built with --verifiable=%s\n", info.verifiable ? "true" : "false");
  std::fprintf(stdout, "Build FDO type: %s\n", info.fdo_type);
  std::fprintf(stdout, "Build LTO type: %s\n", info.lto_type);
  std::fprintf(stdout, "No PAKMOR version info\n");
}

}  // namespace

int HandleHelpRequests() {
  using namespace help_settings;
  HandleCompletionRequest();
  const char* program = ProgramInvocationName();
  const std::vector<std::string> main_substrings = MainFileSubstrings(ProgramShortName());
  int result = -1;
  if (help_main) {
    ShowFlagsMatching(program, main_substrings, {});
    result = 1;
  } else if (helpfull) {
    ShowFlagsRestricted(program, "");
    result = 1;
  } else if (!help_module.empty()) {
    // The added '/' and '.' make this a whole file name without its extension: "foo" matches
    // "x/foo.cc" but not "x/myfoo.cc". help_match below is used as it stands.
    ShowFlagsRestricted(program, "/" + help_module + ".");
    result = 1;
  } else if (!help_match.empty()) {
    ShowFlagsRestricted(program, help_match);
    result = 1;
  } else if (help_package || help_package_alt) {
    ShowPackages(program, main_substrings);
    result = 1;
  } else if (help_xml) {
    ShowXmlReport(program);
    result = 1;
  } else if (build_info) {
    ShowBuildInfo();
    result = 0;
  } else if (exit_after_help_check) {
    result = 0;
  }
  std::fflush(stdout);
  return result;
}

void HandleHelpRequestsAndExit() {
  const int result = HandleHelpRequests();
  if (result != -1) std::exit(result);
}

}  // namespace base
