// The records that carry recognised barcodes: `BarcodeCandidate` (what a
// reader found) and `BarcodeResult` (what the Java side receives, with the
// parsed content). Both are plain value types: copies are deep, and a move
// leaves the source's strings and vectors empty while scalars are copied.
// Every string holds UTF-8 bytes.
#ifndef BARCODE_BARCODE_RESULT_H_
#define BARCODE_BARCODE_RESULT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/barcode_format.h"

namespace barcode {

// A point in pixels of the input image.
struct BarcodePoint {
  float x = 0;
  float y = 0;
};

// One reader hit.
struct BarcodeCandidate {
  // Exactly one format bit.
  int32_t format = kFormatQrCode;
  // The decoded text.
  std::string rawValue;
  // 2D readers: the four corners first. 1D readers: two points per scan line
  // (the ends of the decoded segment); repeats folded in append theirs.
  std::vector<BarcodePoint> points;
  // Number of scan lines that agree on a 1D value; read only for 1D pairs.
  int32_t confirmations = -1;

  // Back to the state of a new candidate.
  void Clear() {
    format = kFormatQrCode;
    rawValue.clear();
    points.clear();
    confirmations = -1;
  }
};

// The member names below are the Java field names they are copied into.
struct PersonName {
  std::string formattedName, pronunciation, prefix, first, middle, last, suffix;
};

struct Phone {
  // 0 unknown, 1 work, 2 home, 3 fax, 4 mobile.
  int32_t type = 0;
  std::string number;
};

struct Email {
  int32_t type = 0;
  std::string address, subject, body;
};

struct Address {
  // 0 unknown, 1 work, 2 home.
  int32_t type = 0;
  std::vector<std::string> addressLines;
};

struct ContactInfo {
  PersonName name;
  std::string organization, title;
  std::vector<Phone> phones;
  std::vector<Email> emails;
  std::vector<std::string> urls;
  std::vector<Address> addresses;
};

struct Sms {
  std::string message, phoneNumber;
};

struct WiFi {
  std::string ssid;
  // 0 unknown, 1 open, 2 WPA, 3 WEP.
  int32_t encryptionType = 1;
  std::string password;
};

struct UrlBookmark {
  std::string title, url;
};

struct GeoPoint {
  // Meaningful only when valueFormat is kValueGeo.
  double lat = 0;
  double lng = 0;
};

struct CalendarDateTime {
  // -1 where the text gave no value.
  int32_t year = -1, month = -1, day = -1, hours = -1, minutes = -1, seconds = -1;
  bool isUtc = false;
  // The text the date was parsed from.
  std::string rawValue;
};

struct CalendarEvent {
  std::string summary, description, location, organizer, status;
  CalendarDateTime start, end;
};

struct DriverLicense {
  std::string documentType, firstName, middleName, lastName, gender, addressStreet, addressCity,
      addressState, addressZip, licenseNumber, issueDate, expiryDate, birthDate, issuingCountry;
};

// What the Java side receives. Only the sub-record named by `valueFormat`
// carries meaning.
struct BarcodeResult {
  int32_t format = kFormatEan13;
  int32_t valueFormat = kValueText;
  std::string rawValue;
  std::string displayValue;
  ContactInfo contactInfo;
  Email email;
  Phone phone;
  Sms sms;
  WiFi wifi;
  UrlBookmark url;
  GeoPoint geoPoint;
  CalendarEvent calendarEvent;
  DriverLicense driverLicense;
  // Top-left, top-right, bottom-right, bottom-left once the driver set them.
  std::vector<BarcodePoint> cornerPoints;
};

}  // namespace barcode

#endif  // BARCODE_BARCODE_RESULT_H_
