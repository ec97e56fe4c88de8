/*
 * Tests the line splitter and the two parsers built on it, from raw text to the filled record. The
 * parser tests wrap a text with QrText, run one parser and compare the record, the format and the
 * display value; rejected texts must keep the plain text format or simply return false. Several
 * expectations pin down edge cases, such as which parts of a broken date stay stored, so a change
 * in parsing order shows up here.
 */
#include <string>
#include <vector>

#include "barcode/content/content_lines.h"
#include "barcode/content/parser_test_util.h"
#include "barcode/content/vcalendar_parser.h"
#include "barcode/content/vcard_parser.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

TEST(ContentLinesTest, UnfoldsSplitsAndReadsParameters) {
  const std::vector<ContentLine> lines = ParseContentLines(
      "NOTE:abc\r\n def\r\nTEL;TYPE=CELL;HOME;;X=a=b: 12 \t\r\nnocolon\r\n:novalue\r\nEND:\r\n"
      "N;:v\n");
  // Three lines drop out: "nocolon" has no colon, ":novalue" no name and "END:" no value. The
  // folded NOTE line counts as one, and its continuation loses the leading blank.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "NOTE");
  EXPECT_EQ(lines[0].value, "abcdef");
  EXPECT_TRUE(lines[0].param_names.empty());
  EXPECT_EQ(lines[1].name, "TEL");
  EXPECT_EQ(lines[1].value, "12");
  // The empty parameter between HOME and X leaves no entry, and a bare HOME gets an empty name,
  // which keeps names and values in step. Of "X=a=b" only the "a" up to the second equals sign is
  // kept.
  EXPECT_EQ(lines[1].param_names, (std::vector<std::string>{"TYPE", "", "X"}));
  EXPECT_EQ(lines[1].param_values, (std::vector<std::string>{"CELL", "HOME", "a"}));
  EXPECT_EQ(lines[2].name, "N");
  // The empty parameter in "N;" is dropped here too.
  EXPECT_TRUE(lines[2].param_names.empty());
}

TEST(VCardTest, NameAndPhoneTypes) {
  BarcodeResult r = QrText(
      "BEGIN:VCARD\r\nN:Last;First;Middle;Pre;Suf\r\nTEL;TYPE=CELL:123\r\nTEL;HOME:456\r\n"
      "TEL;TYPE=HOME,VOICE:1\r\nTEL;TYPE=WORK;TYPE=FAX:2\r\nTEL;TYPE=FAX;X=Y:3\r\nEND:VCARD");
  ASSERT_TRUE(ParseVCard(&r));
  EXPECT_EQ(r.valueFormat, kValueContactInfo);
  const PersonName& n = r.contactInfo.name;
  EXPECT_EQ(n.formattedName, "Pre First Middle Last Suf");
  EXPECT_EQ(r.displayValue, "Pre First Middle Last Suf");
  EXPECT_EQ(n.last, "Last");
  EXPECT_EQ(n.first, "First");
  EXPECT_EQ(n.middle, "Middle");
  EXPECT_EQ(n.prefix, "Pre");
  EXPECT_EQ(n.suffix, "Suf");
  // In line order: CELL is 4 and a bare HOME is 2. "HOME,VOICE" is compared whole, matches nothing
  // and gives 0. With WORK and then FAX the last one wins, and X=Y does not disturb the FAX before
  // it.
  const struct {
    int32_t type;
    const char* number;
  } kPhones[] = {{4, "123"}, {2, "456"}, {0, "1"}, {3, "2"}, {3, "3"}};
  ASSERT_EQ(r.contactInfo.phones.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.contactInfo.phones[i].type, kPhones[i].type) << i;
    EXPECT_EQ(r.contactInfo.phones[i].number, kPhones[i].number) << i;
  }
}

