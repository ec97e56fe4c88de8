// ocr_registry_dump: prints every class, character-property alias and network
// operator that the OCR library's units register at load. Linked with the
// same units as libocr, so a registration that libocr's link would drop is
// missing here too.
#include <cstdio>
#include <string>

#include "tools/ocr_registry_dump/registry_listing.h"

int main() {
  const std::string text = ocr::registry_dump::FormatListing();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
