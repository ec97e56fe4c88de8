#include "tools/ocr_lm/lm_builder.h"

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/recognition/array_trie_language_model.h"
#include "util/files/file.h"

namespace ocr_lm {
namespace {

using ocr::scene::ArrayTrieModel;
using Model = ocr::scene::ArrayTrieLanguageModel<unsigned short>;

template <typename T>
std::vector<T> Values(const google::protobuf::RepeatedField<T>& f) {
  return std::vector<T>(f.begin(), f.end());
}

TEST(LmBuilderTest, CountsEachLineBetweenSpaces) {
  ArrayTrieModel m;
  std::string error;
  ASSERT_TRUE(BuildArrayTrieModel("ab\n\nba\n", 2, "d", &m, &error)) << error;
  EXPECT_EQ(m.max_order(), 2);
  EXPECT_EQ(m.vocabulary_size(), 3);  // space, a, b
  EXPECT_EQ(Values(m.node_label()), (std::vector<int32_t>{0, ' ', 'a', 'b'}));
  EXPECT_EQ(Values(m.first_child()), (std::vector<int32_t>{1}));
  EXPECT_EQ(Values(m.context_index()), (std::vector<int32_t>{0, 3, 5, 7, 9}));
  EXPECT_EQ(Values(m.char_code()),
            (std::vector<int32_t>{' ', 'a', 'b', 'a', 'b', ' ', 'b', ' ', 'a'}));
  const float third = static_cast<float>(log(1.0 / 3)), half = static_cast<float>(log(0.5));
  EXPECT_EQ(Values(m.log_probability()),
            (std::vector<float>{third, third, third, half, half, half, half, half, half}));
}

TEST(LmBuilderTest, NumbersNodesBreadthFirst) {
  ArrayTrieModel m;
  std::string error;
  ASSERT_TRUE(BuildArrayTrieModel("abc", 3, "d", &m, &error)) << error;
  // Level 1: space, a, b, c; level 2: "space a" under a, "a b" under b,
  // "b c" under c, each labelled with its older character.
  EXPECT_EQ(Values(m.node_label()), (std::vector<int32_t>{0, ' ', 'a', 'b', 'c', ' ', 'a', 'b'}));
  EXPECT_EQ(Values(m.first_child()), (std::vector<int32_t>{1, -1, 5, 6, 7}));

  Model model;
  ASSERT_TRUE(model.InitializeFromArrayTrieModel(&m));
  model.SetStupidBackoff(0.4f, 1.0f);
  const int32_t context[] = {'a', 'b'};
  const int32_t queries[] = {'a', 'c'};
  float r[2];
  model.LogProbs(context, 2, queries, 2, r);
  EXPECT_EQ(r[1], ocr::scene::DecodeLogProb(0));  // certain: c always follows "a b"
  // a: not after "a b" nor after "b"; a quarter of the root's entries.
  const float root_a =
      ocr::scene::DecodeLogProb(ocr::scene::EncodeLogProb(static_cast<float>(log(0.25))));
  EXPECT_EQ(r[0], logf(0.4f) + logf(0.4f) + root_a);
}

TEST(LmBuilderTest, RefusesBadCorpora) {
  struct Case {
    std::string corpus;
    int order;
    const char* error;
  } cases[] = {
      {"abc", 0, "order must be from 1 to 64"},
      {"abc", 65, "order must be from 1 to 64"},
      {"ok\nab\xC3", 2, "line 2: invalid UTF-8"},
      {"\xF0\x9F\x98\x80", 2, "line 1: character outside the BMP"},
      {"\n\n", 2, "the corpus holds no text"},
  };
  for (const Case& c : cases) {
    ArrayTrieModel m;
    std::string error;
    EXPECT_FALSE(BuildArrayTrieModel(c.corpus, c.order, "d", &m, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The two committed file forms of the corpus model answer bit for bit alike,
// and the flat file is the buffer built from the message.
TEST(WordListTest, LowerCaseAsciiWordsOfBothSourcesOnceEach) {
  struct Case {
    const char* word_list;
    const char* corpus;
    const char* want;
  };
  const Case cases[] = {
      // Sorted, lower case, each once, across both sources.
      {"Zebra\nant\nANT\n", "", "ant\nzebra\n"},
      {"", "The cat, the CAT.", "cat\nthe\n"},
      // Inner apostrophes stay; possessives of the word list too.
      {"aardvark's\n", "Don't 'quote' me", "aardvark's\ndon't\nme\nquote\n"},
      // What the English classes cannot spell, or no word at all, is left out.
      {"caf\xc3\xa9\n3rd\n's\n\n  \nx-ray\nok\n", "", "ok\n"},
      // Corpus words end at digits and other marks; runs of letters stay.
      {"", "A4 page, 12kg; e-mail", "a\ne\nkg\nmail\npage\n"},
      // Surrounding white space of a list entry (CR LF files) is dropped.
      {"word\r\n other \n", "", "other\nword\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildWordList(c.word_list, c.corpus), c.want) << c.word_list << "|" << c.corpus;
  }
}

TEST(CorpusModelTest, FlatAndMessageFormsAgree) {
  const std::string dir = LM_DATA_DIR;
  Model message, flat;
  ASSERT_TRUE(message.Initialize(dir + "/en.arraytrie"));
  ASSERT_TRUE(flat.Initialize(dir + "/en.flatarraytrie"));
  for (Model* m : {&message, &flat}) {
    m->SetSmoothingMethod(ocr::scene::kStupidBackoff);
    m->SetStupidBackoff(0.4f, 0.9f);
  }
  EXPECT_EQ(message.storage().buffer(), flat.storage().buffer());
  EXPECT_EQ(flat.GetMaxOrder(), LM_ORDER);

  std::vector<int> root_chars;
  flat.GetChars(&root_chars);
  std::vector<int32_t> queries(root_chars.begin(), root_chars.end());
  queries.push_back(0x4E00);  // never seen
  std::string corpus;
  ASSERT_TRUE(file::GetContents(LM_CORPUS, &corpus, file::Defaults()).ok());
  int compared = 0;
  for (absl::string_view line : absl::StrSplit(corpus, '\n')) {
    std::vector<int32_t> codes;
    i18n::utf8::UTF8ToCodepoints(line.data(), line.size(), &codes);
    codes.insert(codes.begin(), ' ');
    for (size_t end = 0; end <= codes.size(); end += 3) {
      std::vector<float> a(queries.size()), b(queries.size());
      message.LogProbs(codes.data(), static_cast<int>(end), queries, &a);
      flat.LogProbs(codes.data(), static_cast<int>(end), queries, &b);
      ASSERT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << line << " " << end;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace ocr_lm
