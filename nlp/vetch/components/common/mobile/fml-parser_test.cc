/*
 * Checks feature-model text in both directions. Text is parsed into a descriptor and compared
 * through a compact string dump, and descriptors written out by ToFml are parsed again and
 * compared byte for byte. Malformed text ends the process, so those cases run as death tests that
 * match the message with its line, position and echoed text.
 */
#include "nlp/vetch/components/common/mobile/fml-parser.h"

#include <gtest/gtest.h>

#include <string>

namespace nlp_vetch {
namespace mobile {
namespace {

FeatureExtractorDescriptor Parse(const std::string& text) {
  FeatureExtractorDescriptor d;
  FmlParser().Parse(text, &d);
  return d;
}

// A compact dump: type, [:name], [(argument, k=v, ...)], then nested in {}.
std::string Dump(const FeatureFunctionDescriptor& f) {
  std::string s = f.type();
  if (f.has_name()) s += ":" + f.name();
  // An argument of 0 is dumped as if absent, so a descriptor holding an explicit 0 looks the same
  // here as one without an argument.
  if (f.argument() != 0 || f.parameter_size() > 0) {
    s += "(";
    if (f.argument() != 0) s += std::to_string(f.argument()) + ";";
    for (const Parameter& p : f.parameter()) s += p.name() + "=" + p.value() + ";";
    s += ")";
  }
  if (f.feature_size() > 0) {
    s += "{";
    // The space follows each nested dump, the last one too, which is why "c.d{e f}" is expected as
    // "c{d{e f } }": the dot makes d the only child of c.
    for (const auto& sub : f.feature()) s += Dump(sub) + " ";
    s += "}";
  }
  return s;
}

std::string Dump(const FeatureExtractorDescriptor& d) {
  std::string s;
  for (const auto& f : d.feature()) s += "[" + Dump(f) + "]";
  return s;
}

TEST(FmlParserTest, ParsesFeatureModels) {
  const struct {
    const char* text;
    const char* dump;
  } kCases[] = {
      {"a(x=1) b:n c.d{e f}", "[a(x=1;)][b:n][c{d{e f } }]"},
      {"a # comment\nb", "[a][b]"},
      {"a(3,y=q)", "[a(3;y=q;)]"},
      {"a(v=\"two words, (x)\")", "[a(v=two words, (x);)]"},
      {"a:\"quoted name\"", "[a:quoted name]"},
      {"a(x=-1.5,y=_z/w-1)", "[a(x=-1.5;y=_z/w-1;)]"},
      {"  \n", ""},
      {"continuous-bag-of-ngrams(include_terminators=true,id_dim=1000,size=2)",
       "[continuous-bag-of-ngrams(include_terminators=true;id_dim=1000;size=2;)]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Dump(Parse(c.text)), c.dump) << c.text;
  }
}

// EXPECT_DEATH reads its expectation as a regular expression, so the parentheses, braces and dots
// of a message need a backslash to match literally.
std::string EscapeRegex(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(FmlParserDeathTest, ErrorsNameLinePositionAndTheTextReadSoFar) {
  const struct {
    const char* text;
    const char* message;
  } kCases[] = {
      {"a()", "line 1, position 3: Syntax error in parameter list\n    a() <--HERE"},
      {"a(x)", "line 1, position 4: = expected\n    a(x) <--HERE"},
      {"a(x=)", "line 1, position 5: Parameter value expected\n    a(x=) <--HERE"},
      {"a(x=1", "line 1, position 6: ) expected\n    a(x=1 <--HERE"},
      {"=a", "line 1, position 1: Feature type name expected\n    = <--HERE"},
      {"a =", "line 1, position 3: Invalid syntax: feature expected\n    a = <--HERE"},
      {"a(x=\"abc", "line 1, position 5: Unterminated string\n    a(x=\"abc <--HERE"},
      {"a\n b()", "line 2, position 4: Syntax error in parameter list\n     b() <--HERE"},
      {"a:(", "line 1, position 3: Feature name expected\n    a:( <--HERE"},
      {"a{b =}", "line 1, position 5: Feature type name expected\n    a{b = <--HERE"},
  };
  for (const auto& c : kCases) {
    EXPECT_DEATH(Parse(c.text), EscapeRegex(std::string("Error in feature model, ") + c.message))
        << c.text;
  }
  // A parameter value such as x=-1.5 is kept as text, but a bare argument has to be an integer, so
  // 1.5 fails in conversion.
  EXPECT_DEATH(Parse("a(1.5)"), "Error parsing \"1\\.5\"");
}

TEST(FmlParserTest, ToFmlParsesBackToTheSameDescriptor) {
  for (const char* text : {"a(x=1) b c.d{e f(3,g=\"h i\")}", "a.b.c(k=v)", "x{y z{u v}}"}) {
    const FeatureExtractorDescriptor d = Parse(text);
    std::string fml;
    for (const auto& f : d.feature()) {
      // ToFml appends to the string, so the loop collects the top-level features, and the added
      // space keeps neighbours apart when the text is parsed again.
      ToFml(f, &fml);
      fml += " ";
    }
    const FeatureExtractorDescriptor again = Parse(fml);
    EXPECT_EQ(again.SerializeAsString(), d.SerializeAsString()) << text << " -> " << fml;
  }
}

TEST(FmlParserTest, ToFmlQuotesValuesAndOmitsEmptyParentheses) {
  const FeatureExtractorDescriptor d = Parse("a b(id_dim=1000,size=2) c(7)");
  std::string a, b, c;
  ToFml(d.feature(0), &a);
  ToFml(d.feature(1), &b);
  ToFml(d.feature(2), &c);
  EXPECT_EQ(a, "a");
  EXPECT_EQ(b, "b(id_dim=\"1000\",size=\"2\")");
  EXPECT_EQ(c, "c(7)");
}

}  // namespace
}  // namespace mobile
}  // namespace nlp_vetch
