// Build-time generator of the normalisation source of the "n4m" data item:
// writes, in gennorm2's input syntax, the canonical combining class and the
// mapping of every code point as ICU's built-in compatibility composition
// with case folding ("nfkc_cf") has them. gennorm2 compiles the file into
// n4m.nrm, so the recognisers' normalisation is our own data item while it
// stays exactly the built-in one.
//
//   n4m_source_maker OUTPUT.txt
#include <cstdio>
#include <string>

#include "unicode/normalizer2.h"
#include "unicode/uchar.h"
#include "unicode/unistr.h"
#include "unicode/uversion.h"

namespace {

void AppendCodePoints(const icu::UnicodeString& s, std::string* out) {
  char buf[16];
  bool first = true;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    std::snprintf(buf, sizeof(buf), first ? "%04X" : " %04X", static_cast<unsigned>(c));
    out->append(buf);
    first = false;
    i += U16_LENGTH(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: n4m_source_maker OUTPUT.txt\n");
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "n4m_source_maker: no built-in nfkc_cf: %s\n", u_errorName(status));
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  UVersionInfo version;
  u_getUnicodeVersion(version);
  std::fprintf(out, "# Made by n4m_source_maker from the built-in nfkc_cf data.\n");
  std::fprintf(out, "* Unicode %d.%d.%d\n", version[0], version[1], version[2]);

  std::string line;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    uint8_t ccc = nfkc_cf->getCombiningClass(c);
    if (ccc != 0) std::fprintf(out, "%04X:%u\n", static_cast<unsigned>(c), ccc);
    icu::UnicodeString mapping;
    if (!nfkc_cf->getRawDecomposition(c, mapping)) continue;
    // Hangul syllables are decomposed and composed by algorithm; gennorm2
    // adds them itself.
    if (c >= 0xAC00 && c <= 0xD7A3) continue;
    // A two-code-point mapping that composes back is a round trip ("="),
    // every other mapping one-way (">"), empty ones included.
    bool round_trip = false;
    if (mapping.countChar32() == 2) {
      UChar32 a = mapping.char32At(0);
      UChar32 b = mapping.char32At(U16_LENGTH(a));
      round_trip = nfkc_cf->composePair(a, b) == c;
    }
    line.clear();
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%04X", static_cast<unsigned>(c));
    line.append(buf);
    line.push_back(round_trip ? '=' : '>');
    AppendCodePoints(mapping, &line);
    std::fprintf(out, "%s\n", line.c_str());
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
