/*
 * Checks the shared mutator driver through a probe that is registered and created by name like a
 * real mutator. The probe records the count and texts it was given in one static record, then may
 * damage a line or fail, as its settings string says. Each test builds a candidate list, calls
 * RunMutator and compares both the record and the remaining list. The death tests cover an unknown
 * name and a second registration from a different path.
 */
#include "ocr/scene/recognition/mutator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ocr {
namespace scene {
namespace {

// What the last ProbeMutator run saw.
struct ProbeRecord {
  int count = -1;
  std::vector<std::string> texts;
};
// A function-local static, so the record outlives the mutators that fill it; a test must read it
// before the next run overwrites it.
ProbeRecord& Probe() {
  static ProbeRecord record;
  return record;
}

// Records its input; its settings bytes script damage done after looking:
// "nan" sets the confidence of the last candidate to NaN, "empty" clears the
// text of the first, "fail" answers false.
class ProbeMutator : public Mutator {
 public:
  explicit ProbeMutator(const MutatorSettings& s) : Mutator(s), script_(s.settings()) {}
  bool Run(Pix*, Pix*, const std::vector<int>*, int count, LineCandidates* candidates) override {
    Probe().count = count;
    Probe().texts.clear();
    // Dereferences without a null check, relying on RunMutator to have removed null entries
    // beforehand.
    for (const auto& line : *candidates) Probe().texts.push_back(line->utf8_string());
    // The damage follows the recording, so the texts show the input while the damaged line tests
    // the second cleaning.
    if (script_ == "nan" && !candidates->empty()) candidates->back()->set_confidence(NAN);
    if (script_ == "empty" && !candidates->empty()) candidates->front()->clear_utf8_string();
    return script_ != "fail";
  }

