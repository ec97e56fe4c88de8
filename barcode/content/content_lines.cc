/*
 * Turns text into a list of properties in two passes: the whole text is unfolded first, then each
 * line is cut at its first colon and the part before it at semicolons.
 */
#include "barcode/content/content_lines.h"

#include "barcode/text_util.h"

namespace barcode {

namespace {

std::string Unfold(const std::string& text) {
  std::string no_cr;
  no_cr.reserve(text.size());
  for (char c : text) {
    if (c != '\r') no_cr.push_back(c);
  }
  std::string out;
  out.reserve(no_cr.size());
  for (size_t i = 0; i < no_cr.size(); ++i) {
    // With carriage returns already gone, one test covers both line-ending styles. Just one blank
    // is removed, so a second one stays as content.
    if (no_cr[i] == '\n' && i + 1 < no_cr.size() && IsBlank(no_cr[i + 1])) {
      ++i;  // the blank goes with the line break
      continue;
    }
    out.push_back(no_cr[i]);
  }
  return out;
}

}  // namespace

std::vector<ContentLine> ParseContentLines(const std::string& text) {
  std::vector<ContentLine> lines;
  for (const std::string& line : SplitString(Unfold(text), '\n')) {
    // Later colons belong to the value: "NOTE:a:b" has the value "a:b".
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 1 == line.size()) continue;
    std::vector<std::string> head = SplitString(line.substr(0, colon), ';');
    if (head.empty()) continue;
    ContentLine out;
    out.name = head[0];
    out.value = line.substr(colon + 1);
    StripCharacters(&out.value, " \t");
    for (size_t i = 1; i < head.size(); ++i) {
      if (head[i].empty()) continue;
      std::vector<std::string> parts = SplitString(head[i], '=');
      if (parts.size() == 1) {
        // The empty name keeps both vectors in step, so one index serves both.
        out.param_names.emplace_back();
        out.param_values.push_back(parts[0]);
      } else {
        out.param_names.push_back(parts[0]);
        out.param_values.push_back(parts[1]);
      }
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

}  // namespace barcode
