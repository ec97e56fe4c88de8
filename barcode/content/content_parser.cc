/*
 * Works out what kind of content a barcode's text holds and fills the matching part of the result.
 * The dedicated parsers are tried first, in a fixed order, and the first to accept ends the
 * search. Text they all decline is split into a scheme and a rest for the simple forms handled
 * here. Whatever is still unclaimed is classified by the barcode's format alone, so a result
 * always leaves with a value format and a display value set.
 */
#include "barcode/content/content_parser.h"

#include <string>
#include <vector>

#include "barcode/content/driver_license_parser.h"
#include "barcode/content/email_parser.h"
#include "barcode/content/url_bookmark_parser.h"
#include "barcode/content/vcalendar_parser.h"
#include "barcode/content/vcard_parser.h"
#include "barcode/content/wifi_parser.h"
#include "barcode/field_list.h"
#include "barcode/text_util.h"

namespace barcode {

namespace {

constexpr char kGroupSeparator = 0x1D;

bool ParseGeo(const std::string& rest, BarcodeResult* result) {
  // Drops a query part: "1.5,2.5?z=3" leaves "1.5,2.5". Without a question mark find returns npos
  // and the whole text is kept.
  const std::string point = rest.substr(0, rest.find('?'));
  const std::vector<std::string> parts = SplitString(point, ',');
  double lat, lng;
  // Both numbers must parse before the result is touched, so a refusal leaves nothing behind for
  // the fallback. Parts after the second are ignored.
  if (parts.size() < 2 || !ParseDouble(parts[0], &lat) || !ParseDouble(parts[1], &lng)) {
    return false;
  }
  result->valueFormat = kValueGeo;
  result->geoPoint.lat = lat;
  result->geoPoint.lng = lng;
  result->displayValue = result->rawValue;
  return true;
}

void ParseTel(const std::string& rest, BarcodeResult* result) {
  result->valueFormat = kValuePhone;
  result->displayValue = rest;
  result->phone.number = rest;
}

void ParseSms(const std::string& rest, BarcodeResult* result) {
  result->valueFormat = kValueSms;
  const size_t colon = rest.find(':');
  // Covers "123" and "123:" alike: substr stops at the colon or, with npos, takes everything, and
  // both give the number 123 with no message.
  if (colon == std::string::npos || colon + 1 == rest.size()) {
    result->sms.phoneNumber = rest.substr(0, colon);
    result->displayValue = result->sms.phoneNumber;
    return;
  }
  result->sms.phoneNumber = rest.substr(0, colon);
  result->sms.message = rest.substr(colon + 1);
  result->displayValue = rest;
  // Overwrites the first colon only, so the number and the message show on separate lines:
  // "123:Hi: you" becomes "123", a line break, then "Hi: you".
  result->displayValue[colon] = '\n';
}

bool ParseMecard(const std::string& rest, BarcodeResult* result) {
  ContactInfo& contact = result->contactInfo;
  const std::string n = GetFieldValue(rest, "N");
  // A name is required. Without one the contact is reset to its default and the text is left to
  // the fallback.
  if (n.empty()) {
    contact = ContactInfo();
    return false;
  }
  PersonName& name = contact.name;
  if (n.find(',') == std::string::npos) {
    name.formattedName = n;
    // The first two words become first and last name; any further words appear only in the
    // formatted name.
    const std::vector<std::string> parts = SplitString(n, ' ');
    if (!parts.empty()) name.first = parts[0];
    if (parts.size() >= 2) name.last = parts[1];
  } else {
    // "Last,First"
    const std::vector<std::string> parts = SplitString(n, ',');
    // "Doe,Jane" gives the formatted name "Jane Doe".
    name.formattedName = parts[1] + " " + parts[0];
    name.first = parts[1];
    name.last = parts[0];
  }
  name.pronunciation = GetFieldValue(rest, "SOUND");
  for (const std::string& tel : GetFieldValues(rest, "TEL")) {
    Phone phone;
    phone.number = tel;
    contact.phones.push_back(phone);
  }
  for (const std::string& mail : GetFieldValues(rest, "EMAIL")) {
    Email email;
    email.address = mail;
    contact.emails.push_back(email);
  }
  for (const std::string& adr : GetFieldValues(rest, "ADR")) {
    Address address;
    address.addressLines = SplitString(adr, '\n');
    contact.addresses.push_back(address);
  }
  contact.organization = GetFieldValue(rest, "ORG");
  const std::string url = GetFieldValue(rest, "URL");
  if (!url.empty()) contact.urls.push_back(url);
  result->valueFormat = kValueContactInfo;
  result->displayValue = name.formattedName;
  return true;
}

void ParseBizcard(const std::string& rest, BarcodeResult* result) {
  ContactInfo& contact = result->contactInfo;
  // Every field is optional here: an empty value is skipped, and the text is accepted as a contact
  // whichever fields are present.
  auto field = [&rest](const char* key) { return GetFieldValue(rest, key); };
  const std::string first = field("N");
  const std::string last = field("X");
  if (!first.empty() || !last.empty()) {
    if (!first.empty()) contact.name.first = first;
    if (!last.empty()) contact.name.last = last;
    std::string full = first + " " + last;
    // When one of the two names is missing, the join leaves a blank at one end: "" and "Doe" give
    // " Doe", stripped to "Doe".
    StripWhitespace(&full);
    contact.name.formattedName = full;
  }
  const std::string title = field("T"), organization = field("C"), mail = field("E"),
                    address = field("A"), url = field("U");
  if (!title.empty()) contact.title = title;
  if (!organization.empty()) contact.organization = organization;
  if (!mail.empty()) {
    Email email;
    email.address = mail;
    contact.emails.push_back(email);
  }
  if (!address.empty()) {
    Address a;
    a.addressLines.push_back(address);
    contact.addresses.push_back(a);
  }
  if (!url.empty()) contact.urls.push_back(url);
  const struct {
    const char* key;
    int32_t type;
  } kPhones[] = {{"B", 1}, {"M", 4}, {"F", 3}};
  // Phones are appended in table order, whatever their order in the text.
  for (const auto& p : kPhones) {
    const std::string number = field(p.key);
    if (number.empty()) continue;
    Phone phone;
    phone.type = p.type;
    phone.number = number;
    contact.phones.push_back(phone);
  }
  result->valueFormat = kValueContactInfo;
  result->displayValue = contact.name.formattedName;
}

// The scheme forms; false when the text goes on to the fallback.
bool ParseScheme(const std::string& scheme, const std::string& rest, BarcodeResult* result) {
  // The names are compared in upper case, so the scheme must arrive that way. GEO and MECARD can
  // still decline and send the text to the fallback; the other schemes listed accept whatever
  // follows.
  if (scheme == "GEO") return ParseGeo(rest, result);
  if (scheme == "TEL") {
    ParseTel(rest, result);
    return true;
  }
  if (scheme == "SMSTO" || scheme == "MMSTO") {
    ParseSms(rest, result);
    return true;
  }
  if (scheme == "MECARD") return ParseMecard(rest, result);
  if (scheme == "BIZCARD") {
    ParseBizcard(rest, result);
    return true;
  }
  return false;
}

void Fallback(BarcodeResult* result) {
  const std::string& raw = result->rawValue;
  // Plain text shown as read is the starting point, and the cases below override only what differs
  // for their format.
  result->valueFormat = kValueText;
  result->displayValue = raw;
  switch (result->format) {
    // The size test keeps size() - 2 from wrapping around: "A123B" shows "123", while a single
    // character shows nothing.
    case kFormatCodabar:
      // Without the start and stop characters.
      result->displayValue = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string();
      break;
    case kFormatCode128: {
      // Without the symbology identifier of GS1 data and its field separators.
      std::string text = StartsWith(raw, "]C1") ? raw.substr(3) : raw;
      std::string display;
      // Only the display text is filtered; rawValue keeps the separators for callers that need the
      // field boundaries.
      for (char c : text) {
        if (c != kGroupSeparator) display.push_back(c);
      }
      result->displayValue = display;
      break;
    }
    // 978 and 979 are the prefixes used for book numbers; other EAN-13 codes count as products.
    case kFormatEan13:
      result->valueFormat =
          StartsWith(raw, "978") || StartsWith(raw, "979") ? kValueIsbn : kValueProduct;
      break;
    case kFormatEan8:
    case kFormatUpcA:
    case kFormatUpcE:
      result->valueFormat = kValueProduct;
      break;
    default:
      break;
  }
}

}  // namespace

void ParseBarcodeContent(BarcodeResult* result) {
  // The chain stops at the first parser that returns true, so the order decides which one wins
  // when a text could suit several.
  if (ParseDriverLicense(result) || ParseVCard(result) || ParseVCalendar(result) ||
      ParseEmail(result) || ParseUrlBookmark(result) || ParseWifi(result)) {
    return;
  }
  std::string scheme, rest;
  SplitScheme(result->rawValue, &scheme, &rest);
  // An empty scheme or nothing after it skips the scheme forms, so those parsers can count on a
  // non-empty rest.
  if (!scheme.empty() && !rest.empty() && ParseScheme(scheme, rest, result)) return;
  Fallback(result);
}

}  // namespace barcode
