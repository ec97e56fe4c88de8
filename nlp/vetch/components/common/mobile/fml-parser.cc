/*
 * Reads feature-model text into nested function descriptors by recursive descent, and writes such
 * descriptors back as text. The parser holds one item of lookahead: each grammar method starts
 * with its first item already loaded and leaves the item after its construct for the caller. Items
 * come from skipping blanks and comments, then classifying what follows. A syntax error ends the
 * process, so features already added need no undoing.
 */
#include "nlp/vetch/components/common/mobile/fml-parser.h"

#include <cctype>

#include "base/logging.h"
#include "nlp/vetch/components/common/mobile/utils.h"

namespace nlp_vetch {
namespace mobile {

void FmlParser::Initialize(const std::string& source) {
  source_ = source;
  current_ = 0;
  line_number_ = 1;
  line_start_ = 0;
  Next();
}

// Positions count bytes from 1. For "a=" the item '=' starts at offset 1, giving position 2, and
// the excerpt runs to current_, past the item, so the marker stands behind it.
void FmlParser::Error(const std::string& error_message) {
  const size_t shown = current_ < source_.size() ? current_ : source_.size();
  LOG(FATAL) << "Error in feature model, line " << item_line_number_ << ", position "
             << (static_cast<int64_t>(item_start_) - static_cast<int64_t>(line_start_) + 1) << ": "
             << error_message << "\n    " << source_.substr(line_start_, shown - line_start_)
             << " <--HERE";
  __builtin_unreachable();
}

void FmlParser::Next() {
  // White space and '#' comments, counting the lines they pass.
  while (!AtEnd()) {
    const char c = Current();
    // The newline ending a comment is left for the branch below, which counts it.
    if (c == '#') {
      while (!AtEnd() && Current() != '\n') ++current_;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (c == '\n') {
        ++line_number_;
        line_start_ = current_ + 1;
      }
      ++current_;
    } else {
      break;
    }
  }
  item_start_ = current_;
  item_line_number_ = line_number_;
  NextItem();
}

void FmlParser::NextItem() {
  item_text_.clear();
  if (AtEnd()) {
    item_type_ = END;
    return;
  }
  const char c = Current();
  if (c == '"') {
    ++current_;
    const size_t start = current_;
    // Strings have no escapes, so a value cannot hold a double quote; newlines are allowed and
    // must be counted here because Next does not see them.
    while (!AtEnd() && Current() != '"') {
      if (Current() == '\n') {
        ++line_number_;
        line_start_ = current_ + 1;
      }
      ++current_;
    }
    if (AtEnd()) Error("Unterminated string");
    item_text_ = source_.substr(start, current_ - start);
    item_type_ = STRING;
    ++current_;  // the closing quote
    return;
  }
  if (IsValidCharAtStartOfNumber(c)) {
    const size_t start = current_++;
    while (!AtEnd() && IsValidCharInsideNumber(Current())) ++current_;
    item_text_ = source_.substr(start, current_ - start);
    item_type_ = NUMBER;
    return;
  }
  // A '-' may continue a name but not start one, so continuous-bag-of-ngrams is one item while -5
  // is a number.
  if (IsValidCharAtStartOfIdentifier(c)) {
    const size_t start = current_++;
    while (!AtEnd() && IsValidCharInsideIdentifier(Current())) ++current_;
    item_text_ = source_.substr(start, current_ - start);
    item_type_ = NAME;
    return;
  }
  // The cast keeps bytes above 127 positive; with a signed char, 0xFF would become -1 and pass for
  // NAME.
  item_type_ = static_cast<unsigned char>(c);
  ++current_;
}

void FmlParser::Parse(const std::string& source, FeatureExtractorDescriptor* result) {
  Initialize(source);
  while (item_type_ == NAME) {
    const std::string type = item_text_;
    Next();
    // Without this check the '=' would only be reported by the more general message after the
    // loop.
    if (item_type_ == '=') Error("Invalid syntax: feature expected");
    FeatureFunctionDescriptor* feature = result->add_feature();
    feature->set_type(type);
    ParseFeature(feature);
  }
  if (item_type_ != END) Error("Feature type name expected");
}

void FmlParser::ParseFeature(FeatureFunctionDescriptor* result) {
  if (item_type_ == '(') {
    Next();
    // At least one parameter is required, so empty parentheses are an error.
    ParseParameter(result);
    while (item_type_ == ',') {
      Next();
      ParseParameter(result);
    }
    if (item_type_ != ')') Error(") expected");
    Next();
  }
  if (item_type_ == ':') {
    Next();
    if (item_type_ != NAME && item_type_ != STRING) Error("Feature name expected");
    result->set_name(item_text_);
    Next();
  }
  if (item_type_ == '{') {
    Next();
    while (item_type_ == NAME) {
      FeatureFunctionDescriptor* sub = result->add_feature();
      sub->set_type(item_text_);
      Next();
      ParseFeature(sub);
    }
    if (item_type_ != '}') Error("Feature type name expected");
    Next();
  } else if (item_type_ == '.') {
    // The rest of the chain belongs to the new child: in c.d{e f}, c gets d, and d gets e and f.
    Next();
    if (item_type_ != NAME) Error("Feature type name expected");
    FeatureFunctionDescriptor* sub = result->add_feature();
    sub->set_type(item_text_);
    Next();
    ParseFeature(sub);
  }
}

void FmlParser::ParseParameter(FeatureFunctionDescriptor* result) {
  if (item_type_ == NUMBER) {
    result->set_argument(utils::ParseOrDie(item_text_, utils::ParseInt32));
    Next();
    return;
  }
  if (item_type_ != NAME) Error("Syntax error in parameter list");
  Parameter* parameter = result->add_parameter();
  parameter->set_name(item_text_);
  Next();
  if (item_type_ != '=') Error("= expected");
  Next();
  if (item_type_ != NAME && item_type_ != NUMBER && item_type_ != STRING) {
    Error("Parameter value expected");
  }
  // The value stays text whatever its item type, so 010 keeps its zero and the base is decided
  // when the parameter is read.
  parameter->set_value(item_text_);
  Next();
}

bool FmlParser::IsValidCharAtStartOfIdentifier(char c) const {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '/';
}

bool FmlParser::IsValidCharInsideIdentifier(char c) const {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == '_';
}

bool FmlParser::IsValidCharAtStartOfNumber(char c) const {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-';
}

bool FmlParser::IsValidCharInsideNumber(char c) const {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
}

namespace {

void ToFmlFunction(const FeatureFunctionDescriptor& function, std::string* output) {
  output->append(function.type());
  // Argument 0 counts as absent: f(0) is written as plain f, while argument 3 with size=2 gives
  // f(3,size="2").
  if (function.argument() == 0 && function.parameter_size() == 0) return;
  output->append("(");
  bool first = true;
  if (function.argument() != 0) {
    output->append(std::to_string(function.argument()));
    first = false;
  }
  for (const Parameter& p : function.parameter()) {
    if (!first) output->append(",");
    first = false;
    output->append(p.name()).append("=\"").append(p.value()).append("\"");
  }
  output->append(")");
}

}  // namespace

void ToFml(const FeatureFunctionDescriptor& function, std::string* output) {
  const FeatureFunctionDescriptor* f = &function;
  ToFmlFunction(*f, output);
  // Single children are followed in a loop and joined by dots; braces appear only for several. The
  // tree of c.d{e f} comes out as "c.d { e f } " with a trailing space, and names given after ':'
  // are not written.
  while (f->feature_size() == 1) {
    f = &f->feature(0);
    output->append(".");
    ToFmlFunction(*f, output);
  }
  if (f->feature_size() > 1) {
    output->append(" { ");
    for (int i = 0; i < f->feature_size(); ++i) {
      if (i > 0) output->append(" ");
      ToFml(f->feature(i), output);
    }
    output->append(" } ");
  }
}

}  // namespace mobile
}  // namespace nlp_vetch