 private:
  std::string script_;
};
// RegistrationFromAnotherFileIsFatal depends on this path differing from the one it passes.
REGISTER_OCR_MUTATOR(ProbeMutator, "./ocr/scene/recognition/mutator_test.cc");

struct Line {
  const char* text;
  float confidence;
};

LineCandidates MakeCandidates(const std::vector<Line>& lines) {
  LineCandidates candidates;
  for (const Line& l : lines) {
    // The list takes ownership of the new line through its unique_ptr.
    candidates.emplace_back(new LineBox);
    candidates.back()->set_utf8_string(l.text);
    candidates.back()->set_confidence(l.confidence);
  }
  return candidates;
}

std::vector<std::string> Texts(const LineCandidates& candidates) {
  std::vector<std::string> texts;
  for (const auto& line : candidates) texts.push_back(line ? line->utf8_string() : "<null>");
  return texts;
}

// Not in confidence order, so the final sort is visible: it yields b, c, a, e, d.
const std::vector<Line> kFive = {{"a", 0.5f}, {"b", 0.9f}, {"c", 0.7f}, {"d", 0.1f}, {"e", 0.3f}};

TEST(MutatorTest, LimitsAroundTheRun) {
  struct Case {
    const char* name;
    // -2 stands for absent because -1 is itself a limit under test.
    int input_limit;   // -2: absent
    int output_limit;  // -2: absent
    bool drop;
    int told;
    std::vector<std::string> kept;
  };
  // In "input 2, drop" the probe is told 2, the cut leaves a and b, and the sort gives b, a. The
  // line c is lost despite its 0.7, since the cut goes by position and not by confidence.
  const Case cases[] = {
      // Without limits the mutator sees everything; the list is re-sorted.
      {"none", -2, -2, true, 5, {"b", "c", "a", "e", "d"}},
      {"input 2, drop", 2, -2, true, 2, {"b", "a"}},
      {"input 2, keep", 2, -2, false, 2, {"b", "c", "a", "e", "d"}},
      {"input 9", 9, -2, true, 5, {"b", "c", "a", "e", "d"}},
      {"output 0", -2, 0, true, 5, {}},
      {"output 3", -2, 3, true, 5, {"b", "c", "a"}},
      // A negative limit removes nothing.
      {"input -1, drop", -1, -1, true, -1, {"b", "c", "a", "e", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutatorSettings s;
    s.set_mutator_name("ProbeMutator");
    if (c.input_limit != -2) s.set_max_results_given(c.input_limit);
    if (c.output_limit != -2) s.set_max_results_kept(c.output_limit);
    // Without an input limit the count equals the list size, so dropping the unexamined lines
    // removes nothing.
    s.set_drop_results_not_given(c.drop);
    std::unique_ptr<Mutator> m = GetMutatorFromSettings(s);
    ASSERT_NE(m, nullptr);
    LineCandidates candidates = MakeCandidates(kFive);
    EXPECT_TRUE(m->RunMutator(nullptr, nullptr, nullptr, nullptr, &candidates));
    EXPECT_EQ(Probe().count, c.told);
    // The mutator sees the list in the order it was handed (the recognizer
    // sorts before the chain).
    EXPECT_EQ(Probe().texts, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(Texts(candidates), c.kept);
  }
}

TEST(MutatorTest, EmptyCandidatesAreRemovedBeforeAndAfter) {
  struct Case {
    const char* script;
    std::vector<std::string> seen;
    std::vector<std::string> kept;
  };
  // Of the seven entries only "ok" and "two" survive the first cleaning. The "nan" script then
  // spoils "two", which is last, and "empty" clears "ok", which is first; with no script the sort
  // puts "two" at 0.4 ahead of "ok" at 0.2.
  const Case cases[] = {
      {"", {"ok", "two"}, {"two", "ok"}},
      {"nan", {"ok", "two"}, {"ok"}},
      {"empty", {"ok", "two"}, {"two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    MutatorSettings s;
    s.set_mutator_name("ProbeMutator");
    s.set_settings(c.script);
    std::unique_ptr<Mutator> m = GetMutatorFromSettings(s);
    LineCandidates candidates = MakeCandidates(
        {{"zero", 0.0f}, {"ok", 0.2f}, {"neg", -0.5f}, {"nan", NAN}, {"", 0.8f}, {"two", 0.4f}});
    // Covers an entry that is already null on input, next to the lines rejected for their
    // confidence or text.
    candidates.emplace_back(nullptr);
    m->RunMutator(nullptr, nullptr, nullptr, nullptr, &candidates);
    EXPECT_EQ(Probe().texts, c.seen);
    EXPECT_EQ(Probe().count, 2);
    EXPECT_EQ(Texts(candidates), c.kept);
  }
}

TEST(MutatorTest, FailureIsReturned) {
  MutatorSettings s;
  s.set_mutator_name("ProbeMutator");
  s.set_settings("fail");
  LineCandidates candidates = MakeCandidates(kFive);
  EXPECT_FALSE(
      GetMutatorFromSettings(s)->RunMutator(nullptr, nullptr, nullptr, nullptr, &candidates));
  // A false answer does not skip the later steps or clear the list: with no limits set, all five
  // lines remain.
  EXPECT_EQ(candidates.size(), 5u);
}

TEST(MutatorTest, CreationByName) {
  // A missing name gives null, whereas an unknown name ends the process.
  EXPECT_EQ(GetMutatorFromSettings(MutatorSettings()), nullptr);
  MutatorSettings unknown;
  unknown.set_mutator_name("NoSuchMutator");
  // The expected message is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(GetMutatorFromSettings(unknown),
               "Check failed: MutatorRegisterer::IsValidName\\(settings.mutator_name\\(\\)\\) "
               "NoSuchMutator");
}

Mutator* NewProbe(const MutatorSettings& s) { return new ProbeMutator(s); }

// Constructing the registrant performs the registration, so a local object is enough to repeat the
// name under another path.
void RegisterProbeFrom(const char* header) {
  ::registration::Registrant<Mutator, const MutatorSettings&> again("ProbeMutator", header,
                                                                    &NewProbe);
}

TEST(MutatorTest, RegistrationFromAnotherFileIsFatal) {
  // The death test runs the statement in a child process, so the conflicting registration does not
  // reach the registry used by the other tests.
  EXPECT_DEATH(RegisterProbeFrom("./elsewhere.h"),
               "Object ProbeMutator is defined in different files");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
