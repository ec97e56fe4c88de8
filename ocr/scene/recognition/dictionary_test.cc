/*
 * Exercises Dictionary with small word lists written to disk and with hand-built paths in place of
 * a real beam search. Most checks use a full bonus length of 4 and a fixed score of 0.5, so the
 * expected scores can be worked out by hand. Log records are part of what is tested, which is why
 * those tests clear the log before they load anything.
 */
#include "ocr/scene/recognition/dictionary.h"

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/languages/internal/languages.h"
#include "platform/android/log.h"
#include "util/files/file.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using i18n::languages::Language;

// Stands in for the candidate record. Dictionary's templates read `codes` alone; the other fields
// do not affect the results here.
struct TestChar {
  int32_t codes[2];
  int32_t lower_codes[2];
  float score;
};
struct TestNode {
  const TestNode* parent;
  TestChar scored_char;
};
// A `second` of 0 means a candidate of one code.
TestChar Char(int32_t c, int32_t second = 0) { return TestChar{{c, second}, {c, second}, 0.0f}; }

// A chain of nodes, one per byte of the text, with a line-start node in front. The pointer from
// end() is good only while the Path lives.
class Path {
 public:
  explicit Path(const std::string& text) {
    // A first code of 0 marks the line start, where CurrentWord stops and reports that it got
    // there.
    nodes_.push_back(TestNode{nullptr, TestChar{{0, 0}, {0, 0}, 0.0f}});
    for (char c : text) nodes_.push_back(TestNode{&nodes_.back(), Char(c)});
  }
  const TestNode* end() const { return &nodes_.back(); }

 private:
  // A deque keeps its elements in place when it grows at the end; in a vector, growth would leave
  // the `parent` pointers dangling.
  std::deque<TestNode> nodes_;
};

Language Lang(const char* code) {
  Language l;
  // EXPECT rather than ASSERT, as ASSERT needs a function that returns void.
  EXPECT_TRUE(i18n::languages::LanguageFromCode(code, strlen(code), &l)) << code;
  return l;
}

// `name` in the program's own directory, which goes at exit.
std::string WriteFile(const std::string& name, const std::string& contents) {
  // One directory for the whole process, so tests that write "en.dict" replace each other's file.
  // That does no harm to a Dictionary already built, which keeps its words in memory.
  static const util::ScratchDir scratch("dictionary_test_");
  const std::string path = scratch.File(name);
  EXPECT_TRUE(file::SetContents(path, contents, file::Defaults()).ok());
  return path;
}

