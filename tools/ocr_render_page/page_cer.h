// The character error rate of a page read: the Levenshtein distance over code
// points between the recognised and the true text, divided by the number of
// true code points. Both texts are normalised first: each line trimmed, every
// run of whitespace (form feeds included) collapsed to one space, empty lines
// dropped, lines joined by "\n". The Java end-to-end test computes the same.
#ifndef TOOLS_OCR_RENDER_PAGE_PAGE_CER_H_
#define TOOLS_OCR_RENDER_PAGE_PAGE_CER_H_

#include <cstdint>
#include <string>

namespace ocr {
namespace pages {

// `text` normalised as above (invalid UTF-8 bytes count as one code point
// each).
std::u32string NormalizePageText(const std::string& text);

// Edit distance over code points.
int64_t EditDistance(const std::u32string& a, const std::u32string& b);

// The error counts of one page; rate() is errors / truth (0 for an empty
// truth read as empty, 1 for an empty truth read as anything).
struct PageErrors {
  int64_t errors = 0;
  int64_t truth = 0;
  double rate() const {
    return truth > 0 ? static_cast<double>(errors) / truth : (errors > 0 ? 1.0 : 0.0);
  }
  void Add(const PageErrors& other) {
    errors += other.errors;
    truth += other.truth;
  }
};
PageErrors CompareText(const std::string& recognised, const std::string& truth);

}  // namespace pages
}  // namespace ocr

#endif  // TOOLS_OCR_RENDER_PAGE_PAGE_CER_H_
