/*
 * Feeds whole barcode texts to ParseBarcodeContent and checks which parser claims each one and
 * what ends up in the result. A table pairs a symbology and a text with the expected value format
 * and display value. The tests after it check the precedence of the structured parsers, then the
 * sub-records for geo, phone, SMS and the two contact-card schemes. Each test goes through the
 * Parse helper.
 */
#include "barcode/content/content_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace barcode {
namespace {

// Only format and rawValue are set before the call, which is the precondition ParseBarcodeContent
// states; a reused result could carry a sub-record over from an earlier text.
BarcodeResult Parse(int32_t format, const std::string& raw) {
  BarcodeResult r;
  r.format = format;
  r.rawValue = raw;
  ParseBarcodeContent(&r);
  return r;
}

// Which parser claims a text, and the display value it gives.
TEST(ContentParserTest, DispatchTable) {
  // The GS byte is kept in its own string because a hex escape takes in every hex digit after it:
  // "\x1D17" in one literal would not mean 0x1D followed by 17.
  const std::string gs(1, '\x1D');
  // The same text can land in different formats: 9780306406157 is an ISBN as EAN-13 but plain text
  // as a QR Code, and A1234B loses its outer letters only as Codabar. A malformed GEO text takes
  // the fallback too, so under EAN-13 it becomes a product.
  const struct {
    int32_t format;
    std::string raw;
    int32_t value_format;
    std::string display;
  } kCases[] = {
      {kFormatQrCode, "geo:47.6,-122.3,100?q=x", kValueGeo, "geo:47.6,-122.3,100?q=x"},
      {kFormatQrCode, "GEO:abc,1", kValueText, "GEO:abc,1"},
      {kFormatQrCode, "GEO:12.5", kValueText, "GEO:12.5"},
      {kFormatEan13, "GEO:abc,1", kValueProduct, "GEO:abc,1"},
      {kFormatQrCode, "TEL:12", kValuePhone, "12"},
      {kFormatQrCode, "T:12", kValueText, "T:12"},
      {kFormatQrCode, "SMSTO:+123:Hello", kValueSms, "+123\nHello"},
      {kFormatQrCode, "smsto:+123", kValueSms, "+123"},
      {kFormatQrCode, "MMSTO:+123:", kValueSms, "+123"},
      {kFormatQrCode, "MECARD:N:Last,First;TEL:1;TEL:2;;", kValueContactInfo, "First Last"},
      {kFormatQrCode, "MECARD:N:One Two Three;", kValueContactInfo, "One Two Three"},
      {kFormatQrCode, "MECARD:TEL:1;", kValueText, "MECARD:TEL:1;"},
      {kFormatQrCode, "BIZCARD:N:First;X:Last;B:1;M:2;F:3;;", kValueContactInfo, "First Last"},
      {kFormatQrCode, "BIZCARD:T:Boss;;", kValueContactInfo, ""},
      {kFormatEan13, "9780306406157", kValueIsbn, "9780306406157"},
      {kFormatEan13, "9791234567896", kValueIsbn, "9791234567896"},
      {kFormatEan13, "4006381333931", kValueProduct, "4006381333931"},
      {kFormatEan8, "96385074", kValueProduct, "96385074"},
      {kFormatUpcA, "036000291452", kValueProduct, "036000291452"},
      {kFormatUpcE, "01234565", kValueProduct, "01234565"},
      {kFormatQrCode, "9780306406157", kValueText, "9780306406157"},
      {kFormatCode128, "]C101" + gs + "17", kValueText, "0117"},
      {kFormatCode128, "x]C1" + gs + "y", kValueText, "x]C1y"},
      {kFormatCodabar, "A1234B", kValueText, "1234"},
      {kFormatCode39, "A1234B", kValueText, "A1234B"},
      {kFormatQrCode, "", kValueText, ""},
      {kFormatQrCode, "hello world", kValueText, "hello world"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    BarcodeResult r = Parse(c.format, c.raw);
    EXPECT_EQ(r.valueFormat, c.value_format);
    EXPECT_EQ(r.displayValue, c.display);
    // The inputs must survive the call even where the display value differs, as with the "]C1"
    // prefix that is removed from displayValue alone.
    EXPECT_EQ(r.rawValue, c.raw);
    EXPECT_EQ(r.format, c.format);
  }
}

// The structured-content parsers (contacts, e-mail, ...) come before the
// scheme forms: a vCard with a TEL scheme-like first line is still a vCard, an
// e-mail before a URL.
TEST(ContentParserTest, ParserOrder) {
  EXPECT_EQ(Parse(kFormatQrCode, "BEGIN:VCARD\nFN:A\nEND:VCARD").valueFormat, kValueContactInfo);
  EXPECT_EQ(Parse(kFormatQrCode, "mailto:a@b.org").valueFormat, kValueEmail);
  EXPECT_EQ(Parse(kFormatQrCode, "URL:http://x.org").valueFormat, kValueUrl);
  EXPECT_EQ(Parse(kFormatQrCode, "WIFI:S:Net;;").valueFormat, kValueWifi);
  EXPECT_EQ(Parse(kFormatQrCode, "BEGIN:VEVENT\nSUMMARY:S\nEND:VEVENT").valueFormat,
            kValueCalendarEvent);
}

TEST(ContentParserTest, GeoPoint) {
  // The third number and the query must not disturb the longitude before them.
  BarcodeResult r = Parse(kFormatQrCode, "geo:47.6,-122.3,100?q=x");
  EXPECT_DOUBLE_EQ(r.geoPoint.lat, 47.6);
  EXPECT_DOUBLE_EQ(r.geoPoint.lng, -122.3);
}

TEST(ContentParserTest, PhoneAndSms) {
  BarcodeResult tel = Parse(kFormatQrCode, "TEL:+1234");
  EXPECT_EQ(tel.phone.number, "+1234");
  EXPECT_EQ(tel.phone.type, 0);

  // Only the first colon after the scheme separates number from message, so +123:a:b keeps a:b as
  // its message. A missing colon and a trailing one both give an empty message.
  const struct {
    std::string raw, number, message;
  } kSms[] = {
      {"SMSTO:+123:Hello", "+123", "Hello"},
      {"SMSTO:+123:a:b", "+123", "a:b"},
      {"MMSTO:+123:", "+123", ""},
      {"SMSTO:+123", "+123", ""},
  };
  for (const auto& c : kSms) {
    SCOPED_TRACE(c.raw);
    BarcodeResult r = Parse(kFormatQrCode, c.raw);
    EXPECT_EQ(r.sms.phoneNumber, c.number);
    EXPECT_EQ(r.sms.message, c.message);
  }
}

TEST(ContentParserTest, Mecard) {
  BarcodeResult r = Parse(kFormatQrCode,
                          "MECARD:N:Last,First;SOUND:lst;TEL:1;TEL:2;EMAIL:a@b.c;"
                          "ADR:1 Main St\nTown;ORG:Acme;URL:http://acme.example;;");
  const ContactInfo& c = r.contactInfo;
  EXPECT_EQ(c.name.formattedName, "First Last");
  EXPECT_EQ(c.name.first, "First");
  EXPECT_EQ(c.name.last, "Last");
  EXPECT_EQ(c.name.pronunciation, "lst");
  ASSERT_EQ(c.phones.size(), 2u);
  EXPECT_EQ(c.phones[0].number, "1");
  EXPECT_EQ(c.phones[1].number, "2");
  EXPECT_EQ(c.phones[1].type, 0);
  ASSERT_EQ(c.emails.size(), 1u);
  EXPECT_EQ(c.emails[0].address, "a@b.c");
  ASSERT_EQ(c.addresses.size(), 1u);
  EXPECT_EQ(c.addresses[0].addressLines, (std::vector<std::string>{"1 Main St", "Town"}));
  EXPECT_EQ(c.organization, "Acme");
  EXPECT_EQ(c.urls, (std::vector<std::string>{"http://acme.example"}));

  // Without a comma the words are taken in written order, first name then last name; with one, as
  // in Last,First above, the order is swapped.
  BarcodeResult spaced = Parse(kFormatQrCode, "MECARD:N:One Two Three;");
  EXPECT_EQ(spaced.contactInfo.name.first, "One");
  EXPECT_EQ(spaced.contactInfo.name.last, "Two");

  // The text holds a backslash before the first semicolon, so that semicolon belongs to the name.
  // The field ends at the next one, and TEL must still be found after it.
  BarcodeResult escaped = Parse(kFormatQrCode, "MECARD:N:A\\;B;TEL:1;;");
  EXPECT_EQ(escaped.contactInfo.name.formattedName, "A;B");
  EXPECT_EQ(escaped.contactInfo.phones.size(), 1u);

  // Without an N field the card is not claimed, and its phone must not be left behind in a result
  // that counts as plain text.
  BarcodeResult unnamed = Parse(kFormatQrCode, "MECARD:TEL:1;");
  EXPECT_TRUE(unnamed.contactInfo.phones.empty());
}

TEST(ContentParserTest, Bizcard) {
  BarcodeResult r = Parse(kFormatQrCode,
                          "BIZCARD:N:First;X:Last;T:Boss;C:Acme;E:a@b.c;A:Street 1;"
                          "U:http://x;B:1;M:2;F:3;;");
  const ContactInfo& c = r.contactInfo;
  EXPECT_EQ(c.name.formattedName, "First Last");
  EXPECT_EQ(c.name.first, "First");
  EXPECT_EQ(c.name.last, "Last");
  EXPECT_EQ(c.title, "Boss");
  EXPECT_EQ(c.organization, "Acme");
  ASSERT_EQ(c.emails.size(), 1u);
  EXPECT_EQ(c.emails[0].address, "a@b.c");
  ASSERT_EQ(c.addresses.size(), 1u);
  EXPECT_EQ(c.addresses[0].addressLines, (std::vector<std::string>{"Street 1"}));
  EXPECT_EQ(c.urls, (std::vector<std::string>{"http://x"}));
  ASSERT_EQ(c.phones.size(), 3u);
  // Expected types follow the order B, M, F in the text, so the numbers 1, 2, 3 carry the types 1,
  // 4, 3.
  const int32_t kTypes[] = {1, 4, 3};
  const char* kNumbers[] = {"1", "2", "3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.phones[i].type, kTypes[i]);
    EXPECT_EQ(c.phones[i].number, kNumbers[i]);
  }
  // Only a last name: the formatted name has no leading blank.
  EXPECT_EQ(Parse(kFormatQrCode, "BIZCARD:X:Last;;").contactInfo.name.formattedName, "Last");
}

}  // namespace
}  // namespace barcode