// Parts that are missing must not leave doubled or outer blanks in the joined name. A lone part is
// the last name, parts after the fifth are ignored, and a name without any parts is still claimed,
// with an empty display value.
TEST(VCardTest, FormattedNameFromThePartsThereAre) {
  const struct {
    std::string n, formatted;
  } kCases[] = {
      {"N:Last;First;Middle;Pre;Suf", "Pre First Middle Last Suf"},
      {"N:M\xc3\xbcller;J\xc3\xbcrgen;;Dr.;", "Dr. J\xc3\xbcrgen M\xc3\xbcller"},
      {"N:;;;;Jr.", "Jr."},
      {"N:Solo", "Solo"},
      {"N:;First;Extra;;;;ignored", "First Extra"},
      {"N:;;;;", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    // Line feeds alone end the lines here, unlike the carriage return pairs of the test above.
    BarcodeResult r = QrText("BEGIN:VCARD\n" + c.n + "\nEND:VCARD");
    ASSERT_TRUE(ParseVCard(&r));
    EXPECT_EQ(r.contactInfo.name.formattedName, c.formatted);
    EXPECT_EQ(r.displayValue, c.formatted);
  }
}

TEST(VCardTest, FieldsAddressesAndNames) {
  BarcodeResult r = QrText(
      "BEGIN:VCARD\nVERSION:3.0\nFN:Formatted\nN:;Only;;;\nORG:Acme\nTITLE:Boss\n"
      "EMAIL;TYPE=WORK:a@b.c\nURL:http://a\nURL:http://b\nADR;WORK:;;1 Main St;Town;;;\n"
      "ADR:;;1 Main St;;Town\nADR;HOME:;;;\nEND:VCARD\n");
  ASSERT_TRUE(ParseVCard(&r));
  const ContactInfo& c = r.contactInfo;
  // FN wins over the name built from N, yet the N parts are still stored.
  EXPECT_EQ(c.name.formattedName, "Formatted");
  EXPECT_EQ(c.name.first, "Only");
  EXPECT_EQ(c.name.last, "");
  EXPECT_EQ(c.organization, "Acme");
  EXPECT_EQ(c.title, "Boss");
  ASSERT_EQ(c.emails.size(), 1u);
  EXPECT_EQ(c.emails[0].address, "a@b.c");
  // The line carries TYPE=WORK, but the parser reads no parameters for an email, so its type keeps
  // the default.
  EXPECT_EQ(c.emails[0].type, 0);
  EXPECT_EQ(c.urls, (std::vector<std::string>{"http://a", "http://b"}));
  ASSERT_EQ(c.addresses.size(), 2u);  // the all-separator address is dropped
  EXPECT_EQ(c.addresses[0].type, 1);
  EXPECT_EQ(c.addresses[0].addressLines, (std::vector<std::string>{"1 Main St Town"}));
  EXPECT_EQ(c.addresses[1].type, 0);
  // The empty component between street and town leaves two blanks; in the first address the two
  // are adjacent and get one.
  EXPECT_EQ(c.addresses[1].addressLines, (std::vector<std::string>{"1 Main St  Town"}));
}

// The rejected texts cover lower case, a prefix one byte short, an empty text and a prefix that is
// not at the very start.
TEST(VCardTest, OnlyUpperCaseBeginIsClaimed) {
  for (const char* raw : {"begin:vcard\nFN:A\n", "BEGIN:VCAR", "", "xBEGIN:VCARD"}) {
    BarcodeResult r = QrText(raw);
    EXPECT_FALSE(ParseVCard(&r)) << raw;
    EXPECT_EQ(r.valueFormat, kValueText);
  }
  // The prefix alone is enough for a claim; there is no need for a name or an END line.
  BarcodeResult bare = QrText("BEGIN:VCARD");
  EXPECT_TRUE(ParseVCard(&bare));
  EXPECT_EQ(bare.displayValue, "");
}

TEST(VCalendarTest, EventFields) {
  BarcodeResult r = QrText("BEGIN:VEVENT\nSUMMARY:Party\nDTSTART:20190101T200000\nEND:VEVENT");
  ASSERT_TRUE(ParseVCalendar(&r));
  EXPECT_EQ(r.valueFormat, kValueCalendarEvent);
  EXPECT_EQ(r.displayValue, "Party");
  const CalendarDateTime& s = r.calendarEvent.start;
  EXPECT_EQ(s.year, 2019);
  EXPECT_EQ(s.month, 1);
  EXPECT_EQ(s.day, 1);
  EXPECT_EQ(s.hours, 20);
  EXPECT_EQ(s.minutes, 0);
  EXPECT_EQ(s.seconds, 0);
  EXPECT_FALSE(s.isUtc);
  EXPECT_EQ(s.rawValue, "20190101T200000");
  const CalendarDateTime& e = r.calendarEvent.end;
  // Without a DTEND line the parts stay at -1, which tells "not given" apart from a real 0 such as
  // the minutes above.
  for (int32_t part : {e.year, e.month, e.day, e.hours, e.minutes, e.seconds}) EXPECT_EQ(part, -1);

  BarcodeResult full = QrText(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:First\r\nDESCRIPTION:Desc\r\nLOCATION:Hall\r\n"
      "ORGANIZER:MAILTO:a@b.c\r\nSTATUS:CONFIRMED\r\nDTSTART;TZID=X:20181225\r\n"
      "DTEND:20181225T103000Z\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Second\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  ASSERT_TRUE(ParseVCalendar(&full));
  const CalendarEvent& ev = full.calendarEvent;
  EXPECT_EQ(ev.summary, "Second");  // events are not told apart
  EXPECT_EQ(full.displayValue, "Second");
  // The second event has no description, so the one of the first event remains beside the second
  // summary.
  EXPECT_EQ(ev.description, "Desc");
  EXPECT_EQ(ev.location, "Hall");
  // Only the first colon of a line separates name and value; the later ones belong to the value.
  EXPECT_EQ(ev.organizer, "MAILTO:a@b.c");
  EXPECT_EQ(ev.status, "CONFIRMED");
  // The TZID parameter does not get in the way of the DTSTART name, and a start with a date only
  // leaves the hours at -1.
  EXPECT_EQ(ev.start.year, 2018);
  EXPECT_EQ(ev.start.hours, -1);
  EXPECT_TRUE(ev.end.isUtc);
  EXPECT_EQ(ev.end.minutes, 30);

  for (const char* raw : {"BEGIN:VEVEN", "begin:vevent\n", "BEGIN:VCALENDA"}) {
    BarcodeResult no = QrText(raw);
    EXPECT_FALSE(ParseVCalendar(&no)) << raw;
  }
}

// The parts expected of a failing text show how far the parser got. "2018x225" stops at the month
// "x2" with the year stored, and "20181225T10a000" at the minutes "a0" with the hours stored. A
// wrong length, or a sixteenth byte other than Z, fails before anything is written.
TEST(VCalendarTest, DateTimeForms) {
  const struct {
    std::string text;
    bool ok;
    int32_t parts[6];
    bool utc;
    std::string raw;
  } kCases[] = {
      {"20181225", true, {2018, 12, 25, -1, -1, -1}, false, "20181225"},
      {"20181225T103000Z", true, {2018, 12, 25, 10, 30, 0}, true, "20181225T103000Z"},
      {"20181225T103000", true, {2018, 12, 25, 10, 30, 0}, false, "20181225T103000"},
      {"2019010", false, {-1, -1, -1, -1, -1, -1}, false, ""},
      {"20181225T103000X", false, {-1, -1, -1, -1, -1, -1}, false, ""},
      {"2018x225", false, {2018, -1, -1, -1, -1, -1}, false, ""},
      {"20181225 103000", false, {2018, 12, 25, -1, -1, -1}, false, ""},
      {"20181225T10a000", false, {2018, 12, 25, 10, -1, -1}, false, ""},
      {"+0181225", false, {-1, -1, -1, -1, -1, -1}, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CalendarDateTime t;
    EXPECT_EQ(ParseCalendarDateTime(c.text, &t), c.ok);
    const int32_t got[6] = {t.year, t.month, t.day, t.hours, t.minutes, t.seconds};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.parts[i]) << i;
    // Both are set only after the last part has parsed, so a failing text leaves them at their
    // defaults.
    EXPECT_EQ(t.isUtc, c.utc);
    EXPECT_EQ(t.rawValue, c.raw);
  }
}

TEST(VCalendarTest, ParseDigits) {
  // Starts at a value that no digits can give, so the 0 below must have been written by the call.
  int32_t v = -5;
  EXPECT_TRUE(ParseDigits("", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(ParseDigits("0042", &v));
  EXPECT_EQ(v, 42);
  // The largest int32 passes and the next number up fails.
  EXPECT_TRUE(ParseDigits("2147483647", &v));
  EXPECT_EQ(v, 2147483647);
  EXPECT_FALSE(ParseDigits("2147483648", &v));
  EXPECT_FALSE(ParseDigits("-1", &v));
  EXPECT_FALSE(ParseDigits("1 ", &v));
}

}  // namespace
}  // namespace barcode
