/*
 * Holds named character sets and uses them to decide which strings a classifier may output.
 * InitCharacterSets builds one process-wide table, storing a set both as UTF-8 text and as sorted
 * code points, and publishes it through an atomic pointer; until then lookups fail and membership
 * tests answer false. The whitelist functions turn a set name or a list of languages into allowed
 * code points plus script flags, and FilterClassChars applies both to the strings of the classes.
 * ParseLanguages supplies the language list from a text of codes joined by plus signs.
 */
#include "ocr/scene/recognition/character_sets.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "util/timer/cycle_timer.h"
#include "util/utf8/unilib.h"

namespace ocr {
namespace scene {
namespace {

// Both maps have the same keys, because AddCharacterSet fills them together. The three pointers
// refer to vectors inside codepoints; an unordered_map does not move its elements when it grows,
// so they stay valid for as long as the table exists.
struct CharacterSetTable {
  std::unordered_map<std::string, std::string> strings;
  // Each set sorted, without repeats.
  std::unordered_map<std::string, std::vector<int32_t>> codepoints;
  // The sets the search asks about for every candidate character, found once:
  // looked up by name on each call they cost more than the rest of a word's
  // dictionary score.
  const std::vector<int32_t>* punctuation = nullptr;
  const std::vector<int32_t>* digits = nullptr;
  const std::vector<int32_t>* descenders = nullptr;
};

// Filled once under the once-flag, read-only afterwards; kept for the life of
// the process (recognizers on other threads may still read it at exit).
std::atomic<CharacterSetTable*> table{nullptr};
// The flag lets one thread build; the atomic pointer above tells readers that the build is
// complete. Readers therefore need no lock.
std::once_flag table_once;

// Where AddCharacterSet stores while InitCharacterSets builds.
CharacterSetTable* building = nullptr;

// UTF-8 needs at most four bytes for a code point, and the returned length bounds the append, so
// buf has no room for a terminator and needs none.
void AppendCodepoint(int32_t c, std::string* out) {
  char buf[4];
  out->append(buf, unilib::EncodeUTF8Char(c, buf));
}

// Both ends are included; with lo above hi nothing is appended.
void AppendRange(int32_t lo, int32_t hi, std::string* out) {
  for (int32_t c = lo; c <= hi; ++c) AppendCodepoint(c, out);
}

// A list of code points where -1, lo, hi stands for the range lo..hi.
std::string FromSpec(std::initializer_list<int32_t> ranges) {
  std::string out;
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    if (*it == -1) {
      // A -1 must be followed by two entries, which are consumed here; the loop's own step then
      // moves past hi. For example -1, 0x0660, 0x0669 appends ten characters. The marker cannot
      // clash with a real entry, as code points are not negative.
      int32_t lo = *++it;
      int32_t hi = *++it;
      AppendRange(lo, hi, &out);
    } else {
      AppendCodepoint(*it, &out);
    }
  }
  return out;
}

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kDigits[] = "0123456789";
const char kRussian[] = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
const char kGreek[] = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩαβγδεζηθικλμνξοπρστυφχψω";
// Some letters occur twice here. That is harmless: the code-point form drops repeats, and a search
// in the text form finds the first occurrence.
const char kSerbian[] =
    "АБВГДЕЖЗИКЛМНОПРСТУФХЦЧЏШ"
    "абвгдежзиклмнопрстуфхцчџш"
    "ЂЋЈЉЊЏђјљњћџ";
const char kSouthSlavicLatin[] = "ĆČĐŠŽćčđšž";
const char kBizText[] = " .-&";

// The first entry is a single character and the -1 after it opens the range 0x21 to 0x2E. 0x3D and
// 0x60 are not in this list; CjkSymbols adds them for the sets built from it.
std::string Punctuation() {
  return FromSpec({0x20, -1,   0x21, 0x2E, 0x5C, 0x2F, 0x3A, 0x3B, 0x3F,   0x40, 0x5F, 0x3C, 0x3E,
                   0x5B, 0x5D, 0x7B, 0x7D, 0x5E, 0x7C, 0x7E, 0xA3, 0x20AC, 0xAE, 0xB0, 0xAB, 0xBB});
}

// Each one-byte character of `base` other than the space, moved to its
// fullwidth form.
std::string Fullwidth(const std::string& base) {
  std::string out;
  for (unsigned char c : base) {
    // The fullwidth forms lie at a fixed distance from ASCII: A, 0x41, becomes 0xFF21. The space
    // is left out because 0x20 would land on 0xFF00, which is not its wide form; CjkSymbols
    // supplies 0x3000 instead.
    if (c < 0x80 && c != ' ') AppendCodepoint(c + 0xFEE0, &out);
  }
  // The walk above also sees the continuation bytes of the multi-byte
  // characters; they are >= 0x80 and so never taken.
  return out;
}

// Single characters and ranges are mixed freely, so when editing, keep the two numbers after a -1
// together with it; a lost or added entry would shift the meaning of those that follow.
std::string CjkSymbols() {
  std::string out = "ΔΘΛΞΠΣΦΨΩαβγδεζηθλμξπρστφχψω";
  out += FromSpec({0x3000, 0xFFE5, 0xA5,   0xFFE0, 0xA2,   0xFFE1, 0x3001, 0x3002, 0xFF1D, 0x3D,
                   0xFF40, 0x60,   0xB4,   0x2018, 0x2019, 0x201C, 0x201D, 0xA7,   0x2113, 0xA9,
                   0x2030, 0xB1,   0xD7,   0xF7,   0x2010, -1,     0x2013, 0x2015, 0x301C, 0x2024,
                   0xB7,   0x2022, 0x30FB, -1,     0xFF61, 0xFF65, -1,     0x2460, 0x2469, 0x203B,
                   0x2103, 0x2109, 0x2122, 0x2121, 0x2116, 0x33C2, 0x33D8, -1,     0x338D, 0x338F,
                   -1,     0x339B, 0x339E, 0x33A1, 0x33A5, 0x33A2, 0x33BE, 0x33BF, -1,     0x3390,
                   0x3393, 0x33C4, 0x3395, 0x3396, 0x3398, -1,     0x3382, 0x3384, -1,     0x33B6,
                   0x33B8, 0x33C0, 0x33C1, -1,     0x2160, 0x2164, 0xBD,   0x2153, 0x2154, 0xBC,
                   0x215B, 0xBE,   -1,     0x215C, 0x215E, -1,     0x24D0, 0x24E9, 0x25B2, 0x25B3,
                   0x25B6, 0x25B7, 0x25BC, 0x25BD, 0x25A0, 0x25A1, 0x25C6, 0x25C7, 0x25CF, 0x25CB,
                   0x25AA, 0x2606, 0x2605, -1,     0x2190, 0x2193, 0x25CE, 0x3014, 0x3015, -1,
                   0x3008, 0x300B, 0x3010, 0x3011, -1,     0x300C, 0x300F, 0x3016, 0x3017, 0x2026,
                   0xFE35, 0xFE36, 0xFE39, 0xFE3A, 0xFE37, 0xFE38, 0xFE3F, 0xFE40, 0xFE3D, 0xFE3E,
                   0xFE3B, 0xFE3C, -1,     0xFE41, 0xFE44, -1,     0xFE17, 0xFE19});
  return out;
}

// Wider than Punctuation and stored under its own name, upunct. IsUnicodePunctuation and its UTF-8
// variant read this set, so a change here reaches both of them.
std::string UnicodePunctuation() {
  return FromSpec({-1,     0x21,   0x2F,   -1,     0x3A,   0x40,   -1,     0x5B,   0x60,   -1,
                   0x7B,   0x7E,   0xA1,   0xAB,   0xB7,   0xBB,   0xBF,   0x37E,  0x387,  0x55C,
                   0x55E,  0x589,  0x58A,  0x5C3,  0x60C,  0x61B,  0x61F,  0x66B,  0x66C,  0x6D4,
                   -1,     0x700,  0x70A,  0x70C,  0x964,  0x965,  0xE5A,  0xE5B,  0xF08,  -1,
                   0xF0D,  0xF12,  0x104A, 0x104B, -1,     0x1361, 0x1368, 0x166D, 0x166E, -1,
                   0x16EB, 0x16ED, -1,     0x17D4, 0x17D6, 0x17DA, -1,     0x1802, 0x1806, 0x1808,
                   0x1809, 0x1944, 0x1945, -1,     0x2010, 0x2016, -1,     0x2018, 0x201F, 0x2026,
                   -1,     0x2032, 0x2034, 0x2039, 0x203A, 0x203C, 0x203D, 0x2040, -1,     0x2047,
                   0x2049, 0x2053, 0x207B, 0x207D, 0x207E, 0x208B, 0x208D, 0x208E, 0x2212, -1,
                   0x27E6, 0x27EB, -1,     0x2983, 0x2998, -1,     0x29D8, 0x29DB, 0x29FC, 0x29FD,
                   0x3001, 0x3002, -1,     0x3008, 0x3011, -1,     0x3014, 0x301F, 0x3030, 0x30FB,
                   0xFD3E, 0xFD3F, 0xFE31, 0xFE32, -1,     0xFE41, 0xFE44, -1,     0xFE50, 0xFE52,
                   -1,     0xFE54, 0xFE5C, 0xFE61, 0xFE63, 0xFE68, 0xFF01, 0xFF02, -1,     0xFF07,
                   0xFF09, -1,     0xFF0C, 0xFF0F, 0xFF1A, 0xFF1B, 0xFF1F, -1,     0xFF3B, 0xFF3D,
                   0xFF5B, 0xFF5D, -1,     0xFF61, 0xFF65});
}

// Runs inside InitCharacterSets while building is set, which AddCharacterSet requires. The shared
// pieces are put together first, and the sets are then sums of them; overlaps between the pieces
// do no harm.
void BuildTable() {
  ScopedElapsedLogger timer("Init", 0);
  const std::string letters = kLetters;
  const std::string digits = kDigits;
  const std::string punct = Punctuation();
  const std::string base = letters + digits + punct;
  const std::string russian = kRussian;
  const std::string serbian = kSerbian;
  const std::string fullwidth = Fullwidth(base);
  const std::string cjk = base + fullwidth + CjkSymbols();
  const std::string biz = letters + digits + kBizText;

  AddCharacterSet("af", base + "ÁÄÈÉÊËÍÎÏÓÔÖÚÛÜÝáäèéêëíîïóôöúûüý");
  // Unlike the sets that start from base, bg, el, ru, sr_cyrl and uk are put together without the
  // Latin letters.
  AddCharacterSet("bg", russian + digits + punct);
  AddCharacterSet("ca", base + "ÀÇÈÉÍÏĿÑÒÓÚÜàçèéíïŀñòóúü");
  AddCharacterSet("hr", base + kSouthSlavicLatin);
  AddCharacterSet("cs", base + "ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽáčďéěíňóřšťúůýž");
  AddCharacterSet("da", base + "ÅÆÉØåæéø");
  AddCharacterSet("nl", base + "ÁÂÈÉÊËÍÏÓÔÖÚÛáâèéêëíïóôöúû");
  AddCharacterSet("en", base + "é");
  AddCharacterSet("et", base + "ÄÕÖŠÜŽäõöšüž");
  AddCharacterSet("fi", base + "ÅÄÖåäö");
  AddCharacterSet("fr", base + "ÀÂÇÈÉÊËÎÏÔÙÛÜŸàâçèéêëîïôùûüÿ");
  AddCharacterSet("de", base + "ÄßÖÜäéöü");
  AddCharacterSet("el", digits + punct + kGreek + "ΆΈΉΊΪΌΎΫΏάέήίϊΐόςύϋΰώ");
  AddCharacterSet("hu", base + "ÁÉÍÓÖŐÚÜŰáéíóöőúüű");
  AddCharacterSet("iw", base + "״׳אבגדהוזחטיךכלםמןנסעףפץצקרשת");
  AddCharacterSet("is", base + "ÁÆÐÉÍÓÖÞÚÝáæðéíóöþúý");
  AddCharacterSet("id", base + "Éé");
  AddCharacterSet("it", base + "ÁÈÉÌÒÓÙàèìòóù");
  AddCharacterSet("lv", base + "ĀČĒĢĪĶĻŅŠŪŽāčēģīķļņšūž");
  AddCharacterSet("lt", base + "ĄČĘĖĮŠŲŪŽąčęėįšųūž");
  AddCharacterSet("ms", base);
  AddCharacterSet("no", base + "ÅÆØåæø");
  AddCharacterSet("pl", base + "ĄĆĘŁŃÓŚŹŻąćęłńóśźż");
  AddCharacterSet("pt", base + "ÀÁÂÃÇÉÊÍÓÔÕÚÜàáâãçéêíóôõúü");
  AddCharacterSet("ro", base + "ÂĂÎȘȚâăîșț");
  AddCharacterSet("ru", russian + digits + punct);
  // Takes both scripts, whereas sr_latn and sr_cyrl below take one each.
  AddCharacterSet("sr", base + kSouthSlavicLatin + serbian);
  AddCharacterSet("sr_latn", base + kSouthSlavicLatin);
  AddCharacterSet("sr_cyrl", digits + punct + serbian);
  AddCharacterSet("sk", base + "ÁÄČĎÉÍĹĽŇÓÔŔŠŤÚÝŽáäčďéíĺľňóôŕšťúýž");
  AddCharacterSet("sl", base + kSouthSlavicLatin);
  AddCharacterSet("es", base + "ÁÉÍÑÓÚÜáéíñóúü¿¡");
  AddCharacterSet("sv", base + "ÅÄÁÉÖÜåäáéöü");
  AddCharacterSet("tl", base + "Ññ");
  AddCharacterSet("th", base + FromSpec({-1, 0x0E01, 0x0E3A, -1, 0x0E3F, 0x0E5B}));
  AddCharacterSet("tr", base + "ÂÇĞÎÖŞÛÜâçğîıöşûü");
  AddCharacterSet("uk", russian + digits + punct + "ґєіїʼ");
  AddCharacterSet("vi", base +
                            "₫ÀÁÂÃĂẠẬẢẤẦẨẪẮẰẲẴẶĐÈÉÊẸẺẼỀẾỂỄỆÌÍĨỈỊÒÓÔÕỌỎỐỒỔỖỘƠỚỜỞỠỢÙÚŨỤỦƯỨỪỬỮỰỲÝỸỶỴ"
                            "àáâãăạảấầẩẫậắằẳẵặđèéêẹẻẽếềểễệìíĩỉịòóôõọỏốồổỗộơớờởỡợùúũụủưứừửữựỳýỹỷỵ");
  // zh, ja and ko spell out symbols rather than the letters of their scripts. Those letters are
  // let through by the script flags that LookupString sets for these three names.
  AddCharacterSet("zh",
                  cjk + "áàǎāóòǒōéèěēíìǐīúùǔūüǘǜǚǖ" + "˙ˉˊˇˋ" + FromSpec({-1, 0x3220, 0x3229}));
  AddCharacterSet("ja", cjk + "㈱㈲㈹㊤㊥㊦㊧㊨㍻㍾㍽㍼㍍㌔㌦㌶〒〓");
  AddCharacterSet("ko", cjk + "₩￦㈜㏊");
  AddCharacterSet("alpha", letters);
  AddCharacterSet("digit", digits);
  AddCharacterSet("punct", punct);
  AddCharacterSet("alphadigit", letters + digits);
  AddCharacterSet("alphadigitpunct", base);
  AddCharacterSet("biztext_eng", biz);
  AddCharacterSet("biztext_euro", biz + "ÀÁÂÄßÇÈÉÊËÌÍÎÑÒÓÔÖÙÚÜàáâäçèéêëìíîñòóôöùúü");
  AddCharacterSet("ocellus_eng", base);
  AddCharacterSet("ocellus_euro",
                  base + "ÀÁÂÄĄßÇĆÈÉÊËĘĞÌÍÎŁÑŃÒÓÔÖŚŞÙÚÜŹŻàáâäąçćèéêëęğìíîïıłñńòóôöśşùúüźż");
  // upunct, udigit and udescender are fetched by name in InitCharacterSets with at(), which throws
  // when a name is absent, so a renamed set has to be renamed there too. InSetString's callers
  // also use the first two names.
  AddCharacterSet("upunct", UnicodePunctuation());
  // The ten ASCII digits and two ranges of ten make 30 code points.
  AddCharacterSet("udigit", digits + FromSpec({-1, 0x0660, 0x0669, -1, 0x06F0, 0x06F9}));
  AddCharacterSet("udescender", FromSpec({0x67, 0x123, 0x11F, 0x6A, 0x70, 0x71, 0x79, 0x1EF9,
                                          0x1EF3, 0xFD, 0xFF}));
}

// The table once built; null before.
const CharacterSetTable* Table() { return table.load(std::memory_order_acquire); }

// Serves both public lookups: want_codepoints chooses which output is written, and the other
// pointer may be null. On failure neither output is touched, which the whitelist functions rely on
// to fall back to no restriction.
bool LookupString(const std::string& name, std::string* characters, int32_t* script_flags,
                  bool want_codepoints, std::vector<int32_t>* codepoints) {
  // An empty name means that no set was asked for, so it fails without an error in the log. The
  // flags are not reset on this path; callers set them to 0 themselves.
  if (name.empty()) return false;
  if (script_flags != nullptr) *script_flags = 0;
  // One arm of the conditional is a temporary, so the result is a temporary string in both cases;
  // binding it to a const reference keeps it alive to the end of the function.
  const std::string& key = (name == "zh-CN" || name == "zh-TW") ? std::string("zh") : name;
  const CharacterSetTable* t = Table();
  // A lookup before InitCharacterSets ends here as well and is logged like an unknown name.
  if (t == nullptr || t->strings.count(key) == 0) {
    LOG(ERROR) << "Character set not found: " << name;
    return false;
  }
  if (want_codepoints) {
    *codepoints = t->codepoints.at(key);
  } else {
    *characters = t->strings.at(key);
  }
  if (script_flags != nullptr) {
    // Compares key and not name, so that zh-CN and zh-TW get the flag too.
    if (key == "zh") *script_flags |= kChineseScriptFlag;
    if (key == "ja") *script_flags |= kJapaneseScriptFlag;
    if (key == "ko") *script_flags |= kKoreanScriptFlag;
  }
  return true;
}

// Whether c is in the set `member` picks from the table; false before the
// table is built.
bool InSet(const std::vector<int32_t>* CharacterSetTable::*member, int32_t c) {
  const CharacterSetTable* t = Table();
  if (t == nullptr) return false;
  const std::vector<int32_t>& set = *(t->*member);
  return std::binary_search(set.begin(), set.end(), c);
}

bool InSetString(const char* name, const char* bytes, size_t len) {
  const CharacterSetTable* t = Table();
  if (t == nullptr) return false;
  auto it = t->strings.find(name);
  if (it == t->strings.end()) return false;
  // Empty text counts as contained in a set that exists. The test stands before the null check, so
  // a null pointer with length 0 gives true and one with a positive length gives false.
  if (len == 0) return true;
  if (bytes == nullptr) return false;
  // The length is passed along, so bytes need not end in a zero byte.
  return it->second.find(bytes, 0, len) != std::string::npos;
}

}  // namespace

void InitCharacterSets() {
  // Calls from several threads are fine: one runs the build, the others wait for it, and later
  // calls return at once.
  std::call_once(table_once, [] {
    auto* t = new CharacterSetTable;
    building = t;
    BuildTable();
    // Cleared once the sets are in, so that a later AddCharacterSet stops at its check instead of
    // changing a table that other threads read without a lock.
    building = nullptr;
    // Taken after the build, when the sets have their final contents. They point at the
    // Unicode-wide upunct and udigit, not at the narrower punct and digit.
    t->punctuation = &t->codepoints.at("upunct");
    t->digits = &t->codepoints.at("udigit");
    t->descenders = &t->codepoints.at("udescender");
    // Must stay the last step. The release store pairs with the acquire load in Table(), so a
    // thread that sees the pointer also sees the finished maps and the three pointers.
    table.store(t, std::memory_order_release);
  });
}

void AddCharacterSet(const std::string& name, const std::string& characters) {
  CHECK(building != nullptr) << "AddCharacterSet outside InitCharacterSets";
  // Adding a name a second time replaces the earlier set in both maps.
  building->strings[name] = characters;
  Utf8ToSortedUniqueCodepoints(characters, &building->codepoints[name]);
}

bool GetCharacterSetString(const std::string& name, std::string* characters,
                           int32_t* script_flags) {
  return LookupString(name, characters, script_flags, false, nullptr);
}

bool GetCharacterSetCodepoints(const std::string& name, std::vector<int32_t>* codepoints,
                               int32_t* script_flags) {
  return LookupString(name, nullptr, script_flags, true, codepoints);
}

bool GetCombinedCharacterSetCodepoints(const std::vector<std::string>& names,
                                       std::vector<int32_t>* codepoints, int32_t* script_flags) {
  // No names gives false without an error in the log, and the whitelist functions take that as no
  // restriction.
  if (names.empty()) return false;
  // A single set is already sorted and free of repeats, so it is copied instead of being decoded
  // again.
  if (names.size() == 1) return GetCharacterSetCodepoints(names[0], codepoints, script_flags);
  if (script_flags != nullptr) *script_flags = 0;
  std::string work;
  for (const std::string& name : names) {
    std::string chars;
    int32_t flags = 0;
    // One unknown name fails the whole request. The code points are then untouched, though
    // script_flags may already hold the flags of earlier names.
    if (!GetCharacterSetString(name, &chars, &flags)) return false;
    work += chars;
    if (script_flags != nullptr) *script_flags |= flags;
  }
  // Sets overlap heavily, since many contain base; decoding the joined text in one go sorts it and
  // merges the repeats.
  Utf8ToSortedUniqueCodepoints(work, codepoints);
  return true;
}

// The language codes serve as set names, so a language whose code has no set makes the whole call
// fail, as does an empty list.
bool GetLanguageCodepoints(const std::vector<i18n::languages::Language>& languages,
                           std::vector<int32_t>* codepoints, int32_t* script_flags) {
  std::vector<std::string> names;
  names.reserve(languages.size());
  for (i18n::languages::Language lang : languages) {
    names.emplace_back(i18n::languages::LanguageCode(lang));
  }
  return GetCombinedCharacterSetCodepoints(names, codepoints, script_flags);
}

void Utf8ToSortedUniqueCodepoints(const std::string& text, std::vector<int32_t>* codepoints) {
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), codepoints);
  // std::unique removes neighbouring repeats, so the sort has to come first: b, a, b becomes a, b,
  // b and then a, b.
  std::sort(codepoints->begin(), codepoints->end());
  codepoints->erase(std::unique(codepoints->begin(), codepoints->end()), codepoints->end());
}

