/*
 * Builds named sets of Unicode code points and hands them out by name. At static initialization a
 * wrapper class and an alias are registered for each set; Lookup later goes from alias to class,
 * runs the factory and asks the wrapper for its set, which is built on the first request and then
 * shared. A set is filled either from a constant table or by an init function that copies other
 * sets through AddCharProperty, which calls Lookup again. Lookups therefore work only after the
 * registrations have run, and the sets must not include each other in a circle.
 */
#include "i18n/utf8/char_properties.h"

#include <stdio.h>

#include <string>

#include "base/logging.h"

namespace i18n {
namespace utf8 {
namespace {

// Leaves out the surrogates 0xD800 to 0xDFFF, which are not characters on their own, as well as
// negative values and those above 0x10FFFF. The table markers -1 and -2 are thus never valid
// members.
bool IsValidCodepoint(int32_t c) {
  return (c >= 0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0x10FFFF);
}

// Formats a value for check messages, including values that are not valid code points: -2 gives
// "-2", 0x41 gives "'A'", 0xE9 gives "0x00E9" and 0x1F600 gives "0x1F600". The negative case must
// come first, or such values would match c < 128 and be printed as a character. The longest
// result, "-2147483648", takes 12 bytes with its terminator and fits the buffer.
std::string CodepointText(int32_t c) {
  char buf[16];
  if (c < 0) {
    snprintf(buf, sizeof(buf), "%d", c);
  } else if (c < 128) {
    snprintf(buf, sizeof(buf), "'%c'", c);
  } else if (c <= 0xFFFF) {
    snprintf(buf, sizeof(buf), "0x%04X", c);
  } else {
    snprintf(buf, sizeof(buf), "0x%X", c);
  }
  return buf;
}

}  // namespace

// The table is read only during construction. The name is set before the body runs because the
// checks below put it in their messages.
CharProperty::CharProperty(const char* name, const int32_t* members, size_t count) : name_(name) {
  AddCharSpec(members, count);
}

// Passes the object to init while it is still under construction; its members already exist by
// then, so init may call the Add methods. The set is complete only when init returns.
CharProperty::CharProperty(const char* name, void (*init)(CharProperty*)) : name_(name) {
  init(this);
}

// Table entries, ranges and copied sets all end up here, so this one check covers every way of
// adding a member. Adding the same code point twice does not change what a walk over the set sees,
// since NextElementAfter steps strictly past the current value.
void CharProperty::AddChar(int32_t c) {
  CHECK_AS(IsValidCodepoint(c), "UniLib::IsValidCodepoint(c)")
      << "Unicode in " << name_ << " out of range: " << CodepointText(c);
  chars_.insert(c);
}

// Both ends are included, so 0x2018 to 0x201F adds eight members and equal ends add one. Each
// value is checked on its own: a range that spans the surrogates fails at 0xD800 even though both
// of its ends are valid.
void CharProperty::AddCharRange(int32_t lower, int32_t upper) {
  CHECK(lower <= upper) << ": invalid char range in " << name_ << ": [" << CodepointText(lower)
                        << ", " << CodepointText(upper) << "]";
  for (int32_t c = lower; c <= upper; ++c) AddChar(c);
}

// Copies the members that the named set has now; no link to that set is kept. If the named set has
// not been requested before, Lookup builds it first, which may in turn build the sets it includes.
void CharProperty::AddCharProperty(const char* name) {
  const CharProperty* prop = Lookup(name);
  CHECK_AS(prop != nullptr, "prop != NULL")
      << ": unknown char property \"" << name << "\" in " << name_;
  // -1 serves both as the start value, since a negative argument asks for the first member, and as
  // the end signal. Testing c >= 0 keeps code point 0 usable as a member.
  for (int32_t c = prop->NextElementAfter(-1); c >= 0; c = prop->NextElementAfter(c)) AddChar(c);
}

// Reads a table in which a plain entry is one code point and the four entries -1, lower, upper, -2
// stand for an inclusive range. An empty table gives an empty set.
void CharProperty::AddCharSpec(const int32_t* members, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // At least four entries must remain before members[i + 3] is read, which keeps the read inside
    // the table. A -1 without its -2 three places on falls to the other branch, where AddChar
    // rejects it.
    if (members[i] == -1 && count - i >= 4 && members[i + 3] == -2) {
      AddCharRange(members[i + 1], members[i + 2]);
      // Skips the rest of the group, and the loop's own increment does the fourth step. In k_digit
      // the first group starts at 0, so i becomes 3 and the next pass begins at 4, on the next -1.
      i += 3;
    } else {
      AddChar(members[i]);
    }
  }
}

// Finds the smallest member greater than c, which need not be a member itself, and returns -1 when
// there is none. For the set {0x300A}, -1 and 0x2FFF both give 0x300A, and 0x300A gives -1. This
// relies on chars_ being kept in ascending order.
int32_t CharProperty::NextElementAfter(int32_t c) const {
  auto it = c < 0 ? chars_.begin() : chars_.upper_bound(c);
  return it == chars_.end() ? -1 : *it;
}

// Resolves in two steps, alias to class name and class name to factory, and returns null with a
// logged error if a step fails. The caller does not own the result, which is shared by everyone
// who asks for the same name.
const CharProperty* CharProperty::Lookup(const char* name) {
  // Tested first so that FindAliasOrDie is not reached with an unknown name; the class name is
  // tested in the same way before FindOrDie.
  if (!CharPropertyRegisterer::IsValidAlias(name)) {
    LOG(ERROR) << "Unknown CharProperty name: \"" << name << "\"";
    return nullptr;
  }
  const std::string& cls = CharPropertyRegisterer::FindAliasOrDie(name).first;
  // The class and its alias are registered by separate objects, so a known alias does not by
  // itself prove that its class is registered.
  if (!CharPropertyRegisterer::IsValidName(cls)) {
    LOG(ERROR) << "Unknown CharPropertyWrapper subclass: \"" << cls << "\"";
    return nullptr;
  }
  CharPropertyWrapper* wrapper = CharPropertyRegisterer::FindOrDie(cls).factory->Run();
  if (wrapper == nullptr) {
    LOG(ERROR) << "CharPropertyWrapper not found for subclass: \"" << cls << "\"";
    return nullptr;
  }
  const CharProperty* p = wrapper->GetCharProperty();
  // Each factory call makes a new wrapper, which must be released here. The set outlives it,
  // because the wrappers below keep their sets in function-local statics and not in the wrapper
  // object.
  delete wrapper;
  return p;
}

namespace {

constexpr int32_t k_start_sentence_punc[] = {0x00A1, 0x00BF};
// Rows carry no meaning, and a range group may run across a row break: -1, 0x0700, 0x0702, -2
// starts on the first row, ends on the second and adds three members. Count positions, not rows,
// when editing.
constexpr int32_t k_end_sentence_punc[] = {
    0x0021, 0x002E, 0x003F, 0x037E, 0x055C, 0x055E, 0x0589, 0x061F, 0x06D4, -1,     0x0700,
    0x0702, -2,     -1,     0x0964, 0x0965, -2,     -1,     0x104A, 0x104B, -2,     0x1362,
    -1,     0x1367, 0x1368, -2,     0x166E, 0x17D4, 0x1803, 0x1809, -1,     0x1944, 0x1945,
    -2,     0x2026, -1,     0x203C, 0x203D, -2,     -1,     0x2047, 0x2049, -2,     0x3002,
    0xFE52, -1,     0xFE56, 0xFE57, -2,     0xFF01, 0xFF0E, 0xFF1F, 0xFF61};
// Has 36 entries in the same order as k_close_expr_punc, so each opening mark has its closing mark
// at the same position there. The code does not depend on this, but it makes a missing partner
// easy to spot.
constexpr int32_t k_open_expr_punc[] = {
    0x0028, 0x003C, 0x005B, 0x007B, 0x207D, 0x208D, 0x27E6, 0x27E8, 0x27EA, 0x2983, 0x2985, 0x2987,
    0x2989, 0x298B, 0x298D, 0x298F, 0x2991, 0x2993, 0x2995, 0x2997, 0x29D8, 0x29DA, 0x29FC, 0x3008,
    0x300A, 0x3010, 0x3014, 0x3016, 0x3018, 0x301A, 0xFD3E, 0xFE59, 0xFE5B, 0xFF08, 0xFF3B, 0xFF5B};
constexpr int32_t k_close_expr_punc[] = {
    0x0029, 0x003E, 0x005D, 0x007D, 0x207E, 0x208E, 0x27E7, 0x27E9, 0x27EB, 0x2984, 0x2986, 0x2988,
    0x298A, 0x298C, 0x298E, 0x2990, 0x2992, 0x2994, 0x2996, 0x2998, 0x29D9, 0x29DB, 0x29FD, 0x3009,
    0x300B, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B, 0xFD3F, 0xFE5A, 0xFE5C, 0xFF09, 0xFF3D, 0xFF5D};
// Overlaps with k_close_quote: 0x0022, 0x0027, 0x00AB and 0x00BB, for example, are in both, and
// the range 0x2018 to 0x201F takes in 0x2019 and 0x201D, which also close. Being in one set
// therefore does not rule out the other.
constexpr int32_t k_open_quote[] = {0x0022, 0x0027, 0x0060, 0x00AB, 0x00BB, -1,     0x2018,
                                    0x201F, -2,     -1,     0x2039, 0x203A, -2,     0x300C,
                                    0x300E, 0x301D, 0xFE41, 0xFE43, 0xFF02, 0xFF07, 0xFF62};
constexpr int32_t k_close_quote[] = {0x0022, 0x0027, 0x0060, 0x00AB, 0x00BB, -1,     0x2018,
                                     0x2019, -2,     -1,     0x201C, 0x201D, -2,     -1,
                                     0x2039, 0x203A, -2,     0x300D, 0x300F, -1,     0x301E,
                                     0x301F, -2,     0xFE42, 0xFE44, 0xFF02, 0xFF07, 0xFF63};
// A union of two sets, so the order of the calls does not affect the result. The strings are
// registered aliases, and an unknown one fails the check in AddCharProperty when the set is first
// requested, not at compile time.
void Init_open_punc(CharProperty* p) {
  p->AddCharProperty("open_expr_punc");
  p->AddCharProperty("open_quote");
}
void Init_close_punc(CharProperty* p) {
  p->AddCharProperty("close_expr_punc");
  p->AddCharProperty("close_quote");
}
// Builds on a set that is itself a union: open_punc brings in open_expr_punc and open_quote, and
// only 0x00A1 and 0x00BF come from the second call.
void Init_leading_sentence_punc(CharProperty* p) {
  p->AddCharProperty("open_punc");
  p->AddCharProperty("start_sentence_punc");
}
void Init_trailing_sentence_punc(CharProperty* p) {
  p->AddCharProperty("close_punc");
  p->AddCharProperty("end_sentence_punc");
}
// Ranges include the values between their ends, so 0x00A3 to 0x00A5 also adds 0x00A4, and 0x20A0
// to 0x20B1 adds 18 members.
constexpr int32_t k_currency_symbol[] = {0x0024, -1,     0x00A3, 0x00A5, -2,     0x0192, -1,
                                         0x09F2, 0x09F3, -2,     0x0AF1, 0x0BF9, 0x0E3F, 0x17DB,
                                         -1,     0x20A0, 0x20B1, -2,     0x2133, 0xFDFC, -1,
                                         0xFFE0, 0xFFE1, -2,     -1,     0xFFE5, 0xFFE6, -2};
// No union here includes the two bookquote sets by name. Their marks still reach open_punc and
// close_punc, because 0x300A and 0x300B are also listed in the expression tables.
constexpr int32_t k_open_bookquote[] = {0x300A};
constexpr int32_t k_close_bookquote[] = {0x300B};
constexpr int32_t k_noncurrency_token_prefix_symbol[] = {0x0023, 0x2116};
void Init_token_prefix_symbol(CharProperty* p) {
  p->AddCharProperty("currency_symbol");
  p->AddCharProperty("noncurrency_token_prefix_symbol");
}
constexpr int32_t k_token_suffix_symbol[] = {
    0x0025, 0x00A2, -1, 0x00A9, 0x00AA, -2,     0x00AE, 0x00B0, 0x00BA, 0x066A, -1,
    0x2020, 0x2021, -2, -1,     0x2030, 0x2031, -2,     0x2103, 0x2106, 0x2109, 0x2117,
    0x2120, 0x2122, -1, 0x2125, 0x2126, -2,     -1,     0x212A, 0x212B, -2};
// One range of 15 members. It shares 0x208B with k_dash_punc, and 0x208D and 0x208E with the open
// and close expression tables, so these count as punctuation too.
constexpr int32_t k_subscript_symbol[] = {-1, 0x2080, 0x208E, -2};
// The gap between the last two ranges leaves out 0x2072 and 0x2073.
constexpr int32_t k_superscript_symbol[] = {-1,     0x00B2, 0x00B3, -2,     0x00B9, -1, 0x2070,
                                            0x2071, -2,     -1,     0x2074, 0x207F, -2};
// 0x30FB and 0xFF65 also lie within the ranges of k_katakana, so a caller that sorts text by these
// sets must decide which one to test first.
constexpr int32_t k_connector_punc[] = {0x2040, 0x30FB, 0xFF65};
constexpr int32_t k_dash_punc[] = {0x002D, 0x007E, 0x058A, 0x1806, -1,     0x2010, 0x2015,
                                   -2,     0x2053, 0x207B, 0x208B, 0x2212, 0x301C, 0x3030,
                                   -1,     0xFE31, 0xFE32, -2,     0xFE58, 0xFE63, 0xFF0D};
constexpr int32_t k_other_punc[] = {
    0x002C, -1,     0x003A, 0x003B, -2,     0x00B7, 0x0387, 0x05C3, 0x060C, 0x061B, -1,
    0x066B, 0x066C, -2,     -1,     0x0703, 0x070A, -2,     0x070C, -1,     0x0E5A, 0x0E5B,
    -2,     0x0F08, -1,     0x0F0D, 0x0F12, -2,     0x1361, -1,     0x1363, 0x1366, -2,
    0x166D, -1,     0x16EB, 0x16ED, -2,     -1,     0x17D5, 0x17D6, -2,     0x17DA, 0x1802,
    -1,     0x1804, 0x1805, -2,     0x1808, 0x2016, -1,     0x2032, 0x2034, -2,     0x3001,
    -1,     0xFE50, 0xFE51, -2,     -1,     0xFE54, 0xFE55, -2,     0xFE61, 0xFE68, 0xFF0C,
    -1,     0xFF0E, 0xFF0F, -2,     -1,     0xFF1A, 0xFF1B, -2,     0xFF3C, 0xFF64};
// The sentence sets already contain open_punc and close_punc, so the first two calls repeat
// members that the next two bring in as well.
void Init_punctuation(CharProperty* p) {
  p->AddCharProperty("open_punc");
  p->AddCharProperty("close_punc");
  p->AddCharProperty("leading_sentence_punc");
  p->AddCharProperty("trailing_sentence_punc");
  p->AddCharProperty("connector_punc");
  p->AddCharProperty("dash_punc");
  p->AddCharProperty("other_punc");
  // The four ranges add all 32 ASCII marks, among them ones that the sets above lack, such as '$',
  // '+', '=' and '_'. They step around the digits and letters: 0x002F is followed by '0', and
  // 0x003A comes after '9'. As a result '$' and '#' belong to both punctuation and
  // token_prefix_symbol.
  p->AddCharRange(0x0021, 0x002F);
  p->AddCharRange(0x003A, 0x0040);
  p->AddCharRange(0x005B, 0x0060);
  p->AddCharRange(0x007B, 0x007E);
}
constexpr int32_t k_line_separator[] = {0x2028};
constexpr int32_t k_paragraph_separator[] = {0x2029};
constexpr int32_t k_space_separator[] = {0x0020, 0x00A0, 0x1680, 0x180E, -1,     0x2000,
                                         0x200A, -2,     0x202F, 0x205F, 0x3000, 0xE5E5};
// Wider than space_separator: tab to carriage return, 0x0009 to 0x000D, are added only here, so a
// newline is a separator but not a space_separator.
void Init_separator(CharProperty* p) {
  p->AddCharProperty("line_separator");
  p->AddCharProperty("paragraph_separator");
  p->AddCharProperty("space_separator");
  p->AddCharRange(0x0009, 0x000D);
  p->AddChar(0x0020);
}
// Three runs of ten, 30 members in all. Digits outside these runs, such as full-width 0xFF10, are
// not members.
constexpr int32_t k_digit[] = {-1,     0x0030, 0x0039, -2,     -1,     0x0660,
                               0x0669, -2,     -1,     0x06F0, 0x06F9, -2};
constexpr int32_t k_katakana[] = {-1,     0x3099, 0x309C, -2,     -1,     0x30A0,
                                  0x30FF, -2,     -1,     0xFF65, 0xFF9F, -2};
constexpr int32_t k_directional_formatting_code[] = {-1, 0x200E, 0x200F, -2,
                                                     -1, 0x202A, 0x202E, -2};
// The widest union here. Building it for the first time goes down several levels, for example
// through punctuation, leading_sentence_punc and open_punc to open_expr_punc.
void Init_punctuation_or_symbol(CharProperty* p) {
  p->AddCharProperty("punctuation");
  p->AddCharProperty("subscript_symbol");
  p->AddCharProperty("superscript_symbol");
  p->AddCharProperty("token_prefix_symbol");
  p->AddCharProperty("token_suffix_symbol");
}

// The pattern for the table-based wrappers. The wrapper holds no state; the set belongs to a
// function-local static that is initialized once, even if several threads call at the same time.
// It is never deleted, so pointers from Lookup stay valid until the process ends.
class start_sentence_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    // The element count includes the -1 and -2 markers, as AddCharSpec expects. The sizeof
    // division needs the array itself and would give a wrong count for a pointer.
    static const CharProperty* const p =
        new CharProperty("start_sentence_punc", k_start_sentence_punc,
                         sizeof(k_start_sentence_punc) / sizeof(k_start_sentence_punc[0]));
    return p;
  }
};
class end_sentence_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("end_sentence_punc", k_end_sentence_punc,
                         sizeof(k_end_sentence_punc) / sizeof(k_end_sentence_punc[0]));
    return p;
  }
};
class open_expr_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "open_expr_punc", k_open_expr_punc, sizeof(k_open_expr_punc) / sizeof(k_open_expr_punc[0]));
    return p;
  }
};
class close_expr_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("close_expr_punc", k_close_expr_punc,
                         sizeof(k_close_expr_punc) / sizeof(k_close_expr_punc[0]));
    return p;
  }
};
class open_quoteCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "open_quote", k_open_quote, sizeof(k_open_quote) / sizeof(k_open_quote[0]));
    return p;
  }
};
class close_quoteCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "close_quote", k_close_quote, sizeof(k_close_quote) / sizeof(k_close_quote[0]));
    return p;
  }
};
// The pattern for the unions: the init function runs inside the initializer of the static and
// reaches other wrappers' statics through Lookup. If a union led back to itself, this initializer
// would be entered again before it had finished, which C++ leaves undefined.
class open_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty("open_punc", &Init_open_punc);
    return p;
  }
};
class close_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty("close_punc", &Init_close_punc);
    return p;
  }
};
class leading_sentence_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("leading_sentence_punc", &Init_leading_sentence_punc);
    return p;
  }
};
class trailing_sentence_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("trailing_sentence_punc", &Init_trailing_sentence_punc);
    return p;
  }
};
class currency_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("currency_symbol", k_currency_symbol,
                         sizeof(k_currency_symbol) / sizeof(k_currency_symbol[0]));
    return p;
  }
};
class open_bookquoteCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "open_bookquote", k_open_bookquote, sizeof(k_open_bookquote) / sizeof(k_open_bookquote[0]));
    return p;
  }
};
class close_bookquoteCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("close_bookquote", k_close_bookquote,
                         sizeof(k_close_bookquote) / sizeof(k_close_bookquote[0]));
    return p;
  }
};
// The string passed to the constructor labels the set in check messages. Lookup does not go by it
// but by the alias that the registration macro makes from its argument, so the two are kept equal.
class noncurrency_token_prefix_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "noncurrency_token_prefix_symbol", k_noncurrency_token_prefix_symbol,
        sizeof(k_noncurrency_token_prefix_symbol) / sizeof(k_noncurrency_token_prefix_symbol[0]));
    return p;
  }
};
class token_prefix_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("token_prefix_symbol", &Init_token_prefix_symbol);
    return p;
  }
};
class token_suffix_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("token_suffix_symbol", k_token_suffix_symbol,
                         sizeof(k_token_suffix_symbol) / sizeof(k_token_suffix_symbol[0]));
    return p;
  }
};
class subscript_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("subscript_symbol", k_subscript_symbol,
                         sizeof(k_subscript_symbol) / sizeof(k_subscript_symbol[0]));
    return p;
  }
};
class superscript_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("superscript_symbol", k_superscript_symbol,
                         sizeof(k_superscript_symbol) / sizeof(k_superscript_symbol[0]));
    return p;
  }
};
class connector_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "connector_punc", k_connector_punc, sizeof(k_connector_punc) / sizeof(k_connector_punc[0]));
    return p;
  }
};
class dash_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("dash_punc", k_dash_punc, sizeof(k_dash_punc) / sizeof(k_dash_punc[0]));
    return p;
  }
};
class other_puncCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "other_punc", k_other_punc, sizeof(k_other_punc) / sizeof(k_other_punc[0]));
    return p;
  }
};
// The first request pays for building every set that this one includes; later requests return the
// stored pointer.
class punctuationCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty("punctuation", &Init_punctuation);
    return p;
  }
};
class line_separatorCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "line_separator", k_line_separator, sizeof(k_line_separator) / sizeof(k_line_separator[0]));
    return p;
  }
};
class paragraph_separatorCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("paragraph_separator", k_paragraph_separator,
                         sizeof(k_paragraph_separator) / sizeof(k_paragraph_separator[0]));
    return p;
  }
};
class space_separatorCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("space_separator", k_space_separator,
                         sizeof(k_space_separator) / sizeof(k_space_separator[0]));
    return p;
  }
};
class separatorCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty("separator", &Init_separator);
    return p;
  }
};
class digitCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("digit", k_digit, sizeof(k_digit) / sizeof(k_digit[0]));
    return p;
  }
};
class katakanaCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("katakana", k_katakana, sizeof(k_katakana) / sizeof(k_katakana[0]));
    return p;
  }
};
class directional_formatting_codeCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p = new CharProperty(
        "directional_formatting_code", k_directional_formatting_code,
        sizeof(k_directional_formatting_code) / sizeof(k_directional_formatting_code[0]));
    return p;
  }
};
class punctuation_or_symbolCharPropertyWrapper : public CharPropertyWrapper {
 public:
  const CharProperty* GetCharProperty() override {
    static const CharProperty* const p =
        new CharProperty("punctuation_or_symbol", &Init_punctuation_or_symbol);
    return p;
  }
};

