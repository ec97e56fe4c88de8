/*
 * Builds a contact record from the content lines of a vCard. ParseVCard sends each line to its
 * field by name: phones, emails, addresses and URLs add up, while for the single fields a later
 * line replaces an earlier one. The formatted name is settled only after the last line, since FN
 * may follow N.
 */
#include "barcode/content/vcard_parser.h"

#include <string>
#include <vector>

#include "barcode/content/content_lines.h"
#include "barcode/text_util.h"

namespace barcode {

namespace {

constexpr char kBegin[] = "BEGIN:VCARD";

// Type from the TYPE (or bare) parameters of a line; each parameter value is
// compared whole, the last one that names a type wins.
int32_t TypeFromParams(const ContentLine& line, bool phone) {
  int32_t type = 0;
  for (size_t i = 0; i < line.param_names.size(); ++i) {
    // A bare parameter, as in TEL;HOME:456, has an empty name and counts like TYPE; parameters
    // with other names are skipped.
    if (!line.param_names[i].empty() && line.param_names[i] != "TYPE") continue;
    const std::string& v = line.param_values[i];
    if (v == "HOME") {
      type = 2;
    } else if (v == "WORK") {
      type = 1;
    } else if (phone && v == "FAX") {
      type = 3;
    } else if (phone && v == "CELL") {
      type = 4;
    }
  }
  return type;
}

void ReadName(const std::string& value, PersonName* name) {
  std::vector<std::string> parts = SplitString(value, ';');
  // Makes the five reads below valid for any input: "Solo" gets four empty parts, and parts after
  // the fifth are cut off.
  parts.resize(5);
  std::string* targets[] = {&name->last, &name->first, &name->middle, &name->prefix, &name->suffix};
  for (size_t i = 0; i < 5; ++i) {
    // An empty part keeps what the field holds, so a second N line can replace parts but not clear
    // them.
    if (!parts[i].empty()) *targets[i] = parts[i];
  }
}

}  // namespace

bool ParseVCard(BarcodeResult* result) {
  if (!StartsWith(result->rawValue, kBegin)) return false;
  ContactInfo& contact = result->contactInfo;
  for (const ContentLine& line : ParseContentLines(result->rawValue)) {
    if (line.name == "FN") {
      contact.name.formattedName = line.value;
    } else if (line.name == "N") {
      ReadName(line.value, &contact.name);
    } else if (line.name == "TEL") {
      Phone phone;
      phone.type = TypeFromParams(line, true);
      phone.number = line.value;
      contact.phones.push_back(phone);
    } else if (line.name == "EMAIL") {
      Email email;
      email.address = line.value;
      contact.emails.push_back(email);
    } else if (line.name == "ADR") {
      std::string text = line.value;
      // Blanks stand in for the separators, and an empty component in the middle leaves two in a
      // row. An address of separators alone strips down to nothing and is not stored.
      ReplaceChar(&text, ';', ' ');
      StripCharacters(&text, " ");
      if (!text.empty()) {
        Address address;
        address.type = TypeFromParams(line, false);
        address.addressLines.push_back(text);
        contact.addresses.push_back(address);
      }
    } else if (line.name == "ORG") {
      contact.organization = line.value;
    } else if (line.name == "TITLE") {
      contact.title = line.value;
    } else if (line.name == "URL") {
      contact.urls.push_back(line.value);
    }
  }
  PersonName& name = contact.name;
  if (name.formattedName.empty()) {
    // JoinStrings separates empty pieces too; only the parts that are there
    // go in.
    std::vector<std::string> parts;
    for (const std::string* part :
         {&name.prefix, &name.first, &name.middle, &name.last, &name.suffix}) {
      if (!part->empty()) parts.push_back(*part);
    }
    name.formattedName = JoinStrings(parts, " ");
  }
  result->valueFormat = kValueContactInfo;
  result->displayValue = name.formattedName;
  return true;
}

}  // namespace barcode
