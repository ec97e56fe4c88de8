/*
 * Reads three notations of network settings into one record. ParseWifi picks a parser by the
 * scheme; each parser extracts the fields, gives up when the network name is empty and otherwise
 * ends in Claim. Since only Claim writes to the result, a rejected text leaves it unchanged.
 */
#include "barcode/content/wifi_parser.h"

#include <map>

#include "barcode/field_list.h"
#include "barcode/text_util.h"

namespace barcode {

namespace {

std::string Upper(std::string text) {
  AsciiToUpper(&text);
  return text;
}

void Claim(const std::string& ssid, const std::string& password, int32_t encryption,
           BarcodeResult* result) {
  result->valueFormat = kValueWifi;
  result->wifi.ssid = ssid;
  result->wifi.password = password;
  result->wifi.encryptionType = encryption;
  result->displayValue = password.empty() ? ssid : ssid + " " + password;
}

bool ParseWifiList(const std::string& rest, BarcodeResult* result) {
  const std::string ssid = GetFieldValue(rest, "S");
  if (ssid.empty()) return false;
  const std::string type = Upper(GetFieldValue(rest, "T"));
  // Stays 1 when the type is absent and also when it is none of the names below.
  int32_t encryption = 1;
  if (type == "WPA" || type == "WPA2") {
    encryption = 2;
  } else if (type == "WEP") {
    encryption = 3;
  }
  Claim(ssid, GetFieldValue(rest, "P"), encryption, result);
  return true;
}

bool ParseWireless(const std::string& raw, BarcodeResult* result) {
  // Searches the raw text, not the part after the scheme, because WIRELESS is itself the field
  // that holds the network name.
  const std::string ssid = GetFieldValue(raw, "WIRELESS");
  const std::string password = GetFieldValue(raw, "PASSWORD");
  if (ssid.empty()) return false;
  // A password without a named security type: the type is unknown.
  Claim(ssid, password, password.empty() ? 1 : 0, result);
  return true;
}

bool ParseBraces(const std::string& raw, BarcodeResult* result) {
  if (raw.size() <= 7 || raw.front() != '{' || raw.back() != '}') return false;
  std::map<std::string, std::string> fields;
  // The quotes stay on through both splits, so a comma or colon inside them does not separate:
  // "ssid":"a:b" gives two parts. They come off only after that.
  for (const std::string& piece : SplitQuoted(raw.substr(1, raw.size() - 2), ',')) {
    std::vector<std::string> parts = SplitQuoted(piece, ':');
    if (parts.size() != 2) continue;
    StripQuotes(&parts[0]);
    StripQuotes(&parts[1]);
    // Upper-casing makes the names match in any letter case; when a name is repeated, the last
    // value wins.
    fields[Upper(parts[0])] = parts[1];
  }
  // Indexing the map yields an empty string for an absent name, so missing and empty fields are
  // treated alike.
  const std::string ssid = fields["SSID"];
  if (ssid.empty()) return false;
  const std::string secret = fields["SECRET"];
  int32_t encryption = 1;
  // Without a secret the security field is not looked at and the type stays 1; with one, a text
  // other than the two below gives 0.
  if (!secret.empty()) {
    const std::string security = Upper(fields["SECURITY"]);
    encryption = security == "WEP" ? 3 : security == "WPA/WPA2" ? 2 : 0;
  }
  Claim(ssid, secret, encryption, result);
  return true;
}

}  // namespace

std::vector<std::string> SplitQuoted(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

void StripQuotes(std::string* text) {
  if (text->size() >= 2 && text->front() == '"' && text->back() == '"') {
    *text = text->substr(1, text->size() - 2);
  }
}

bool ParseWifi(BarcodeResult* result) {
  const std::string& raw = result->rawValue;
  std::string scheme, rest;
  SplitScheme(raw, &scheme, &rest);
  if (scheme.empty() || rest.empty()) return false;
  if (scheme == "WIFI") return ParseWifiList(rest, result);
  if (scheme == "WIRELESS") return ParseWireless(raw, result);
  // The scheme does not matter here, since ParseBraces checks the braces in the raw text itself.
  return ParseBraces(raw, result);
}

}  // namespace barcode
