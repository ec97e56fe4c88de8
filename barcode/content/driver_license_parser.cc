/*
 * Finds the DL or ID subfile of a licence text through the designators in its header and copies
 * its elements into driverLicense. ParseDriverLicense checks the header, works out where the
 * designators start, corrects small offset and length errors and cuts the subfile out.
 * ReadElements then turns its lines into a map and FillFields copies the known ids. valueFormat
 * and displayValue are set last, once nothing can be refused any more.
 */
#include "barcode/content/driver_license_parser.h"

#include <map>
#include <string>
#include <vector>

#include "barcode/text_util.h"

namespace barcode {

namespace {

// 21 header bytes plus one designator of 10. The check against it also keeps the reads up to
// raw[20] inside the text.
constexpr size_t kMinLength = 31;
constexpr size_t kDesignatorSize = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDocumentType(const std::string& type) { return type == "DL" || type == "ID"; }

// The value of a whole-text decimal field; false when it does not parse.
bool ParseField(const std::string& text, size_t pos, size_t size, long* out) {
  return ParseInt(text.substr(pos, size), out);
}

// Element id -> value of the subfile body, the last line of an id winning.
std::map<std::string, std::string> ReadElements(const std::string& body) {
  std::map<std::string, std::string> elements;
  for (const std::string& line : SplitString(body, '\n')) {
    // A line with an id but no value makes no entry, so it cannot blank an earlier line with the
    // same id.
    if (line.size() <= 3) continue;
    std::string value = line.substr(3);
    StripWhitespace(&value);
    elements[line.substr(0, 3)] = value;
  }
  return elements;
}

// DAA is split first, so the specific elements can override its pieces: DAA with LAST,FIRST and
// DCS with OTHER give the last name OTHER and the first name FIRST. An empty value never
// overwrites.
void FillFields(const std::map<std::string, std::string>& elements, DriverLicense* out) {
  auto value = [&elements](const char* id) -> std::string {
    auto it = elements.find(id);
    return it == elements.end() ? std::string() : it->second;
  };
  auto set = [&value](const char* id, std::string* field) {
    std::string v = value(id);
    if (!v.empty()) *field = v;
  };
  const std::string full_name = value("DAA");
  if (!full_name.empty()) {
    std::vector<std::string> parts = SplitString(full_name, ',');
    std::string* targets[] = {&out->lastName, &out->firstName, &out->middleName};
    for (size_t i = 0; i < parts.size() && i < 3; ++i) *targets[i] = parts[i];
  }
  set(value("DAC").empty() ? "DCT" : "DAC", &out->firstName);
  set("DAD", &out->middleName);
  set("DCS", &out->lastName);
  set("DBC", &out->gender);
  set("DAG", &out->addressStreet);
  set("DAI", &out->addressCity);
  set("DAJ", &out->addressState);
  set("DAK", &out->addressZip);
  set("DAQ", &out->licenseNumber);
  set("DBD", &out->issueDate);
  set("DBA", &out->expiryDate);
  set("DBB", &out->birthDate);
  set("DCG", &out->issuingCountry);
}

}  // namespace

bool ParseDriverLicense(BarcodeResult* result) {
  const std::string& raw = result->rawValue;
  if (raw.size() < kMinLength || raw[0] != '@' || raw[1] != '\n' || raw[3] != '\r') return false;
  const std::string file_type = raw.substr(4, 5);
  if (file_type != "ANSI " && file_type != "AAMVA") return false;

  // Old headers lack the version fields, so the designators start earlier.
  size_t start;
  long count = 1;
  // A non-digit at 17 or 18 means the first designator already begins at 17; one at 19 or 20 means
  // it begins at 19, after a single two-digit field. Both forms leave the count at 1.
  if (!IsDigit(raw[17]) || !IsDigit(raw[18])) {
    start = 17;
  } else if (!IsDigit(raw[19]) || !IsDigit(raw[20])) {
    start = 19;
  } else {
    if (!ParseField(raw, 19, 2, &count) || count < 1) return false;
    start = 21;
  }
  if (raw.size() < start + kDesignatorSize * static_cast<size_t>(count)) return false;

  for (long i = 0; i < count; ++i) {
    const size_t at = start + kDesignatorSize * static_cast<size_t>(i);
    const std::string type = raw.substr(at, 2);
    if (!IsDocumentType(type)) continue;

    long offset_value, length_value;
    // The offset counts from the start of the text. Its lower bound is at least 17, which keeps
    // offset - 1 below from wrapping.
    if (!ParseField(raw, at + 2, 4, &offset_value) || offset_value < static_cast<long>(at) ||
        offset_value > static_cast<long>(raw.size())) {
      return false;
    }
    if (!ParseField(raw, at + 6, 4, &length_value) || length_value < 0) return false;
    size_t offset = static_cast<size_t>(offset_value);
    size_t length = static_cast<size_t>(length_value);

    // Some issuers count the offset from one byte later.
    if (raw.compare(offset, 2, type) != 0 && raw.compare(offset - 1, 2, type) == 0) --offset;
    if (offset + length > raw.size()) return false;
    // Some issuers state a length that stops short of the closing carriage
    // return; take it in.
    const size_t look = offset + length - 1;
    // k = 0 is the last byte the length covers, so at most three bytes are added. With a length
    // two short, the return is met at k = 2 and the length grows by 2.
    for (size_t k = 0; k < 4 && look + k < raw.size(); ++k) {
      if (raw[look + k] == '\r') {
        length += k;
        break;
      }
    }

    result->driverLicense.documentType = type;
    const std::string subfile = raw.substr(offset, length);
    if (subfile.size() < 3 || subfile.back() != '\r' || !IsDocumentType(subfile.substr(0, 2))) {
      return false;
    }
    // Drops the two type letters and the closing return: DLDCSDOE plus the return is 9 bytes and
    // leaves the 6 of DCSDOE.
    FillFields(ReadElements(subfile.substr(2, subfile.size() - 3)), &result->driverLicense);
    const DriverLicense& dl = result->driverLicense;
    result->valueFormat = kValueDriverLicense;
    result->displayValue = dl.documentType + " " + dl.lastName + " " + dl.firstName;
    return true;
  }
  return false;
}

}  // namespace barcode