bool LoggedContaining(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The letters are there to show that only punctuation is stripped: if they were used as well,
// "cat" would shrink to "t".
const std::vector<int32_t> kWhitelist = {',', '.', 'a', 'b', 'c'};

// Runs first in its own process under ctest: nothing has built the character
// sets, and the whitelist's comma must still be stripped.
TEST(DictionaryTest, StripsWhitelistPunctuationAndCountsLines) {
  android_log::Clear();
  const std::string path = WriteFile("en.dict", "hello,\n,,,\nCat");
  Dictionary dictionary({path}, 4, kWhitelist, 0.5f);
  const Dictionary::Languages en = {Lang("en")};
  EXPECT_TRUE(dictionary.ContainsWord(&en, "hello"));
  EXPECT_FALSE(dictionary.ContainsWord(&en, "hello,"));
  // The line ",,," strips to nothing and must not be stored as an empty word.
  EXPECT_FALSE(dictionary.ContainsWord(&en, ""));
  EXPECT_TRUE(dictionary.ContainsWord(&en, "cat"));  // normalised
  EXPECT_TRUE(LoggedContaining("Loaded ENGLISH dictionary with 3 words from " + path));

  // This whitelist has no punctuation, so the same file keeps its commas and even ",,," becomes a
  // word.
  Dictionary no_comma({path}, 4, {'a'}, 0.5f);
  EXPECT_TRUE(no_comma.ContainsWord(&en, "hello,"));
  EXPECT_TRUE(no_comma.ContainsWord(&en, ",,,"));
}

TEST(DictionaryTest, TakesTheLanguageFromTheFileName) {
  android_log::Clear();
  const std::string fr = WriteFile("fr.dict", "bonjour\n");
  // Neither the suffix nor the rest of this name fits, so the file is skipped and "merci" stays
  // unknown in every lookup below.
  const std::string skipped = WriteFile("french.txt", "merci\n");
  const std::string de = WriteFile("de", "hallo\n");
  Dictionary dictionary({fr, skipped, de}, 4, kWhitelist, 0.5f);
  EXPECT_TRUE(LoggedContaining("Failed to extract dictionary language from file: " + skipped +
                               "\n Dictionary files should be named like: en.dict"));
  // Spanish is a valid language with no list loaded: naming it finds nothing, while a null list
  // searches them all.
  const Dictionary::Languages french = {Lang("fr")}, german = {Lang("de")}, spanish = {Lang("es")};
  struct Case {
    const Dictionary::Languages* languages;
    const char* word;
    bool found;
  } cases[] = {
      {&french, "bonjour", true}, {&german, "bonjour", false}, {&german, "hallo", true},
      {&french, "merci", false},  {nullptr, "hallo", true},    {&spanish, "hallo", false},
      {nullptr, "merci", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dictionary.ContainsWord(c.languages, c.word), c.found) << c.word;
  }
  dictionary.MergeDictionaries();
  EXPECT_TRUE(dictionary.ContainsWord(nullptr, "bonjour"));
  // Merging must not leak French words into a lookup that names German.
  EXPECT_FALSE(dictionary.ContainsWord(&german, "bonjour"));
}

TEST(DictionaryTest, ChecksWholeWords) {
  const std::string path = WriteFile("en.dict", "hello\n");
  Dictionary dictionary({path}, 4, kWhitelist, 0.5f);
  // "he11o" mixes letters and digits, so it is neither numeric nor a listed word; the empty string
  // is accepted because it has no character that fails.
  struct Case {
    bool accept;
    const char* word;
    bool found;
  } cases[] = {
      {false, "Hello", true}, {true, "2019", true},   {false, "2019", false},
      {true, "1,5.", true},   {true, "he11o", false}, {true, "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dictionary.IsWordInDictionary(nullptr, c.accept, c.word), c.found) << c.word;
  }
}

TEST(DictionaryTest, ScoresCandidates) {
  struct Case {
    const char* words_file_contents;
    const char* path;
    std::vector<TestChar> candidates;
    // One inner list per candidate and one value per code, so a candidate without codes expects an
    // empty list.
    std::vector<std::vector<float>> expected;
  } cases[] = {
      // 1 + 3 x 0.5 x 3/4 for the space; a letter earns the fixed score.
      {"cat\nca\n", "cat", {Char(' '), Char('x'), Char('-')}, {{2.125f}, {0.5f}, {2.125f}}},
      {"dog\n", "cat", {Char(' ')}, {{0.0f}}},
      // Digits need no lookup; four characters get the full bonus.
      {"dog\n", "2019", {Char(' ')}, {{3.0f}}},
      {"dog\n", "", {Char(' ')}, {{1.0f}}},
      {"dog\n", "cat ", {Char(' ')}, {{0.0f}}},
      // "a " completes "ca" (L = 2); its second value is the fixed score.
      {"cat\nca\n", "c", {Char('a', ' ')}, {{1.5f, 0.5f}}},
      // Punctuation counts in L but not in the bonus length.
      {"cat\n", "cat.", {Char(' ')}, {{2.5f}}},
      {"cat\n", "..", {Char(' ')}, {{0.0f}}},
      {"cat\n", "cat", {Char(0)}, {{}}},
  };
  for (const Case& c : cases) {
    // Each case replaces the file before its own Dictionary reads it.
    const std::string file = WriteFile("en.dict", c.words_file_contents);
    Dictionary dictionary({file}, 4, kWhitelist, 0.5f);
    Path path(c.path);
    Dictionary::CandidateScores scores;
    dictionary.ScoreCandidates(c.candidates, nullptr, path.end(), &scores);
    ASSERT_EQ(scores.size(), c.expected.size()) << c.path;
    for (size_t i = 0; i < scores.size(); ++i) {
      // Exact comparison works because these scores, such as 2.125, are sums of powers of two and
      // have no rounding error.
      EXPECT_EQ(std::vector<float>(scores[i].begin(), scores[i].end()), c.expected[i])
          << c.path << " candidate " << i;
    }
  }
}

// A node holding a space and a letter starts a word at its letter: the word
// does not reach back past the space into the node before.
TEST(DictionaryTest, WordStartsAfterASpaceInsideATwoCodeNode) {
  const std::string file = WriteFile("en.dict", "cat\n");
  Dictionary dictionary({file}, 4, kWhitelist, 0.5f);
  const TestNode root{nullptr, TestChar{{0, 0}, {0, 0}, 0.0f}};
  const TestNode x{&root, Char('x')};
  // Its codes are read last to first: "c" joins "t" and "a", then the space ends the walk. The
  // word is "cat", three letters, hence 1 + 3 x 0.375 = 2.125.
  const TestNode space_c{&x, Char(' ', 'c')};
  const TestNode a{&space_c, Char('a')};
  const TestNode t{&a, Char('t')};
  Dictionary::CandidateScores scores;
  dictionary.ScoreCandidates(std::vector<TestChar>{Char(' ')}, nullptr, &t, &scores);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(std::vector<float>(scores[0].begin(), scores[0].end()), std::vector<float>{2.125f});
}

TEST(DictionaryTest, WordEndScoreDropsTheBase) {
  const std::string file = WriteFile("en.dict", "cat\n");
  Dictionary dictionary({file}, 4, kWhitelist, 0.5f);
  Path cat("cat"), cow("cow");
  // 2.125 less the base of 1. The unknown "cow" scores 0, which is not positive, so nothing is
  // taken off and it does not become -1.
  EXPECT_EQ(dictionary.ScoreWordEnd(Char(' '), nullptr, cat.end()), 1.125f);
  EXPECT_EQ(dictionary.ScoreWordEnd(Char(' '), nullptr, cow.end()), 0.0f);
}

TEST(DictionaryDeathTest, NeedsReadableFiles) {
  // The patterns match the text of the CHECK conditions, so renaming a variable in those
  // conditions breaks this test.
  EXPECT_DEATH(Dictionary({}, 4, kWhitelist, 0.5f), "!dictionary_files.empty\\(\\)");
  // The name yields a language, so loading gets past the skip and fails on the read itself.
  EXPECT_DEATH(Dictionary({"/nonexistent/en.dict"}, 4, kWhitelist, 0.5f),
               "file::GetContents\\(dictionary_path, &wordlist, file::Defaults\\(\\)\\).ok\\(\\)");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
