/*
 * Chooses the class by byte count first, and decodes the code point only for two- and three-byte
 * characters, where blocks are told apart.
 */
#include "nlp/vetch/components/lang_id/mobile/script/tiny-script-detector.h"

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {
namespace lang_id {

int TinyScriptDetector::GetScript(const char* s, int num_bytes) const {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
  switch (num_bytes) {
    case 1:
      return 1;
    case 2: {
      // The mask drops the marker bits of the lead byte: D0 B6 gives 0x400 | 0x36 = 0x436. That is
      // below 0x500 and the lead byte has bit 0x10 set, so the result is 6.
      const int c = ((b[0] << 6) & 0x7FF) | (b[1] & 0x3F);
      if (c < 0x500) {
        if (b[0] & 0x10) return 6;  // Cyrillic, from U+0400
        return c > 0x36F ? 5 : 2;   // Greek and Coptic, else other
      }
      if (c >= 0x590 && c <= 0x5FF) return 7;
      if (c >= 0x600 && c <= 0x6FF) return 8;
      return 2;
    }
    case 3: {
      const int c = ((b[0] & 0xF) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
      if (c > 0x3040 && c < 0x30A0) return 10;
      if (c >= 0x1100 && c <= 0x11FF) return 9;
      if (c >= 0x30A0 && c <= 0x30FF) return 11;
      return 3;
    }
    case 4:
      return 4;
    default:
      return 0;
  }
}

bool RegisterTinyScriptDetector() {
  static const bool registered = ScriptDetector::Register(
      "tiny-script-detector", []() -> ScriptDetector* { return new TinyScriptDetector; });
  if (!registered) LOG(ERROR) << "Problem registering tiny-script-detector";
  return registered;
}

}  // namespace lang_id
}  // namespace mobile
}  // namespace nlp_vetch
