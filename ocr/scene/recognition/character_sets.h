// The character vocabulary of recognition: a process-wide table of named
// character sets (one per supported language code plus a few general sets),
// lookups of one set or a union of sets with script flags, per-class
// whitelists of a character classifier, the parse of a request's list of
// languages, and the Unicode class tests "upunct", "udigit" and
// "udescender".
//
// The table is built once by InitCharacterSets and only read afterwards, so
// every function here may run on any thread at once. Lookups do not build the
// table: before InitCharacterSets they find nothing (and log as for an unknown
// name), and every class test answers false.
#ifndef OCR_SCENE_RECOGNITION_CHARACTER_SETS_H_
#define OCR_SCENE_RECOGNITION_CHARACTER_SETS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "i18n/languages/internal/languages.h"

namespace ocr {
namespace scene {

// Script flags: the CJK sets hold no ideographs, kana or hangul; those letters
// pass a whitelist only through these flags.
constexpr int32_t kChineseScriptFlag = 1;   // "zh", "zh-CN", "zh-TW"
constexpr int32_t kJapaneseScriptFlag = 2;  // "ja"
constexpr int32_t kKoreanScriptFlag = 4;    // "ko"

// One entry per classifier class, by class index: the class's allowed strings.
using ClassifierWhitelist = std::vector<std::vector<std::string>>;

// Builds the table on the first call in the process; concurrent first callers
// wait for the one that builds it, later calls return at once.
void InitCharacterSets();

// While building only: stores `characters` under `name`, as given and as
// sorted unique code points.
void AddCharacterSet(const std::string& name, const std::string& characters);

// The set of `name` ("zh-CN" and "zh-TW" mean "zh"). An empty name answers
// false at once with the outputs untouched. Otherwise *script_flags (when not
// null) is set to 0, then gets the set's CJK flag; an unknown name logs ERROR
// "Character set not found: <name>" and answers false.
bool GetCharacterSetString(const std::string& name, std::string* characters, int32_t* script_flags);
bool GetCharacterSetCodepoints(const std::string& name, std::vector<int32_t>* codepoints,
                               int32_t* script_flags);

// The sorted unique code points of the union of the sets, flags OR-ed. False
// for no names and at the first unknown name (the output is then untouched).
bool GetCombinedCharacterSetCodepoints(const std::vector<std::string>& names,
                                       std::vector<int32_t>* codepoints, int32_t* script_flags);

// As GetCombinedCharacterSetCodepoints with the languages' codes as names.
bool GetLanguageCodepoints(const std::vector<i18n::languages::Language>& languages,
                           std::vector<int32_t>* codepoints, int32_t* script_flags);

// Replaces *codepoints with the code points of `text`, sorted, repeats removed.
void Utf8ToSortedUniqueCodepoints(const std::string& text, std::vector<int32_t>* codepoints);

// The core of the classifier whitelist, over the classifier's class strings:
// `class_chars[i]` holds the strings of class i, `num_classes` entries, and
// classes below `first_printable_class` are noise classes. The whitelist gets
// `num_classes` entries; from the first printable class on, each entry holds
// the class's strings whose every code point is at most 32, is a letter of a
// script whose flag is set (Japanese admits Chinese letters too), or is in
// `allowed` (sorted). An empty `allowed` admits every string. A printable
// class without strings is fatal ("class_chars.size() > 0").
void FilterClassChars(const std::vector<std::vector<std::string>>& class_chars,
                      int32_t first_printable_class, const std::vector<int32_t>& allowed,
                      int32_t script_flags, ClassifierWhitelist* whitelist);

// The classifier forms. `Classifier` provides NumOfClasses(),
// first_printable_class() and GetClassChars(int class_index,
// std::vector<std::string>* chars), as the character classifier does.
template <typename Classifier>
std::vector<std::vector<std::string>> ClassifierClassChars(const Classifier& classifier) {
  std::vector<std::vector<std::string>> chars(
      classifier.NumOfClasses() > 0 ? classifier.NumOfClasses() : 0);
  for (int i = classifier.first_printable_class(); i < classifier.NumOfClasses(); ++i) {
    if (i >= 0) classifier.GetClassChars(i, &chars[i]);
  }
  return chars;
}

// Every string of every printable class, in class order, into *out.
template <typename Classifier>
void CollectClassifierChars(const Classifier& classifier, std::string* out) {
  out->clear();
  for (const auto& strings : ClassifierClassChars(classifier)) {
    for (const std::string& s : strings) out->append(s);
  }
}

template <typename Classifier>
void GetClassifierCodepoints(const Classifier& classifier, std::vector<int32_t>* codepoints) {
  std::string chars;
  CollectClassifierChars(classifier, &chars);
  Utf8ToSortedUniqueCodepoints(chars, codepoints);
}

template <typename Classifier>
void FilterClassifierChars(const Classifier& classifier, const std::vector<int32_t>& allowed,
                           int32_t script_flags, ClassifierWhitelist* whitelist) {
  FilterClassChars(ClassifierClassChars(classifier), classifier.first_printable_class(), allowed,
                   script_flags, whitelist);
}

// The whitelist of the set `set_name`; an unknown set admits every string.
void GetWhitelistForSet(const std::vector<std::vector<std::string>>& class_chars,
                        int32_t first_printable_class, const std::string& set_name,
                        ClassifierWhitelist* whitelist);
// The whitelist of the languages' sets; an unknown one admits every string.
void GetWhitelistForLanguages(const std::vector<std::vector<std::string>>& class_chars,
                              int32_t first_printable_class,
                              const std::vector<i18n::languages::Language>& languages,
                              ClassifierWhitelist* whitelist);

template <typename Classifier>
void GetClassifierWhitelist(const Classifier& classifier, const std::string& set_name,
                            ClassifierWhitelist* whitelist) {
  GetWhitelistForSet(ClassifierClassChars(classifier), classifier.first_printable_class(), set_name,
                     whitelist);
}

template <typename Classifier>
void GetClassifierWhitelistForLanguages(const Classifier& classifier,
                                        const std::vector<i18n::languages::Language>& languages,
                                        ClassifierWhitelist* whitelist) {
  GetWhitelistForLanguages(ClassifierClassChars(classifier), classifier.first_printable_class(),
                           languages, whitelist);
}

// Parses codes joined by '+' (empty pieces dropped; legacy three-letter codes
// mapped to the table's forms). "und" is the empty list. Unknown codes log
// ERROR "Unknown language <code>" and make the answer false; the known ones
// are still returned.
bool ParseLanguages(const std::string& languages_text,
                    std::vector<i18n::languages::Language>* languages);

// Membership in "upunct", "udigit", "udescender"; false before the table is built.
bool IsUnicodePunctuation(int32_t c);
bool IsUnicodeDigit(int32_t c);
bool IsUnicodeDescender(int32_t c);
// Whether the bytes occur in the set's string; a length of 0 gives true (once
// the table is built).
bool IsUnicodePunctuationUtf8(const char* bytes, size_t len);
bool IsUnicodeDigitUtf8(const char* bytes, size_t len);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_CHARACTER_SETS_H_