// The result is indexed like class_chars. Classes before the first printable one keep an empty
// entry, and so does a class whose strings are all rejected. allowed must be sorted, as it is
// searched by bisection.
void FilterClassChars(const std::vector<std::vector<std::string>>& class_chars,
                      int32_t first_printable_class, const std::vector<int32_t>& allowed,
                      int32_t script_flags, ClassifierWhitelist* whitelist) {
  // Clearing before the resize drops the strings of an earlier call; resize alone would keep them
  // in the entries that already exist.
  whitelist->clear();
  whitelist->resize(class_chars.size());
  std::vector<int32_t> cps;
  // A negative first class counts as 0; the comparison also keeps it from turning into a huge
  // unsigned index.
  for (size_t i = first_printable_class < 0 ? 0 : first_printable_class; i < class_chars.size();
       ++i) {
    const std::vector<std::string>& strings = class_chars[i];
    CHECK_AS(strings.size() > 0, "class_chars.size() > 0");
    std::vector<std::string>& entry = (*whitelist)[i];
    // An empty list means no restriction, not that nothing is allowed. The script flags are not
    // looked at in this case.
    if (allowed.empty()) {
      entry = strings;
      continue;
    }
    for (const std::string& s : strings) {
      i18n::utf8::UTF8ToCodepoints(s.data(), s.size(), &cps);
      bool pass = true;
      // A string passes if each of its code points passes one of the tests below; the first that
      // fails rejects it. With a allowed but not b, a class holding "a" and "ab" keeps "a".
      for (int32_t c : cps) {
        // The space and the control characters below it pass whatever the set contains.
        if (c <= 32) continue;
        if ((script_flags & kChineseScriptFlag) && unilib::IsChineseLetter(c)) continue;
        // Japanese text also uses Chinese characters, so this flag admits both kinds of letter.
        if ((script_flags & kJapaneseScriptFlag) &&
            (unilib::IsJapaneseLetter(c) || unilib::IsChineseLetter(c))) {
          continue;
        }
        if ((script_flags & kKoreanScriptFlag) && unilib::IsKoreanLetter(c)) continue;
        if (std::binary_search(allowed.begin(), allowed.end(), c)) continue;
        pass = false;
        break;
      }
      if (pass) entry.push_back(s);
    }
  }
}

