// The content-line form shared by vCard and vCalendar texts:
// "NAME;PARAM=VALUE;BARE:value", one property a line, long lines folded.
#ifndef BARCODE_CONTENT_CONTENT_LINES_H_
#define BARCODE_CONTENT_CONTENT_LINES_H_

#include <string>
#include <vector>

namespace barcode {

struct ContentLine {
  // As written, not case-folded.
  std::string name;
  // Spaces and tabs stripped at both ends.
  std::string value;
  // Parameter i has name param_names[i] (empty for a bare parameter such as
  // HOME) and value param_values[i]; both vectors have the same length.
  std::vector<std::string> param_names;
  std::vector<std::string> param_values;
};

// The properties of `text` in order. Carriage returns are dropped and folded
// lines (a line feed followed by a space or tab) are joined first. Lines
// without a colon, with the colon as their last byte or with nothing before
// it are skipped.
std::vector<ContentLine> ParseContentLines(const std::string& text);

}  // namespace barcode

#endif  // BARCODE_CONTENT_CONTENT_LINES_H_
