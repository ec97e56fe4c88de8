/*
 * Measures how far a recognised page text is from the true one. CompareText sends both texts
 * through NormalizePageText, which decodes UTF-8 into code points and tidies the whitespace, and
 * then EditDistance counts the edits between the results. No state is kept between calls.
 */
#include "tools/ocr_render_page/page_cer.h"

#include <algorithm>
#include <vector>

namespace ocr {
namespace pages {
namespace {

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0x80 gives 0.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte, 0x1F for n = 2. For n = 1 it would be 0x3F
    // and turn 'A' (0x41) into 0x01, hence the separate case.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      const unsigned char d = s[i + k];
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only the lead byte is consumed, so the bytes after it are decoded afresh and a valid
    // character among them survives.
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool IsSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0;
}

}  // namespace

std::u32string NormalizePageText(const std::string& text) {
  const std::u32string all = Decode(text);
  std::u32string out;
  std::u32string line;
  auto flush = [&]() {
    // Trim and collapse.
    std::u32string clean;
    bool space = false;
    for (char32_t c : line) {
      if (IsSpace(c)) {
        // A space is only remembered here and written before the next visible character, so
        // leading and trailing runs vanish.
        space = !clean.empty();
        continue;
      }
      if (space) clean.push_back(' ');
      space = false;
      clean.push_back(c);
    }
    if (!clean.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += clean;
    }
    line.clear();
  };
  for (char32_t c : all) {
    if (c == '\n') {
      flush();
    } else {
      line.push_back(c);
    }
  }
  // The last line may have no '\n' to trigger its flush.
  flush();
  return out;
}

// Levenshtein distance in a single row: before step i, row[j] is the distance between the first i
// - 1 code points of a and the first j of b.
int64_t EditDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<int64_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value up and to the left, which the update of row[j - 1] has already overwritten.
    int64_t diagonal = row[0];
    row[0] = static_cast<int64_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int64_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

PageErrors CompareText(const std::string& recognised, const std::string& truth) {
  const std::u32string t = NormalizePageText(truth);
  PageErrors e;
  e.errors = EditDistance(NormalizePageText(recognised), t);
  e.truth = static_cast<int64_t>(t.size());
  return e;
}

}  // namespace pages
}  // namespace ocr
