// The feature-model language: the text form in which a model names its
// feature functions, for example
//   continuous-bag-of-ngrams(id_dim=1000,size=2) c.d{e f}
// FmlParser reads it into a FeatureExtractorDescriptor; ToFml writes it back.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_FML_PARSER_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_FML_PARSER_H_

#include <string>

#include "nlp/vetch/components/common/mobile/feature-extractor.pb.h"

namespace nlp_vetch {
namespace mobile {

class FmlParser {
 public:
  // Appends the features of `source` to `result`. Feature models come with
  // the compiled-in model, so an error is a model defect and fatal:
  // "Error in feature model, line L, position P: <what>", then the line read
  // so far followed by " <--HERE".
  void Parse(const std::string& source, FeatureExtractorDescriptor* result);

 private:
  // Item types; any other item is a single character, typed by its code.
  enum ItemTypes { END = 0, NAME = -1, NUMBER = -2, STRING = -3 };

  void Initialize(const std::string& source);
  [[noreturn]] void Error(const std::string& error_message);
  void Next();
  void NextItem();
  void ParseParameter(FeatureFunctionDescriptor* result);
  void ParseFeature(FeatureFunctionDescriptor* result);
  bool IsValidCharAtStartOfIdentifier(char c) const;
  bool IsValidCharInsideIdentifier(char c) const;
  bool IsValidCharAtStartOfNumber(char c) const;
  bool IsValidCharInsideNumber(char c) const;
  char Current() const { return current_ < source_.size() ? source_[current_] : '\0'; }
  bool AtEnd() const { return current_ >= source_.size(); }

  std::string source_;
  size_t current_ = 0;
  int line_number_ = 0;
  size_t line_start_ = 0;
  size_t item_start_ = 0;
  int item_line_number_ = 0;
  int item_type_ = END;
  std::string item_text_;
};

// Appends the text form of `function` and its nested features to `output`.
// Parameter values are written in double quotes.
void ToFml(const FeatureFunctionDescriptor& function, std::string* output);

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_FML_PARSER_H_
