/*
 * Tests the e-mail, URL and Wi-Fi parsers one at a time, without the dispatcher that orders them.
 * Each row of a parser table gives a text, whether it is claimed and the fields expected
 * afterwards; a refused row lists the values of a fresh result, so the same checks show that a
 * refusal leaves those fields alone. The helpers for URL repair and quoted splitting are also
 * tested directly.
 */
#include <string>
#include <vector>

#include "barcode/content/email_parser.h"
#include "barcode/content/parser_test_util.h"
#include "barcode/content/url_bookmark_parser.h"
#include "barcode/content/wifi_parser.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

TEST(EmailParserTest, Forms) {
  // Only the query of a mailto text is decoded, so %40 stays in the address while Hi%20there and
  // x+y become "Hi there" and "x y". In the second row the later subject wins, and the pieces =x
  // and junk are skipped.
  const struct {
    std::string raw;
    bool claimed;
    std::string address, subject, body;
  } kCases[] = {
      {"mailto:a%40b@c.org?subject=Hi%20there&body=x+y", true, "a%40b@c.org", "Hi there", "x y"},
      {"MAILTO:a@b.org?SUBJECT=1&subject=2&=x&junk", true, "a@b.org", "2", ""},
      {"mailto:a@b.org", true, "a@b.org", "", ""},
      {"mailto:?subject=x", false, "", "", ""},
      {"MATMSG:TO:a@b.org;SUB:Hello;BODY:Text;;", true, "a@b.org", "Hello", "Text"},
      {"MATMSG:SUB:Hello;BODY:Text;;", false, "", "", ""},
      {"SMTP:a@b.org:Subject:Body:Dropped", true, "a@b.org", "Subject", "Body"},
      {"SMTP:a@b.org", true, "a@b.org", "", ""},
      {"SMTP::Subject", false, "", "", ""},
      {"first.last+tag@mail.example.de", true, "first.last+tag@mail.example.de", "", ""},
      {"a_b%c-d@host.info", true, "a_b%c-d@host.info", "", ""},
      {"user@localhost", false, "", "", ""},
      {"user@host.museum", false, "", "", ""},
      {"user@host.c", false, "", "", ""},
      {"@host.org", false, "", "", ""},
      {"a@b@host.org", false, "", "", ""},
      {"a b@host.org", false, "", "", ""},
      {"a@ho_st.org", false, "", "", ""},
      {"plain text", false, "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    BarcodeResult r = QrText(c.raw);
    // ASSERT leaves the whole test at the first wrong row, since the field checks below mean
    // little once the claim is wrong; the trace names the row.
    ASSERT_EQ(ParseEmail(&r), c.claimed);
    EXPECT_EQ(r.valueFormat, c.claimed ? kValueEmail : kValueText);
    EXPECT_EQ(r.displayValue, c.address);
    EXPECT_EQ(r.email.address, c.address);
    EXPECT_EQ(r.email.subject, c.subject);
    EXPECT_EQ(r.email.body, c.body);
    EXPECT_EQ(r.email.type, 0);
  }
}

TEST(UrlParserTest, RepairAndLooksLikeUrl) {
  const struct {
    std::string text, repaired;
    bool url;
  } kCases[] = {
      {"http//example.com", "http://example.com", true},
      {"HTTP//Example.com", "HTTP://Example.com", true},
      {"http:/example.com", "http://example.com", true},
      {"http:example.com", "http://example.com", true},
      {"http://http://example.com", "http://example.com", true},
      {"http://example.com \r\n", "http://example.com", true},
      {"https://a.b", "https://a.b", true},
      {"https://", "https://", false},
      {"http://", "http://", false},
      {"http:/", "http:/", false},
      {"www.ab", "www.ab", true},
      {"www.a", "www.a", false},
      {"www.", "www.", false},
      {"http://a\nb", "http://a\nb", false},
      {"ftp://a.b", "ftp://a.b", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RepairUrl(c.text), c.repaired);
    EXPECT_EQ(LooksLikeUrl(c.text), c.url);
  }
}

TEST(UrlParserTest, Forms) {
  // Title and url are filled only from a bookmark; the other forms set just the display value. In
  // the row with three lines the display value is the first line while url comes from the MEBKM
  // line. Without a URL field that line is passed over, and the line feed then keeps the text from
  // counting as a plain URL.
  const struct {
    std::string raw;
    bool claimed;
    std::string display, title, url;
  } kCases[] = {
      {"URL:http//host.example", true, "http://host.example", "", ""},
      {"uri:www.host.example", true, "www.host.example", "", ""},
      {"MEBKM:TITLE:Home;URL:host.example;;", true, "host.example", "Home", "host.example"},
      {"MEBKM:TITLE:Home;;", false, "", "", ""},
      {"market://details?id=x", true, "market://details?id=x", "", ""},
      {"MARKET://d", true, "MARKET://d", "", ""},
      {"http://a.example\r\nnote\r\nMEBKM:TITLE:T;URL:http://b.example;;", true, "http://a.example",
       "T", "http://b.example"},
      {"http://a.example\nMEBKM:TITLE:T;;", false, "", "", ""},
      {"http://a.example/path", true, "http://a.example/path", "", ""},
      {"www.host.example\n", true, "www.host.example", "", ""},
      {"http://a\nb", false, "", "", ""},
      {"just words", false, "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    BarcodeResult r = QrText(c.raw);
    ASSERT_EQ(ParseUrlBookmark(&r), c.claimed);
    EXPECT_EQ(r.valueFormat, c.claimed ? kValueUrl : kValueText);
    EXPECT_EQ(r.displayValue, c.display);
    EXPECT_EQ(r.url.title, c.title);
    EXPECT_EQ(r.url.url, c.url);
  }
}

TEST(WifiParserTest, Forms) {
  // Type 2 goes with the WPA names and 3 with WEP, but rows without a password expect 1, even the
  // one stating wpa/wpa2. The JSON row with SAE and a secret expects 0. Refused rows list 1
  // because a fresh result has it. The colon and comma inside a quoted secret must not split it.
  const struct {
    std::string raw;
    bool claimed;
    std::string ssid, password;
    int32_t type;
    std::string display;
  } kCases[] = {
      {"WIFI:S:Home;T:wpa;P:pa\\;ss;;", true, "Home", "pa;ss", 2, "Home pa;ss"},
      {"WIFI:T:WPA2;S:Net;P:x;;", true, "Net", "x", 2, "Net x"},
      {"WIFI:S:Old;T:WEP;P:k;;", true, "Old", "k", 3, "Old k"},
      {"WIFI:S:Cafe;;", true, "Cafe", "", 1, "Cafe"},
      {"wifi:S:Odd;T:SAE;;", true, "Odd", "", 1, "Odd"},
      {"WIFI:T:WEP;;", false, "", "", 1, ""},
      {"WIRELESS:Net;PASSWORD:pw;;", true, "Net", "pw", 0, "Net pw"},
      {"WIRELESS:Net;;", true, "Net", "", 1, "Net"},
      {"WIRELESS:;PASSWORD:pw;;", false, "", "", 1, ""},
      {"{\"ssid\":\"Lab\",\"secret\":\"s3,c:r\",\"security\":\"wpa/wpa2\"}", true, "Lab", "s3,c:r",
       2, "Lab s3,c:r"},
      {"{\"ssid\":\"Lab\",\"secret\":\"k\",\"security\":\"WEP\"}", true, "Lab", "k", 3, "Lab k"},
      {"{\"ssid\":\"Lab\",\"secret\":\"k\",\"security\":\"SAE\"}", true, "Lab", "k", 0, "Lab k"},
      {"{\"ssid\":\"Lab\",\"security\":\"wpa/wpa2\"}", true, "Lab", "", 1, "Lab"},
      {"{\"SSID\":\"a\",\"x\":1:2,\"ssid\":\"b\"}", true, "b", "", 1, "b"},
      {"{\"secret\":\"k\"}", false, "", "", 1, ""},
      {"{a:b}", false, "", "", 1, ""},
      {"[\"ssid\":\"Lab\"]", false, "", "", 1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    BarcodeResult r = QrText(c.raw);
    ASSERT_EQ(ParseWifi(&r), c.claimed);
    EXPECT_EQ(r.valueFormat, c.claimed ? kValueWifi : kValueText);
    EXPECT_EQ(r.wifi.ssid, c.ssid);
    EXPECT_EQ(r.wifi.password, c.password);
    EXPECT_EQ(r.wifi.encryptionType, c.type);
    EXPECT_EQ(r.displayValue, c.display);
  }
}

TEST(WifiParserTest, QuotedSplitting) {
  // Separators inside quotes do not split, the quotes stay on the piece, and empty pieces vanish.
  // An unclosed quote runs to the end of the text.
  EXPECT_EQ(SplitQuoted("a,\"b,c\",,d", ','), (std::vector<std::string>{"a", "\"b,c\"", "d"}));
  EXPECT_EQ(SplitQuoted("\"unclosed,x", ','), (std::vector<std::string>{"\"unclosed,x"}));
  EXPECT_TRUE(SplitQuoted(",,", ',').empty());
  // Quotes come off only as a pair: a lone quote character is not its own partner and stays.
  const struct {
    std::string in, out;
  } kStrip[] = {{"\"x\"", "x"}, {"\"\"", ""}, {"\"", "\""}, {"\"x", "\"x"}, {"x\"", "x\""}};
  for (const auto& c : kStrip) {
    std::string s = c.in;
    StripQuotes(&s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

}  // namespace
}  // namespace barcode
