/*
 * Tests the mapping from a model answer to a reported code by table, and the identifier itself end
 * to end on the compiled-in model. The end-to-end tests create it through the registry or
 * directly, feed it ill-formed bytes, and share one instance among more threads than it has
 * identifiers. A last test replaces the factory with one that makes nothing, to see that failing
 * calls return an error instead of blocking.
 */
#include "ocr/calyra_ocr/langid/mobile_langid.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace calyra_ocr {
namespace {

// Repeats `piece` until the text holds `n` characters (the pieces are
// Cyrillic letters and blanks only).
std::string RussianText(int n, int yats) {
  // Holds none of the letters that count as old orthography, so the matches in a result come from
  // the yats appended last.
  const std::string word = "привет как дела сегодня хорошо ";
  std::string text;
  int chars = 0;
  for (int i = 0; chars < n - yats; ++i) {
    // Two-byte letters, one-byte blanks.
    size_t pos = 0;
    while (pos < word.size() && chars < n - yats) {
      // Copies whole characters, since cutting a two-byte letter would leave ill-formed UTF-8 and
      // a wrong character count.
      size_t len = word[pos] == ' ' ? 1 : 2;
      text.append(word, pos, len);
      pos += len;
      ++chars;
    }
  }
  for (int i = 0; i < yats; ++i) text += "ѣ";
  return text;
}

TEST(NormalizeLanguageCodeTest, Table) {
  const struct {
    std::string text;
    const char* code;
    float probability;
    const char* want;
  } kCases[] = {
      {"abcd", "en", 1.0f, "und"},  // four characters
      {"абвг", "ru", 1.0f, "und"},  // four characters in eight bytes
      {"abcde", "en", 0.2f, "en"},  // the threshold passes
      {"abcde", "en", 0.19999f, "und"},
      {"namaste dosto", "hi-Latn", 0.9f, "und"},
      {"privet druzya", "ru-Latn", 0.9f, "und"},
      {"zdravo svete", "sr", 0.9f, "sr"},
      {RussianText(200, 0), "ru", 0.9f, "ru"},
      {RussianText(200, 1), "ru", 0.9f, "ru"},  // 1 is not above 1.0
      {RussianText(200, 2), "ru", 0.9f, "ru-PETR1708"},
      {RussianText(198, 0) + "Ii", "ru", 0.9f, "ru-PETR1708"},  // Latin I and i count
      {RussianText(100, 0) + "съ " + RussianText(97, 0), "ru", 0.9f, "ru"},
      {"миръ миръ", "ru", 0.9f, "ru-PETR1708"},  // hard signs ending words
      {"объём", "ru", 0.9f, "ru"},               // inside a word it is modern
      {RussianText(200, 2), "uk", 0.9f, "uk"},
  };
  // The row with "съ " has 100 + 3 + 97 = 200 characters and one match, which is not above 200 *
  // 0.005 = 1.0. The row ending in "Ii" also has 200 characters but two matches, so it is marked.
  for (const auto& c : kCases) {
    EXPECT_EQ(NormalizeLanguageCode(c.text, c.code, c.probability), c.want)
        << c.code << " " << c.probability << " " << c.text;
  }
}

TEST(MobileLangIdTest, RegisteredAndIdentifiesRussian) {
  // Asserted first, because FindOrDie would end the whole test process for an unknown name.
  ASSERT_TRUE(LangIdRegisterer::IsValidName("MobileLangId"));
  std::unique_ptr<LangId> langid(LangIdRegisterer::FindOrDie("MobileLangId").factory->Run());
  ASSERT_NE(langid, nullptr);
  const std::string text = "Привет, как дела сегодня";
  auto code = langid->IdentifyLineLanguageWithVetch(text.data(), text.size());
  ASSERT_TRUE(code.ok()) << code.status();
  EXPECT_EQ(code.value(), "ru");
  // Too short to tell.
  code = langid->IdentifyLineLanguageWithVetch("дом", 6);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), "und");
}

TEST(MobileLangIdTest, IllFormedTextIsLoggedAndStillIdentified) {
  MobileLangId langid;
  // Drops earlier records, so that the error line found below comes from this call.
  android_log::Clear();
  const std::string text = "Привет, как \xff дела сегодня";
  auto code = langid.IdentifyLineLanguageWithVetch(text.data(), text.size());
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), "ru");
  bool logged = false;
  for (const auto& r : android_log::Records()) {
    logged |=
        r.priority == ANDROID_LOG_ERROR && r.text.find("Invalid UTF-8: ") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(MobileLangIdTest, FiveThreadsOnThePoolOfFourAllFinish) {
  MobileLangId langid;
  const std::vector<std::string> texts = {"Привет, как дела сегодня", "Доброе утро, друзья мои",
                                          "Спасибо за вашу помощь", "Мы идём домой вечером",
                                          "Сегодня хорошая погода"};
  std::atomic<int> russian{0};
  std::vector<std::thread> threads;
  for (const std::string& text : texts) {
    // Failures are not asserted inside the threads but show in the total: 5 threads times 20 calls
    // make 100 only when every call answers "ru". An identifier that was not given back would
    // leave later calls waiting and the joins below would not return.
    threads.emplace_back([&langid, &russian, text] {
      for (int i = 0; i < 20; ++i) {
        auto code = langid.IdentifyLineLanguageWithVetch(text.data(), text.size());
        if (code.ok() && code.value() == "ru") ++russian;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(russian, 100);
}

MobileLangId::Identifier* NoIdentifier() { return nullptr; }

// Without identifiers every call fails with code 13, and none of them uses up
// a place of the pool: the fifth and later calls answer too.
TEST(MobileLangIdTest, NoIdentifierGivesInternalErrorAndNeverHangs) {
  MobileLangId langid(NewPermanentCallback(&NoIdentifier));
  // Ten calls go well past the four places of the pool, so a place lost per failure would show as
  // a hang.
  for (int i = 0; i < 10; ++i) {
    auto code = langid.IdentifyLineLanguageWithVetch("hello world", 11);
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.status().code(), 13);
    EXPECT_EQ(code.status().message(), "Failed to get mobile vetch langid from pool.");
  }
}

}  // namespace
}  // namespace calyra_ocr