// Registers the wrapper class "<name>CharPropertyWrapper" and the alias <name>.
// The registrants live until exit, when they undo their registrations.
#define REGISTER_CHAR_PROPERTY(name)                                             \
  CharPropertyWrapper* New_##name() { return new name##CharPropertyWrapper; }    \
  registration::Registrant<CharPropertyWrapper> registrant_##name(               \
      #name "CharPropertyWrapper", "i18n/utf8/char_properties.cc", &New_##name); \
  registration::AliasRegistrant<CharPropertyWrapper> alias_##name(               \
      #name "CharPropertyWrapper", "i18n/utf8/char_properties.cc", #name)

// Each line pastes its argument into names, so digit needs a class called digitCharPropertyWrapper
// and yields New_digit, registrant_digit and alias_digit. Within a line the class is registered
// before its alias, and at exit the two are undone in reverse order.
REGISTER_CHAR_PROPERTY(start_sentence_punc);
REGISTER_CHAR_PROPERTY(end_sentence_punc);
REGISTER_CHAR_PROPERTY(open_expr_punc);
REGISTER_CHAR_PROPERTY(close_expr_punc);
REGISTER_CHAR_PROPERTY(open_quote);
REGISTER_CHAR_PROPERTY(close_quote);
// Unions may be registered before or after their parts, because the parts are looked up on first
// use and not during registration.
REGISTER_CHAR_PROPERTY(open_punc);
REGISTER_CHAR_PROPERTY(close_punc);
REGISTER_CHAR_PROPERTY(leading_sentence_punc);
REGISTER_CHAR_PROPERTY(trailing_sentence_punc);
REGISTER_CHAR_PROPERTY(currency_symbol);
REGISTER_CHAR_PROPERTY(open_bookquote);
REGISTER_CHAR_PROPERTY(close_bookquote);
REGISTER_CHAR_PROPERTY(noncurrency_token_prefix_symbol);
REGISTER_CHAR_PROPERTY(token_prefix_symbol);
REGISTER_CHAR_PROPERTY(token_suffix_symbol);
REGISTER_CHAR_PROPERTY(subscript_symbol);
REGISTER_CHAR_PROPERTY(superscript_symbol);
REGISTER_CHAR_PROPERTY(connector_punc);
REGISTER_CHAR_PROPERTY(dash_punc);
REGISTER_CHAR_PROPERTY(other_punc);
REGISTER_CHAR_PROPERTY(punctuation);
REGISTER_CHAR_PROPERTY(line_separator);
REGISTER_CHAR_PROPERTY(paragraph_separator);
REGISTER_CHAR_PROPERTY(space_separator);
REGISTER_CHAR_PROPERTY(separator);
REGISTER_CHAR_PROPERTY(digit);
REGISTER_CHAR_PROPERTY(katakana);
REGISTER_CHAR_PROPERTY(directional_formatting_code);
// A new set needs its data, a wrapper class and a line in this list; without the line, Lookup logs
// an error and returns null. The same happens if a static initializer in another source file calls
// Lookup before these objects are constructed, as C++ does not fix the order between source files.
REGISTER_CHAR_PROPERTY(punctuation_or_symbol);

}  // namespace
}  // namespace utf8
}  // namespace i18n
