/*
 * Translates between Language values, their names and their codes. One constant table, indexed by
 * the Language value, serves the direction from value to name or code directly. The other
 * direction uses a hash map built from the same table on the first lookup, plus a few extra codes,
 * and ignores ASCII case and the difference between '_' and '-'. Several codes may lead to one
 * language, but LanguageCode gives back a single preferred one, so a code does not always survive
 * a round trip: "he" finds Hebrew, whose code comes back as "iw".
 */
#include "i18n/languages/internal/languages.h"

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "base/logging.h"

namespace i18n {
namespace languages {
namespace {

// One language. A null code means the language has none of that sort; the non-null ones are all
// accepted by LanguageFromCode.
struct Row {
  // Returned as it stands by LanguageEnglishName, mixed case included, and not entered in the code
  // map, so a name cannot be looked up as a code.
  const char* name;
  // The two-letter code, and the first choice of LanguageCode.
  const char* code2;
  // The three-letter code, given out only when code2 is null. One spelling is held per language:
  // German is "ger", and a lookup of "deu" fails.
  const char* code3;
  // A further code, given out only when both others are null, as for "zh-TW" in row 69. Elsewhere
  // it serves as an input alias: "in" finds row 38, which gives back "id".
  const char* other;
};

// The position of a row is its Language value, so moving or inserting a row changes what the later
// values mean; the numbers at the right help to keep the table and the enum in step. Too many rows
// do not compile, but too few would leave zeroed rows at the end, with a null name. A code may
// stand only once in the whole table, compared without regard to case or to '_' against '-', or
// the first lookup ends the process.
constexpr Row kLanguages[NUM_LANGUAGES] = {
    {"ENGLISH", "en", "eng", nullptr},                                  // 0
    {"DANISH", "da", "dan", nullptr},                                   // 1
    {"DUTCH", "nl", "dut", nullptr},                                    // 2
    {"FINNISH", "fi", "fin", nullptr},                                  // 3
    {"FRENCH", "fr", "fre", nullptr},                                   // 4
    {"GERMAN", "de", "ger", nullptr},                                   // 5
    {"HEBREW", "iw", "heb", "he"},                                      // 6
    {"ITALIAN", "it", "ita", nullptr},                                  // 7
    {"Japanese", "ja", "jpn", nullptr},                                 // 8
    {"Korean", "ko", "kor", nullptr},                                   // 9
    {"NORWEGIAN", "no", "nor", "nb"},                                   // 10
    {"POLISH", "pl", "pol", nullptr},                                   // 11
    {"PORTUGUESE", "pt", "por", nullptr},                               // 12
    {"RUSSIAN", "ru", "rus", nullptr},                                  // 13
    {"SPANISH", "es", "spa", nullptr},                                  // 14
    {"SWEDISH", "sv", "swe", nullptr},                                  // 15
    {"Chinese", "zh", "chi", "zh-CN"},                                  // 16
    {"CZECH", "cs", "cze", nullptr},                                    // 17
    {"GREEK", "el", "gre", nullptr},                                    // 18
    {"ICELANDIC", "is", "ice", nullptr},                                // 19
    {"LATVIAN", "lv", "lav", nullptr},                                  // 20
    {"LITHUANIAN", "lt", "lit", nullptr},                               // 21
    {"ROMANIAN", "ro", "rum", nullptr},                                 // 22
    {"HUNGARIAN", "hu", "hun", nullptr},                                // 23
    {"ESTONIAN", "et", "est", nullptr},                                 // 24
    {"TG_UNKNOWN_LANGUAGE", nullptr, nullptr, "ut"},                    // 25
    {"Unknown", nullptr, nullptr, "un"},                                // 26
    {"BULGARIAN", "bg", "bul", nullptr},                                // 27
    {"CROATIAN", "hr", "scr", nullptr},                                 // 28
    {"SERBIAN", "sr", "scc", nullptr},                                  // 29
    {"IRISH", "ga", "gle", nullptr},                                    // 30
    {"GALICIAN", "gl", "glg", nullptr},                                 // 31
    {"TAGALOG", "tl", "tgl", "fil"},                                    // 32
    {"TURKISH", "tr", "tur", nullptr},                                  // 33
    {"UKRAINIAN", "uk", "ukr", nullptr},                                // 34
    {"HINDI", "hi", "hin", nullptr},                                    // 35
    {"MACEDONIAN", "mk", "mac", nullptr},                               // 36
    {"BENGALI", "bn", "ben", nullptr},                                  // 37
    {"INDONESIAN", "id", "ind", "in"},                                  // 38
    {"LATIN", "la", "lat", nullptr},                                    // 39
    {"MALAY", "ms", "may", nullptr},                                    // 40
    {"MALAYALAM", "ml", "mal", nullptr},                                // 41
    {"WELSH", "cy", "wel", nullptr},                                    // 42
    {"NEPALI", "ne", "nep", nullptr},                                   // 43
    {"TELUGU", "te", "tel", nullptr},                                   // 44
    {"ALBANIAN", "sq", "alb", nullptr},                                 // 45
    {"TAMIL", "ta", "tam", nullptr},                                    // 46
    {"BELARUSIAN", "be", "bel", nullptr},                               // 47
    {"JAVANESE", "jw", "jav", "jv"},                                    // 48
    {"OCCITAN", "oc", "oci", nullptr},                                  // 49
    {"URDU", "ur", "urd", nullptr},                                     // 50
    {"BIHARI", "bh", "bih", nullptr},                                   // 51
    {"GUJARATI", "gu", "guj", nullptr},                                 // 52
    {"THAI", "th", "tha", nullptr},                                     // 53
    {"ARABIC", "ar", "ara", nullptr},                                   // 54
    {"CATALAN", "ca", "cat", nullptr},                                  // 55
    {"ESPERANTO", "eo", "epo", nullptr},                                // 56
    {"BASQUE", "eu", "baq", nullptr},                                   // 57
    {"INTERLINGUA", "ia", "ina", nullptr},                              // 58
    {"KANNADA", "kn", "kan", nullptr},                                  // 59
    {"PUNJABI", "pa", "pan", nullptr},                                  // 60
    {"SCOTS_GAELIC", "gd", "gla", nullptr},                             // 61
    {"SWAHILI", "sw", "swa", nullptr},                                  // 62
    {"SLOVENIAN", "sl", "slv", nullptr},                                // 63
    {"MARATHI", "mr", "mar", nullptr},                                  // 64
    {"MALTESE", "mt", "mlt", nullptr},                                  // 65
    {"VIETNAMESE", "vi", "vie", nullptr},                               // 66
    {"FRISIAN", "fy", "fry", nullptr},                                  // 67
    {"SLOVAK", "sk", "slo", nullptr},                                   // 68
    {"ChineseT", nullptr, nullptr, "zh-TW"},                            // 69
    {"FAROESE", "fo", "fao", nullptr},                                  // 70
    {"SUNDANESE", "su", "sun", nullptr},                                // 71
    {"UZBEK", "uz", "uzb", nullptr},                                    // 72
    {"AMHARIC", "am", "amh", nullptr},                                  // 73
    {"AZERBAIJANI", "az", "aze", nullptr},                              // 74
    {"GEORGIAN", "ka", "geo", nullptr},                                 // 75
    {"TIGRINYA", "ti", "tir", nullptr},                                 // 76
    {"PERSIAN", "fa", "per", nullptr},                                  // 77
    {"BOSNIAN", "bs", "bos", nullptr},                                  // 78
    {"SINHALESE", "si", "sin", nullptr},                                // 79
    {"NORWEGIAN_N", "nn", "nno", nullptr},                              // 80
    {"PORTUGUESE_P", nullptr, nullptr, "pt-PT"},                        // 81
    {"PORTUGUESE_B", nullptr, nullptr, "pt-BR"},                        // 82
    {"XHOSA", "xh", "xho", nullptr},                                    // 83
    {"ZULU", "zu", "zul", nullptr},                                     // 84
    {"GUARANI", "gn", "grn", nullptr},                                  // 85
    {"SESOTHO", "st", "sot", nullptr},                                  // 86
    {"TURKMEN", "tk", "tuk", nullptr},                                  // 87
    {"KYRGYZ", "ky", "kir", nullptr},                                   // 88
    {"BRETON", "br", "bre", nullptr},                                   // 89
    {"TWI", "tw", "twi", nullptr},                                      // 90
    {"YIDDISH", "yi", "yid", "ji"},                                     // 91
    {"SERBO_CROATIAN", "sh", nullptr, "sr-Latn"},                       // 92
    {"SOMALI", "so", "som", nullptr},                                   // 93
    {"UIGHUR", "ug", "uig", nullptr},                                   // 94
    {"KURDISH", "ku", "kur", nullptr},                                  // 95
    {"MONGOLIAN", "mn", "mon", nullptr},                                // 96
    {"ARMENIAN", "hy", "arm", nullptr},                                 // 97
    {"LAOTHIAN", "lo", "lao", nullptr},                                 // 98
    {"SINDHI", "sd", "snd", nullptr},                                   // 99
    {"RHAETO_ROMANCE", "rm", "roh", nullptr},                           // 100
    {"AFRIKAANS", "af", "afr", nullptr},                                // 101
    {"LUXEMBOURGISH", "lb", "ltz", nullptr},                            // 102
    {"BURMESE", "my", "bur", nullptr},                                  // 103
    {"KHMER", "km", "khm", nullptr},                                    // 104
    {"TIBETAN", "bo", "tib", nullptr},                                  // 105
    {"DHIVEHI", "dv", "div", nullptr},                                  // 106
    {"CHEROKEE", nullptr, "chr", nullptr},                              // 107
    {"SYRIAC", nullptr, "syr", nullptr},                                // 108
    {"LIMBU", nullptr, nullptr, "sit-NP"},                              // 109
    {"ORIYA", "or", "ori", nullptr},                                    // 110
    {"ASSAMESE", "as", "asm", nullptr},                                 // 111
    {"CORSICAN", "co", "cos", nullptr},                                 // 112
    {"INTERLINGUE", "ie", "ine", nullptr},                              // 113
    {"KAZAKH", "kk", "kaz", nullptr},                                   // 114
    {"LINGALA", "ln", "lin", nullptr},                                  // 115
    {"MOLDAVIAN", "mo", "mol", "ro-MD"},                                // 116
    {"PASHTO", "ps", "pus", nullptr},                                   // 117
    {"QUECHUA", "qu", "que", nullptr},                                  // 118
    {"SHONA", "sn", "sna", nullptr},                                    // 119
    {"TAJIK", "tg", "tgk", nullptr},                                    // 120
    {"TATAR", "tt", "tat", nullptr},                                    // 121
    {"TONGA", "to", "tog", nullptr},                                    // 122
    {"YORUBA", "yo", "yor", nullptr},                                   // 123
    {"CREOLES_AND_PIDGINS_ENGLISH_BASED", nullptr, "cpe", nullptr},     // 124
    {"CREOLES_AND_PIDGINS_FRENCH_BASED", nullptr, "cpf", nullptr},      // 125
    {"CREOLES_AND_PIDGINS_PORTUGUESE_BASED", nullptr, "cpp", nullptr},  // 126
    {"CREOLES_AND_PIDGINS_OTHER", nullptr, "crp", nullptr},             // 127
    {"MAORI", "mi", "mao", nullptr},                                    // 128
    {"WOLOF", "wo", "wol", nullptr},                                    // 129
    {"ABKHAZIAN", "ab", "abk", nullptr},                                // 130
    {"AFAR", "aa", "aar", nullptr},                                     // 131
    {"AYMARA", "ay", "aym", nullptr},                                   // 132
    {"BASHKIR", "ba", "bak", nullptr},                                  // 133
    {"BISLAMA", "bi", "bis", nullptr},                                  // 134
    {"DZONGKHA", "dz", "dzo", nullptr},                                 // 135
    {"FIJIAN", "fj", "fij", nullptr},                                   // 136
    {"GREENLANDIC", "kl", "kal", nullptr},                              // 137
    {"HAUSA", "ha", "hau", nullptr},                                    // 138
    {"HAITIAN_CREOLE", "ht", "hat", nullptr},                           // 139
    {"INUPIAK", "ik", "ipk", nullptr},                                  // 140
    {"INUKTITUT", "iu", "iku", nullptr},                                // 141
    {"KASHMIRI", "ks", "kas", nullptr},                                 // 142
    {"KINYARWANDA", "rw", "kin", nullptr},                              // 143
    {"MALAGASY", "mg", "mlg", nullptr},                                 // 144
    {"NAURU", "na", "nau", nullptr},                                    // 145
    {"OROMO", "om", "orm", nullptr},                                    // 146
    {"RUNDI", "rn", "run", nullptr},                                    // 147
    {"SAMOAN", "sm", "smo", nullptr},                                   // 148
    {"SANGO", "sg", "sag", nullptr},                                    // 149
    {"SANSKRIT", "sa", "san", nullptr},                                 // 150
    {"SISWANT", "ss", "ssw", nullptr},                                  // 151
    {"TSONGA", "ts", "tso", nullptr},                                   // 152
    {"TSWANA", "tn", "tsn", nullptr},                                   // 153
    {"VOLAPUK", "vo", "vol", nullptr},                                  // 154
    {"ZHUANG", "za", "zha", nullptr},                                   // 155
    {"KHASI", nullptr, "kha", nullptr},                                 // 156
    {"SCOTS", nullptr, "sco", nullptr},                                 // 157
    {"GANDA", "lg", "lug", nullptr},                                    // 158
    {"MANX", "gv", "glv", nullptr},                                     // 159
    {"MONTENEGRIN", nullptr, nullptr, "sr-ME"},                         // 160
    {"AKAN", "ak", "aka", nullptr},                                     // 161
    {"IGBO", "ig", "ibo", nullptr},                                     // 162
    {"MAURITIAN_CREOLE", nullptr, "mfe", nullptr},                      // 163
    {"HAWAIIAN", nullptr, "haw", nullptr},                              // 164
    {"CEBUANO", nullptr, "ceb", nullptr},                               // 165
    {"EWE", "ee", "ewe", nullptr},                                      // 166
    {"GA", nullptr, "gaa", nullptr},                                    // 167
    {"HMONG", nullptr, "hmn", nullptr},                                 // 168
    {"KRIO", nullptr, "kri", nullptr},                                  // 169
    {"LOZI", nullptr, "loz", nullptr},                                  // 170
    {"LUBA_LULUA", nullptr, "lua", nullptr},                            // 171
    {"LUO_KENYA_AND_TANZANIA", nullptr, "luo", nullptr},                // 172
    {"NEWARI", nullptr, "new", nullptr},                                // 173
    {"NYANJA", "ny", "nya", nullptr},                                   // 174
    {"OSSETIAN", "os", "oss", nullptr},                                 // 175
    {"PAMPANGA", nullptr, "pam", nullptr},                              // 176
    {"PEDI", nullptr, "nso", nullptr},                                  // 177
    {"RAJASTHANI", nullptr, "raj", nullptr},                            // 178
    {"SESELWA_CREOLE_FRENCH", nullptr, "crs", nullptr},                 // 179
    {"TUMBUKA", nullptr, "tum", nullptr},                               // 180
    {"VENDA", "ve", "ven", nullptr},                                    // 181
    {"WARAY_PHILIPPINES", nullptr, "war", nullptr},                     // 182
};

// Gives the form in which code characters are hashed and compared: "ZH_tw" and "zh-TW" both become
// "zh-tw". It works on ASCII ranges instead of the locale's rules, so the result does not vary
// with the locale, and other bytes pass unchanged.
char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '_' ? '-' : c;
}

// Hashes the folded characters, since the map requires keys that CodeEq calls equal to have equal
// hashes. Hashing the raw bytes would make "EN" miss the entry for "en".
struct CodeHash {
  size_t operator()(const std::string& s) const {
    // Multiply-by-33 string hash; overflow wraps, which is well defined for unsigned values. For
    // "en" it goes 5381, then 5381 * 33 + 101 = 177674, then 177674 * 33 + 110 = 5863352, and "EN"
    // ends at the same number.
    uint64_t h = 5381;
    // The cast gives bytes above 127 the same value whether char is signed or not.
    for (char c : s) h = h * 33 + static_cast<unsigned char>(Fold(c));
    // Where size_t has 32 bits this keeps the low half of the hash.
    return static_cast<size_t>(h);
  }
};
// Equality under the same folding as CodeHash; a change to one must be made in the other as well,
// which sharing Fold takes care of.
struct CodeEq {
  bool operator()(const std::string& a, const std::string& b) const {
    // Folding maps one character to one character, so strings of different lengths cannot match.
    // The test also lets the loop index b by the length of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
  }
};
using CodeMap = std::unordered_map<std::string, Language, CodeHash, CodeEq>;

// Enters one code for the language numbered lang. A code that is already there, even in another
// case or with the other separator, ends the process, so a clash in the table shows up at the
// first lookup rather than as a wrong answer.
void Add(CodeMap* map, const char* code, unsigned lang) {
  // emplace leaves an existing entry alone and reports it: second is then false and first points
  // to the old entry.
  auto result = map->emplace(code, static_cast<Language>(lang));
  // Prints both spellings, as they can differ: adding "zh_tw" would name it as already defined as
  // "zh-TW".
  CHECK(result.second) << "The code " << code << " is already defined as " << result.first->first;
}

// The map from code to language, built on the first call. Initialisation of a function-local
// static is done once even when threads race to it, and the map is constant afterwards, so lookups
// need no lock. It is not deleted, so it stays usable while other statics are destroyed at exit.
const CodeMap& Codes() {
  static const CodeMap* const map = [] {
    CodeMap* m = new CodeMap;
    for (unsigned i = 0; i < NUM_LANGUAGES; ++i) {
      // All three columns go into the one map. Row 16 thus adds "zh", "chi" and "zh-CN", each
      // leading to 16; the order does not matter because duplicates are refused.
      for (const char* c : {kLanguages[i].code2, kLanguages[i].code3, kLanguages[i].other}) {
        // Null columns have to be skipped, since a std::string key cannot be made from a null
        // pointer.
        if (c != nullptr) Add(m, c, i);
      }
    }
    // A second code for LIMBU, row 109, whose row has only "sit-NP". It works for input alone:
    // LanguageCode still answers "sit-NP". The number is written out, so it must follow the row if
    // the table is renumbered.
    Add(m, "lif", 109);
    // This and the next code are input aliases too, kept outside the table, so LanguageCode does
    // not give them out.
    Add(m, "mul", TG_UNKNOWN_LANGUAGE);
    // "und" is a known code with the same value a failed lookup stores, so just the return value
    // of LanguageFromCode tells the two apart.
    Add(m, "und", UNKNOWN_LANGUAGE);
    return m;
  }();
  return *map;
}

}  // namespace

// The name stored in the table, or a fixed text for a value past its end. The result points to
// static storage: the caller must not free it, and it stays valid for the life of the process.
const char* LanguageEnglishName(Language lang) {
  return lang < NUM_LANGUAGES ? kLanguages[lang].name : "invalid_language";
}

// Picks the first code present, in the order two-letter, three-letter, other: "en" for row 0,
// "chr" for row 107, "sit-NP" for row 109. The result is static text that the caller must not
// free.
const char* LanguageCode(Language lang) {
  // The range test comes before the table is indexed. The text begins with a space, which no code
  // in the table does, so it cannot be mistaken for a code, and looking it up fails.
  if (lang >= NUM_LANGUAGES) return " invalid_language_code";
  const Row& r = kLanguages[lang];
  if (r.code2 != nullptr) return r.code2;
  if (r.code3 != nullptr) return r.code3;
  if (r.other != nullptr) return r.other;
  // Reached for a row with three null codes. Each row written above has at least one, so this
  // covers a later row added without any.
  return " invalid_language_code";
}

// Looks up exactly len bytes of code, which need not end in a zero byte. The whole code must
// match: there is no fallback to a shorter prefix, so "en-US" is not found although "en" is. out
// must point to a Language, as it is written on success and on failure alike.
bool LanguageFromCode(const char* code, size_t len, Language* out) {
  const CodeMap& map = Codes();
  // A null code is searched as a string of length 0 whatever len says, because building a string
  // from a null pointer and a non-zero length is undefined. No entry has that length, so the
  // lookup fails in the ordinary way.
  auto it = map.find(std::string(code == nullptr ? "" : code, code == nullptr ? 0 : len));
  // Must be settled before the iterator is read, as end() has no entry behind it.
  if (it == map.end()) {
    *out = UNKNOWN_LANGUAGE;
    // Callers that ignore this result still get a defined value in out.
    return false;
  }
  *out = it->second;
  // For an alias this is the language of its row, so "nb" and "no" both give 10.
  return true;
}

// Counts codes, not languages: English adds two, Hebrew three, and the three codes entered outside
// the table count as well. It builds the map if no lookup has done so, and with it runs the
// duplicate check on the whole table.
size_t LanguageCodeCountForTest() { return Codes().size(); }

}  // namespace languages
}  // namespace i18n
