/*
 * Completes a partly typed flag name and ends the process once a word was given.
 * HandleCompletionRequest reduces the word to a token and a search width, then scans all flags,
 * collecting matches and narrowing their common prefix. A common prefix longer than the token is
 * printed alone; otherwise the matches are grouped by how near their file is to the program's own
 * and printed within a line budget. The groups hold pointers into one local flag list, which must
 * stay unchanged until the output is written.
 */
#include "base/commandlineflags_completions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/commandlineflags_reporting.h"
#include "base/flag_registry.h"
#include "base/logging.h"

namespace base {

namespace completion_settings {
std::string completion_word;
int32_t completion_columns = 80;
}  // namespace completion_settings

bool RemoveTrailingChar(std::string* text, char c) {
  if (text->empty() || text->back() != c) return false;
  text->pop_back();
  return true;
}

namespace {

constexpr int kLineBudget = 98;
constexpr int kShowAllBudget = 999999;

struct Group {
  std::string header;
  std::string footer;
  std::vector<const FlagInfo*> flags;
  bool perfect = false;
  // With a header, 3 flags and a footer this gives 1 + 1 + 3 + 1 = 6; the leading 1 is the dashed
  // rule under the header.
  int Lines() const {
    return 1 + (header.empty() ? 0 : 1) + static_cast<int>(flags.size()) + (footer.empty() ? 0 : 1);
  }
};

std::string ShortForm(const FlagInfo& flag, const std::string& indent, int columns) {
  const char* quote = flag.type == "string" ? "'" : "";
  const std::string prefix =
      indent + "--" + flag.name + " [" + quote + flag.default_value + quote + "] ";
  // With 38 columns and the 26-character prefix "--num_allocated_stps [-1] " room is 12, so a
  // longer description keeps 9 characters plus "...". The return for room <= 0 must come before
  // the cast to size_t, which would make a negative room huge.
  const int room = columns - static_cast<int>(prefix.size());
  if (room <= 0) return prefix;
  if (flag.description.size() <= static_cast<size_t>(room)) return prefix + flag.description;
  // With fewer than three columns left the cut would go negative: keep only
  // the ellipsis then.
  const int cut = room > 3 ? room - 3 : 0;
  return prefix + flag.description.substr(0, cut) + "...";
}

void ReplaceFirst(std::string* text, const std::string& from, const std::string& to) {
  const size_t pos = text->find(from);
  if (pos != std::string::npos) text->replace(pos, from.size(), to);
}

std::string LongForm(const FlagInfo& flag, const std::string& indent, int columns) {
  std::string text = FormatFlagHelp(flag);
  ReplaceFirst(&text, "-" + flag.name, "--" + flag.name);
  // The blank before each piece becomes a line end with a four-blank indent.
  ReplaceFirst(&text, " type:", "\n    type:");
  ReplaceFirst(&text, " default:", "\n    default:");
  std::string out =
      indent + " Details for '--" + flag.name + "':\n" + text + "    defined: " + flag.filename;
  // If FormatFlagHelp had already wrapped before a piece, the replacement above takes one of its
  // six indent blanks and leaves a line of five. Those 7 characters shrink to one line end here.
  for (size_t pos; (pos = out.find("\n     \n")) != std::string::npos;) {
    out.replace(pos, 7, "\n");
  }
  // Pad every line to the terminal width so the entry stays one candidate.
  const int c = columns > 1 ? columns : 1;
  // Goes from front to back because each replacement shifts what follows: with c = 40 a line end
  // at position 37 becomes 3 blanks and the next line starts at 40. c is at least 1, so the modulo
  // is defined.
  for (size_t m; (m = out.find('\n')) != std::string::npos;) {
    int blanks = c - static_cast<int>(m % c);
    if (blanks > c - 1) blanks = c - 1;
    out.replace(m, 1, std::string(blanks, ' '));
  }
  return out;
}

}  // namespace

void HandleCompletionRequest() {
  const std::string& word = completion_settings::completion_word;
  if (word.empty()) return;
  const int columns = completion_settings::completion_columns;

  std::string token = word;
  if (!token.empty() && token[0] == '"') token.erase(0, 1);
  while (!token.empty() && token[0] == '-') token.erase(0, 1);
  int questions = 0;
  bool plus = false;
  // Takes up to three '?' and one '+' off the end in any order: "stps?+" and "stps+?" both leave
  // "stps" with one question. A fourth '?' stays in the token.
  for (;;) {
    if (questions < 3 && RemoveTrailingChar(&token, '?')) {
      ++questions;
    } else if (!plus && RemoveTrailingChar(&token, '+')) {
      plus = true;
    } else {
      break;
    }
  }
  const bool name_search = questions >= 1;
  const bool file_search = questions >= 2;
  const bool description_search = questions >= 3;
  const bool show_all = plus;

  const std::vector<FlagInfo> all = GetAllFlagInfo();
  std::vector<const FlagInfo*> matches;
  std::string common;
  for (const FlagInfo& flag : all) {
    const bool match = token.empty() || flag.name.compare(0, token.size(), token) == 0 ||
                       (name_search && flag.name.find(token) != std::string::npos) ||
                       (file_search && flag.filename.find(token) != std::string::npos) ||
                       (description_search && flag.description.find(token) != std::string::npos);
    if (!match) continue;
    if (matches.empty()) {
      common = flag.name;
    } else {
      size_t n = 0;
      while (n < common.size() && n < flag.name.size() && common[n] == flag.name[n]) ++n;
      common.resize(n);
    }
    matches.push_back(&flag);
  }
  // For "num_al" the common prefix "num_allocated_" is longer, 14 characters against 6, and is
  // printed. With '?' the result need not begin with the token: "stps?" can give
  // "--num_allocated_stps". Without a match common is empty and the next check ends the process.
  if (token.size() < common.size()) {
    std::fprintf(stdout, "--%s", common.c_str());
    std::fflush(stdout);
    std::exit(0);
  }
  if (matches.empty()) {
    VLOG(1) << "There were no matching flags, returning nothing.";
    std::exit(0);
  }

  static const char* const kSuffixes[] = {".",      "-main.",     "_main.",    "-test.",
                                          "_test.", "-unittest.", "_unittest."};
  std::string module;
  const std::string stem = std::string("/") + ProgramShortName();
  for (const FlagInfo& flag : all) {
    bool found = false;
    for (const char* suffix : kSuffixes) {
      if (flag.filename.find(stem + suffix) != std::string::npos) found = true;
    }
    if (found) {
      module = flag.filename;
      break;
    }
  }
  const std::string package = DirectoryOf(module);

  Group perfect{"", std::string(10, '='), {}, true};
  Group module_group{"-* Matching module flags *-", std::string(27, '='), {}};
  Group package_group{"-* Matching package flags *-", std::string(28, '='), {}};
  Group sub_package{"-* Matching sub-package flags *-", std::string(32, '='), {}};
  Group other{"-* Other flags *-", "", {}};
  std::vector<const FlagInfo*> ungrouped;
  for (const FlagInfo* flag : matches) {
    if (flag->name == token) {
      perfect.flags.push_back(flag);
    } else if (!module.empty() && flag->filename == module) {
      module_group.flags.push_back(flag);
    } else if (!package.empty() && flag->filename.find(package) != std::string::npos) {
      const size_t p = flag->filename.find(package);
      // The search starts past the '/' that follows the package: for "a/b", the file "a/b/c.cc"
      // has no further '/' and is in the package itself, while "a/b/d/e.cc" is below it.
      if (flag->filename.find('/', p + package.size() + 1) == std::string::npos) {
        package_group.flags.push_back(flag);
      } else {
        sub_package.flags.push_back(flag);
      }
    } else {
      ungrouped.push_back(flag);
    }
  }

  const int budget = show_all ? kShowAllBudget : kLineBudget;
  std::vector<const Group*> chosen;
  int lines = 0;
  if (!perfect.flags.empty()) {
    chosen.push_back(&perfect);
    lines += perfect.Lines();
  }
  // A group is taken whole while the count is under the budget, so the last one taken may pass it;
  // the writing loop below does the cutting.
  for (const Group* g : {&module_group, &package_group, &sub_package}) {
    if (!g->flags.empty() && lines < budget) {
      chosen.push_back(g);
      lines += g->Lines();
    }
  }
  if (lines < budget) {
    other.flags = ungrouped;
    chosen.push_back(&other);
  }

  // The subtraction cannot wrap: the "other" group is left out only when lines has reached the
  // budget, which takes an earlier chosen group.
  const std::string indent(chosen.size() - 1, ' ');
  std::vector<std::string> out;
  int remaining = budget;
  size_t written = 0;
  for (size_t gi = 0; gi < chosen.size(); ++gi) {
    const Group& g = *chosen[gi];
    if (!g.header.empty()) {
      if (remaining < 2) continue;
      out.push_back(indent + g.header);
      out.push_back(indent + std::string(g.header.size(), '-'));
      remaining -= 2;
    }
    for (const FlagInfo* flag : g.flags) {
      if (remaining < 1) break;
      out.push_back(gi == 0 && g.perfect ? LongForm(*flag, indent, columns)
                                         : ShortForm(*flag, indent, columns));
      --remaining;
      ++written;
    }
    if (remaining >= 1 && !g.footer.empty()) {
      out.push_back(indent + g.footer);
      --remaining;
    }
  }
  out.push_back(written == matches.size() ? "~" : "~ (Remaining flags hidden) ~");
  for (const std::string& line : out) std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace base