void GetWhitelistForSet(const std::vector<std::vector<std::string>>& class_chars,
                        int32_t first_printable_class, const std::string& set_name,
                        ClassifierWhitelist* whitelist) {
  ScopedElapsedLogger timer("GetClassifierWhitelist", 0);
  std::vector<int32_t> allowed;
  int32_t flags = 0;
  // A failed lookup is not an error for the caller: allowed stays empty, and FilterClassChars then
  // keeps the strings of the printable classes as they are.
  if (!GetCharacterSetCodepoints(set_name, &allowed, &flags)) {
    VLOG(1) << "No valid character set specified, allowing all characters"
            << " supported by the classifier";
  }
  FilterClassChars(class_chars, first_printable_class, allowed, flags, whitelist);
}

void GetWhitelistForLanguages(const std::vector<std::vector<std::string>>& class_chars,
                              int32_t first_printable_class,
                              const std::vector<i18n::languages::Language>& languages,
                              ClassifierWhitelist* whitelist) {
  std::vector<int32_t> allowed;
  int32_t flags = 0;
  // Flags may be left over from the languages before an unknown one, but they have no effect
  // because allowed is still empty.
  if (!GetLanguageCodepoints(languages, &allowed, &flags)) {
    VLOG(1) << "No valid character set specified, allowing all characters"
            << " supported by the classifier";
  }
  FilterClassChars(class_chars, first_printable_class, allowed, flags, whitelist);
}

