// Named character properties: sets of Unicode code points with a name such as
// "digit" or "open_quote", registered by name in the character-property class
// registry. Each is built once per process on its first lookup and never
// destroyed.
#ifndef I18N_UTF8_CHAR_PROPERTIES_H_
#define I18N_UTF8_CHAR_PROPERTIES_H_

#include <stddef.h>
#include <stdint.h>

#include <set>

#include "util/registration/registerer.h"

namespace i18n {
namespace utf8 {

class CharProperty {
 public:
  // `name` must outlive the property (a constant string). The member
  // array is read left to right: -1, lo, hi, -2 is the range lo..hi; any other
  // value is one code point. Invalid code points and ranges are fatal.
  CharProperty(const char* name, const int32_t* members, size_t count);
  // `init` adds the members (for properties built from other properties).
  CharProperty(const char* name, void (*init)(CharProperty*));
  virtual ~CharProperty() = default;

  void AddChar(int32_t c);
  void AddCharRange(int32_t lo, int32_t hi);
  void AddCharProperty(const char* name);  // Fatal when the name is unknown.
  void AddCharSpec(const int32_t* members, size_t count);

  bool HoldsCharacter(int32_t c) const { return chars_.count(c) != 0; }
  // For c < 0 the smallest member; otherwise the next member above c; -1 when none.
  int32_t NextElementAfter(int32_t c) const;
  const char* name() const { return name_; }

  // The registered property of that name, or null (after an ERROR line).
  static const CharProperty* Lookup(const char* name);

 private:
  const char* name_;
  std::set<int32_t> chars_;
};

// Base of the registered wrapper classes, one per property.
class CharPropertyWrapper {
 public:
  virtual ~CharPropertyWrapper() = default;
  // The process-wide property, created on the first call.
  virtual const CharProperty* GetCharProperty() = 0;
};

using CharPropertyRegisterer = registration::Registerer<CharPropertyWrapper>;

}  // namespace utf8
}  // namespace i18n

#endif  // I18N_UTF8_CHAR_PROPERTIES_H_
