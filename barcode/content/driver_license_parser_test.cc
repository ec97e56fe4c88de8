/*
 * Builds licence texts piece by piece and checks what ParseDriverLicense reads or refuses. Header,
 * Designator and Licence assemble a text whose stated offset and length are right unless a test
 * passes an error to add, so one wrong number can be tried at a time. The tests cover the filled
 * fields, the precedence among name elements, the header forms with their tolerated errors, and
 * texts cut short.
 */
#include "barcode/content/driver_license_parser.h"

#include <cstdio>
#include <string>

#include "gtest/gtest.h"

namespace barcode {
namespace {

// "@", line feed, record separator, carriage return, file type, issuer
// number, then the version and entry-count fields (bytes 15 to 20).
std::string Header(const std::string& versions_and_count) {
  // The literal ends at byte 14, so the argument lands at byte 15: with 090001 the count 01 sits
  // in bytes 19 and 20 and the first designator at 21.
  return std::string("@\n\x1e\rANSI 636000") + versions_and_count;
}

// Zero padding keeps each number four bytes wide, because the parser reads both from fixed
// positions.
std::string Designator(const char* type, int offset, int length) {
  char text[16];
  std::snprintf(text, sizeof(text), "%s%04d%04d", type, offset, length);
  return text;
}

// The first element follows the type letters without a line feed. The blanks around the street,
// the DAD without a value and the unknown DXX are there for the parser to strip, skip and ignore.
const char kElements[] =
    "DAALAST,FIRST,MIDDLE\nDCSOTHER\nDBC1\nDAG 1 MAIN ST \nDAIANYTOWN\nDAJCA\nDAK12345\n"
    "DAQD1234567\nDBD20200101\nDBA20300101\nDBB19800101\nDCGUSA\nDAD\nDXXignored";

// A version-9 text with one designator of `type` whose subfile (`type`,
// the elements, a carriage return) sits `gap` bytes after the designator.
// The designator states the offset and length plus the given errors.
std::string Licence(const char* type, const std::string& elements, int gap = 10,
                    int offset_error = 0, int length_error = 0) {
  const std::string subfile = std::string(type) + elements + "\r";
  // 21 header bytes, the 10 of the designator, then the gap: 41 with the default gap.
  const int offset = 21 + 10 + gap;
  return Header("090001") +
         Designator(type, offset + offset_error, static_cast<int>(subfile.size()) + length_error) +
         std::string(gap, 'x') + subfile;
}

TEST(DriverLicenseTest, FillsEveryField) {
  BarcodeResult r;
  r.rawValue = Licence("DL", kElements);
  ASSERT_TRUE(ParseDriverLicense(&r));
  const DriverLicense& d = r.driverLicense;
  EXPECT_EQ(r.valueFormat, kValueDriverLicense);
  EXPECT_EQ(r.displayValue, "DL OTHER FIRST");
  EXPECT_EQ(d.documentType, "DL");
  EXPECT_EQ(d.lastName, "OTHER");  // DCS overrides the DAA last name
  EXPECT_EQ(d.firstName, "FIRST");
  EXPECT_EQ(d.middleName, "MIDDLE");  // an empty DAD keeps the DAA piece
  EXPECT_EQ(d.gender, "1");
  EXPECT_EQ(d.addressStreet, "1 MAIN ST");
  EXPECT_EQ(d.addressCity, "ANYTOWN");
  EXPECT_EQ(d.addressState, "CA");
  EXPECT_EQ(d.addressZip, "12345");
  EXPECT_EQ(d.licenseNumber, "D1234567");
  EXPECT_EQ(d.issueDate, "20200101");
  EXPECT_EQ(d.expiryDate, "20300101");
  EXPECT_EQ(d.birthDate, "19800101");
  EXPECT_EQ(d.issuingCountry, "USA");
}

// A blank DAC counts as missing, so DCT supplies the first name. A second DAA line replaces the
// first as a whole: L,F then X,Y gives last name X and first name Y.
TEST(DriverLicenseTest, NameElements) {
  const struct {
    std::string elements;
    std::string first, middle, last;
  } kCases[] = {
      {"DAALAST,FIRST,MIDDLE\nDCSOTHER", "FIRST", "MIDDLE", "OTHER"},
      {"DAALAST\nDACGIVEN", "GIVEN", "", "LAST"},
      {"DCSLAST\nDCTGIVEN", "GIVEN", "", "LAST"},
      {"DCSLAST\nDACA\nDCTB", "A", "", "LAST"},
      {"DCSLAST\nDADM\nDAC \nDCTB", "B", "M", "LAST"},
      {"DAAL,F\nDAAX,Y", "Y", "", "X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.elements);
    BarcodeResult r;
    // The line feed puts the first element on a line of its own after the type letters, unlike the
    // layout in kElements.
    r.rawValue = Licence("ID", "\n" + c.elements);
    ASSERT_TRUE(ParseDriverLicense(&r));
    EXPECT_EQ(r.driverLicense.firstName, c.first);
    EXPECT_EQ(r.driverLicense.middleName, c.middle);
    EXPECT_EQ(r.driverLicense.lastName, c.last);
    EXPECT_EQ(r.displayValue, "ID " + c.last + " " + c.first);
  }
}

TEST(DriverLicenseTest, HeaderAndDesignatorForms) {
  const std::string subfile = "DLDCSDOE\nDACJO\r";
  const int size = static_cast<int>(subfile.size());
  // With three designators from byte 21 the data starts at 51; the EN and ZC parts take four bytes
  // each, which puts the DL subfile at 59. A count of 9 would need 21 + 90 = 111 bytes, more than
  // that text has. A length two short is mended because the return lies within three bytes of the
  // stated end; five short is not.
  const struct {
    const char* what;
    std::string text;
    bool ok;
  } kCases[] = {
      {"entry count 1 at 21", Licence("DL", "DCSDOE"), true},
      {"entry count 0", Header("090000") + Designator("DL", 31, size) + subfile, false},
      {"old header, designator at 17",
       std::string("@\n\x1e\rAAMVA63600001") + Designator("DL", 27, size) + subfile, true},
      {"designator at 19",
       std::string("@\n\x1e\rANSI 63600009") + "01" + Designator("DL", 29, size) + subfile, true},
      {"other subfile types first",
       Header("090003") + Designator("EN", 51, 4) + Designator("ZC", 55, 4) +
           Designator("DL", 59, size) + "ENxx" + "ZCxx" + subfile,
       true},
      {"no DL or ID designator", Header("090001") + Designator("EN", 31, size) + subfile, false},
      {"offset one past the subfile", Licence("DL", "DCSDOE", 10, 1, 0), true},
      {"offset two past the subfile", Licence("DL", "DCSDOE", 10, 2, 0), false},
      {"length two bytes short of the carriage return", Licence("DL", "DCSDOE", 10, 0, -2), true},
      {"length five bytes short", Licence("DL", "DCSDOE", 10, 0, -5), false},
      {"length past the end", Licence("DL", "DCSDOE", 10, 0, 1), false},
      {"offset before its designator", Licence("DL", "DCSDOE", 10, -21, 0), false},
      {"offset beyond the text", Licence("DL", "DCSDOE", 10, 500, 0), false},
      {"bad file type", "@\n\x1e\rANSI-" + Licence("DL", "DCSDOE").substr(9), false},
      {"no carriage return at byte 3", "@\n\x1e\nANSI " + Licence("DL", "DCSDOE").substr(9), false},
      {"designators past the end", Header("090009") + Designator("DL", 31, size) + subfile, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BarcodeResult r;
    r.rawValue = c.text;
    EXPECT_EQ(ParseDriverLicense(&r), c.ok);
    EXPECT_EQ(r.valueFormat, c.ok ? kValueDriverLicense : kValueText);
    if (c.ok) {
      EXPECT_EQ(r.driverLicense.lastName, "DOE");
    }
  }
}

TEST(DriverLicenseTest, ThirtyBytesAreNeverALicence) {
  std::string text = Licence("DL", "DCSDOE").substr(0, 30);
  BarcodeResult r;
  r.rawValue = text;
  EXPECT_FALSE(ParseDriverLicense(&r));
  // Every prefix of a valid text is refused without reading past its end.
  const std::string full = Licence("DL", kElements);
  // The closing return is the last byte of the full text, so every shorter prefix lacks it and
  // must be refused, whichever check meets it first.
  for (size_t n = 0; n < full.size(); ++n) {
    BarcodeResult p;
    p.rawValue = full.substr(0, n);
    EXPECT_FALSE(ParseDriverLicense(&p)) << n;
  }
}

}  // namespace
}  // namespace barcode