// Unknown codes are logged and skipped, so the list can hold the recognised languages even when
// the result is false.
bool ParseLanguages(const std::string& languages_text,
                    std::vector<i18n::languages::Language>* languages) {
  // Pairs of a code to look for and its replacement, applied to a piece before it is looked up as
  // a language.
  static const char* const kReplacements[][2] = {
      {"sqi", "alb"},   {"eus", "baq"},         {"ces", "cze"}, {"nld", "dut"},
      {"fra", "fre"},   {"fra_old", "fre_old"}, {"deu", "ger"}, {"deu_old", "ger_old"},
      {"ell", "gre"},   {"isl", "ice"},         {"mkd", "mac"}, {"msa", "may"},
      {"ron", "rum"},   {"srp", "scc"},         {"hrv", "scr"}, {"slk", "slo"},
      {"zh-Hant", "zh"}};
  languages->clear();
  // Succeeds with an empty list, which GetWhitelistForLanguages turns into no restriction.
  if (languages_text == "und") return true;
  bool all_known = true;
  // Empty pieces are skipped, so doubled, leading or trailing plus signs do no harm.
  for (absl::string_view piece : absl::StrSplit(languages_text, '+', absl::SkipEmpty())) {
    std::string code(piece);
    for (const auto& pair : kReplacements) {
      // Looks for the code anywhere in the piece and replaces its first occurrence, so a suffix
      // survives: fra_old becomes fre_old.
      size_t at = code.find(pair[0]);
      if (at != std::string::npos) code.replace(at, strlen(pair[0]), pair[1]);
    }
    i18n::languages::Language lang;
    if (i18n::languages::LanguageFromCode(code.data(), code.size(), &lang)) {
      languages->push_back(lang);
    } else {
      LOG(ERROR) << "Unknown language " << code;
      all_known = false;
    }
  }
  return all_known;
}

// These three use the pointers stored in the table and so avoid a lookup by name; they answer
// false before InitCharacterSets.
bool IsUnicodePunctuation(int32_t c) { return InSet(&CharacterSetTable::punctuation, c); }
bool IsUnicodeDigit(int32_t c) { return InSet(&CharacterSetTable::digits, c); }
bool IsUnicodeDescender(int32_t c) { return InSet(&CharacterSetTable::descenders, c); }

// Works on the stored UTF-8 text, which saves the caller from decoding but costs a lookup by name
// on each call.
bool IsUnicodePunctuationUtf8(const char* bytes, size_t len) {
  return InSetString("upunct", bytes, len);
}
bool IsUnicodeDigitUtf8(const char* bytes, size_t len) { return InSetString("udigit", bytes, len); }

}  // namespace scene
}  // namespace ocr
