// ISO-8859-10 (Latin-6) decoded natively: not every Java runtime has it
// (desktop JDKs lack it), and text in it must not be lost there.
#ifndef BARCODE_ISO8859_10_H_
#define BARCODE_ISO8859_10_H_

#include <string>

namespace barcode {

// The UTF-8 text of `bytes` in ISO-8859-10. Every byte has a character, so
// this never fails.
std::string Iso8859_10ToUtf8(const std::string& bytes);

}  // namespace barcode

#endif  // BARCODE_ISO8859_10_H_
